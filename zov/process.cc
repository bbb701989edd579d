#include "zov/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/system_error.h"

extern char** environ;

namespace zov {

namespace {

std::vector<char*> cArgv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// What children and the target start with. Of the dispositions only SIG_IGN outlives an
// execve; every other one becomes the default action.
struct StartSignals {
  sigset_t ignored;
  sigset_t notIgnored;
  sigset_t mask;
};

const StartSignals& Start() {
  static const StartSignals start = [] {
    StartSignals s;
    sigemptyset(&s.ignored);
    sigfillset(&s.notIgnored);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction action {};
      if (sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
        sigaddset(&s.ignored, sig);
        sigdelset(&s.notIgnored, sig);
        // Ignored once more by us: user-mode emulation (qemu) reports a signal as ignored
        // while it keeps a handler of its own behind it, which an execve then resets.
        sigaction(sig, &ignore, nullptr);
      }
    }
    pthread_sigmask(SIG_SETMASK, nullptr, &s.mask);
    return s;
  }();
  return start;
}

// Before an execve; a handler needs nothing, the execve resets it.
void RestoreStartSignals() {
  const StartSignals& start = Start();
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction now {};
    if (sigaction(sig, nullptr, &now) != 0) continue;
    const bool wantIgnored = sigismember(&start.ignored, sig) == 1;
    if (wantIgnored == (now.sa_handler == SIG_IGN)) continue;
    struct sigaction action {};
    action.sa_handler = wantIgnored ? SIG_IGN : SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
  }
  pthread_sigmask(SIG_SETMASK, &start.mask, nullptr);
}

}  // namespace

void RecordStartSignals() { Start(); }

base::Status ChangeDirectory(const std::string& path) {
  if (chdir(path.c_str()) != 0) return std::unexpected(base::SystemError("chdir", path, errno));
  return {};
}

base::Result<struct stat> StatPath(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::unexpected(base::SystemError("stat", path, errno));
  return st;
}

base::Status CheckAccess(const std::string& path, int mode) {
  if (access(path.c_str(), mode) != 0)
    return std::unexpected(base::SystemError("access", path, errno));
  return {};
}

ChildResult RunChild(const std::string& program, const std::vector<std::string>& argv,
                     bool searchPath) {
  ChildResult result;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    result.status = std::unexpected(base::SystemError("pipe for", program, errno));
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);

  // Whatever the launcher does with signals meanwhile (it ignores SIGPIPE during an update),
  // the child starts as it would have from the launcher's parent. A spawn can only set a
  // disposition to the default; that is enough, as the launcher never handles a signal that
  // was ignored at its start.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigdefault(&attributes, &Start().notIgnored);
  posix_spawnattr_setsigmask(&attributes, &Start().mask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args = cArgv(argv);
  pid_t pid = 0;
  int rc = searchPath
               ? posix_spawnp(&pid, program.c_str(), &actions, &attributes, args.data(), environ)
               : posix_spawn(&pid, program.c_str(), &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  if (rc != 0) {
    close(pipeFds[0]);
    result.status = std::unexpected(base::SystemError("start", program, rc));
    return result;
  }

  char buffer[4096];
  for (;;) {
    ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n > 0) {
      result.output.append(buffer, n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipeFds[0]);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      result.status = std::unexpected(base::SystemError("wait for", program, errno));
      return result;
    }
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    result.status =
        std::unexpected(base::Error::IOError("exit status " + std::to_string(WEXITSTATUS(status))));
  } else if (WIFSIGNALED(status)) {
    result.status = std::unexpected(
        base::Error::IOError(std::string("signal: ") + strsignal(WTERMSIG(status))));
  }
  return result;
}

base::Error ReplaceProcess(const std::string& path, const std::vector<std::string>& argv) {
  std::vector<char*> args = cArgv(argv);
  RestoreStartSignals();
  execve(path.c_str(), args.data(), environ);
  return base::SystemError("execve", path, errno);
}

void Print(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(n);
  }
}

void PrintError(std::string_view text) {
  std::string line(text);
  line += '\n';
  for (std::string_view rest = line; !rest.empty();) {
    ssize_t n = write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    rest.remove_prefix(n);
  }
}

void PrintLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  Print(line);
}

}  // namespace zov
