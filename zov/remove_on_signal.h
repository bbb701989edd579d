#pragma once

#include <signal.h>

#include <string>

namespace zov {

// While it lives, SIGINT, SIGTERM and SIGHUP first remove the file that it was armed with, if
// any, and then end the process as the signal would have (a signal that was ignored at the
// start stays ignored). Whichever thread takes the signal, it is handled on the thread that
// created this object. One at a time per process.
class RemoveOnSignal {
 public:
  RemoveOnSignal();
  ~RemoveOnSignal();
  RemoveOnSignal(const RemoveOnSignal&) = delete;
  RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;

  // Holds the three signals back on the calling thread while it lives; one that came meanwhile
  // is taken when it ends. Held from before a file is created until it is armed, a signal
  // finds the file either not yet there or known.
  class Held {
   public:
    Held();
    ~Held();
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    sigset_t old_;
  };

  // From now on a signal removes the file at `path`. On the creating thread, with the signals
  // held.
  void Arm(const std::string& path);

  // Runs `rename` with the signals held back; when it succeeds, the path is no longer removed.
  // A signal that came meanwhile then ends the process without removing anything.
  template <class F>
  bool RenameAway(F rename) {
    Held held;
    const bool renamed = rename();
    if (renamed) disarm();
    return renamed;
  }

  // Removes the file now, unless it was renamed away; from then on a signal removes nothing.
  void Remove();

 private:
  static void disarm();

  struct sigaction previous_[3];
  bool installed_[3] = {};
};

}  // namespace zov
