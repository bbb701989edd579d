#pragma once

#include <signal.h>

#include <string>

namespace zov {

// While it lives, SIGINT, SIGTERM and SIGHUP first remove the file at `path` and then end the
// process as the signal would have (a signal that was ignored at the start stays ignored).
// Whichever thread takes the signal, it is handled on the thread that created this object.
// One at a time per process.
class RemoveOnSignal {
 public:
  explicit RemoveOnSignal(const std::string& path);
  ~RemoveOnSignal();
  RemoveOnSignal(const RemoveOnSignal&) = delete;
  RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;

  // Runs `rename` with the signals held back; when it succeeds, the path is no longer removed.
  // A signal that came meanwhile then ends the process without removing anything.
  template <class F>
  bool RenameAway(F rename) {
    sigset_t held, old;
    HeldSignals(&held);
    pthread_sigmask(SIG_BLOCK, &held, &old);
    const bool renamed = rename();
    if (renamed) Disarm();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return renamed;
  }

 private:
  static void HeldSignals(sigset_t* set);
  static void Disarm();

  struct sigaction previous_[3];
  bool installed_[3] = {};
};

}  // namespace zov
