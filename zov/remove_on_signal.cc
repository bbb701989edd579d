#include "zov/remove_on_signal.h"

#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zov {
namespace {

constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};

// Read by the handler, which goes on only on the handling thread: plain storage, written there
// with the signals held.
char removePath[PATH_MAX];
volatile sig_atomic_t armed = 0;
pid_t handlingThread = 0;

void onSignal(int sig) {
  const int saved = errno;
  const pid_t pid = getpid();
  if (syscall(SYS_gettid) != handlingThread) {
    // The owner of the file may be holding signals back around its creation or rename.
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

RemoveOnSignal::RemoveOnSignal() {
  handlingThread = static_cast<pid_t>(syscall(SYS_gettid));
  armed = 0;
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

RemoveOnSignal::Held::Held() {
  sigset_t held;
  sigemptyset(&held);
  for (int sig : kSignals) sigaddset(&held, sig);
  pthread_sigmask(SIG_BLOCK, &held, &old_);
}

RemoveOnSignal::Held::~Held() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

void RemoveOnSignal::Arm(const std::string& path) {
  if (path.size() >= sizeof removePath) return;  // cannot be created under such a name anyway
  std::memcpy(removePath, path.c_str(), path.size() + 1);
  armed = 1;
}

void RemoveOnSignal::Remove() {
  Held held;
  if (armed) unlink(removePath);
  armed = 0;
}

void RemoveOnSignal::disarm() { armed = 0; }

}  // namespace zov
