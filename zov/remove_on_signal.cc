#include "zov/remove_on_signal.h"

#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zov {
namespace {

constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};

// Read by the handler, so plain storage written before the handler is installed.
char removePath[PATH_MAX];
volatile sig_atomic_t armed = 0;
pid_t handlingThread = 0;

void onSignal(int sig) {
  const int saved = errno;
  const pid_t pid = getpid();
  if (syscall(SYS_gettid) != handlingThread) {
    // The owner of the file may be holding signals back around its rename.
    syscall(SYS_tgkill, pid, handlingThread, sig);
    errno = saved;
    return;
  }
  if (armed) unlink(removePath);
  signal(sig, SIG_DFL);
  raise(sig);
  errno = saved;
}

}  // namespace

RemoveOnSignal::RemoveOnSignal(const std::string& path) {
  if (path.size() >= sizeof removePath) return;  // cannot be created under such a name anyway
  std::memcpy(removePath, path.c_str(), path.size() + 1);
  handlingThread = static_cast<pid_t>(syscall(SYS_gettid));
  armed = 1;
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < 3; ++i) {
    if (sigaction(kSignals[i], nullptr, &previous_[i]) != 0) continue;
    if (previous_[i].sa_handler == SIG_IGN) continue;
    installed_[i] = sigaction(kSignals[i], &action, nullptr) == 0;
  }
}

RemoveOnSignal::~RemoveOnSignal() {
  for (int i = 0; i < 3; ++i) {
    if (installed_[i]) sigaction(kSignals[i], &previous_[i], nullptr);
  }
  armed = 0;
}

void RemoveOnSignal::HeldSignals(sigset_t* set) {
  sigemptyset(set);
  for (int sig : kSignals) sigaddset(set, sig);
}

void RemoveOnSignal::Disarm() { armed = 0; }

}  // namespace zov
