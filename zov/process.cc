#include "zov/process.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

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
  sigset_t mask;
};

const StartSignals& startSignals() {
  static const StartSignals start = [] {
    StartSignals s;
    sigemptyset(&s.ignored);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction action {};
      if (sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
        sigaddset(&s.ignored, sig);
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

// Right before an execve, also in a new child, so async-signal-safe only. A handler becomes the
// default action here already: the mask set last may let a signal in before the execve.
void restoreStartSignals(const StartSignals& start) {
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction now {};
    if (sigaction(sig, nullptr, &now) != 0) continue;
    const auto wanted = sigismember(&start.ignored, sig) == 1 ? SIG_IGN : SIG_DFL;
    if (now.sa_handler == wanted) continue;
    struct sigaction action {};
    action.sa_handler = wanted;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
  }
  sigprocmask(SIG_SETMASK, &start.mask, nullptr);
}

// `path` as execve gets it. The kernel hands a script's path to its interpreter as an
// argument, so a path that starts with "-" goes with "./" in front: it is then no option of the
// shell. Argument 0 stays as the caller gave it.
std::string execFilename(const std::string& path) {
  return path.starts_with('-') ? "./" + path : path;
}

// The paths that a child's execve tries in turn: `program` itself, or with `searchPath` and no
// "/" in it, each directory of PATH with it, as execvp does (an empty directory is the working
// directory; without PATH, /bin and /usr/bin).
std::vector<std::string> execPaths(const std::string& program, bool searchPath) {
  if (!searchPath || program.find('/') != std::string::npos) return {execFilename(program)};
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/bin:/usr/bin";
  std::vector<std::string> out;
  for (size_t begin = 0;;) {
    const size_t end = std::min(dirs.find(':', begin), dirs.size());
    const std::string dir = dirs.substr(begin, end - begin);
    out.push_back(execFilename(dir.empty() ? program : dir + "/" + program));
    if (end == dirs.size()) break;
    begin = end + 1;
  }
  return out;
}

// Failures of one path of a PATH search after which execvp tries the next.
bool tryNextPath(int error) {
  return error == EACCES || error == ENOENT || error == ENOTDIR || error == ESTALE ||
         error == ENODEV || error == ETIMEDOUT;
}

// `fd` as descriptor `target`, open across an execve.
bool moveTo(int fd, int target) {
  if (fd == target) return fcntl(fd, F_SETFD, 0) == 0;
  return dup2(fd, target) == target;
}

// Standard input from /dev/null, standard output and standard error into `outputFd`.
bool connectStreams(int outputFd) {
  if (!moveTo(outputFd, STDOUT_FILENO) || !moveTo(outputFd, STDERR_FILENO)) return false;
  const int nullFd = open("/dev/null", O_RDONLY);  // 0 itself when that is free
  if (nullFd < 0 || !moveTo(nullFd, STDIN_FILENO)) return false;
  if (nullFd != STDIN_FILENO) close(nullFd);
  return true;
}

// The new child, until its execve: async-signal-safe calls only, as the launcher may have other
// threads. Every signal is blocked on entry. Why the start failed goes to `errorFd` as an errno.
[[noreturn]] void execChild(const std::vector<char*>& paths, char* const* argv, char* const* envp,
                            int outputFd, int errorFd, const StartSignals& start) {
  int error = 0;
  // Out of the way of the three streams about to be replaced.
  if (errorFd <= STDERR_FILENO) errorFd = fcntl(errorFd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (!connectStreams(outputFd)) {
    error = errno;
  } else {
    restoreStartSignals(start);
    bool denied = false;
    for (char* path : paths) {
      execve(path, argv, envp);
      error = errno;
      denied = denied || error == EACCES;
      if (!tryNextPath(error)) break;
    }
    if (denied && tryNextPath(error)) error = EACCES;
  }
  while (write(errorFd, &error, sizeof error) < 0 && errno == EINTR) {
  }
  _exit(127);
}

// A launcher started with SIGCHLD ignored would have the kernel reap its children before it can
// wait for them; for the life of one child the action is the default. Children still start with
// it ignored, as the record says. Only for that time: the update module takes a record of its own
// after the launcher's, which must see SIGCHLD as the launcher was started with it.
class ChildrenWaitable {
 public:
  ChildrenWaitable() {
    if (sigaction(SIGCHLD, nullptr, &previous_) != 0 || previous_.sa_handler != SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    changed_ = sigaction(SIGCHLD, &action, nullptr) == 0;
  }
  ~ChildrenWaitable() {
    if (changed_) sigaction(SIGCHLD, &previous_, nullptr);
  }
  ChildrenWaitable(const ChildrenWaitable&) = delete;
  ChildrenWaitable& operator=(const ChildrenWaitable&) = delete;

 private:
  struct sigaction previous_ {};
  bool changed_ = false;
};

base::Result<int> waitStatus(pid_t pid, const std::string& program) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(base::SystemError("wait for", program, errno));
  }
  return status;
}

// A started child: its output is read from `outputFd` until the end.
struct Child {
  pid_t pid;
  int outputFd;
};

base::Result<Child> startChild(const std::string& program, const std::vector<std::string>& argv,
                               bool searchPath) {
  const StartSignals& start = startSignals();
  std::vector<std::string> paths = execPaths(program, searchPath);
  std::vector<char*> pathPointers;
  for (std::string& p : paths) pathPointers.push_back(p.data());
  std::vector<char*> args = cArgv(argv);
  char* const* envp = environ;

  int output[2];
  int error[2];
  if (pipe2(output, O_CLOEXEC) != 0)
    return std::unexpected(base::SystemError("pipe for", program, errno));
  if (pipe2(error, O_CLOEXEC) != 0) {
    const int e = errno;
    close(output[0]);
    close(output[1]);
    return std::unexpected(base::SystemError("pipe for", program, e));
  }

  // No handler of the launcher may run in the child before its execve.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = fork();
  if (pid == 0) execChild(pathPointers, args.data(), envp, output[1], error[1], start);
  const int forkError = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(output[1]);
  close(error[1]);
  if (pid < 0) {
    close(output[0]);
    close(error[0]);
    return std::unexpected(base::SystemError("start", program, forkError));
  }

  // The execve closes the pipe; a failed one sends its errno first.
  int execError = 0;
  ssize_t n;
  while ((n = read(error[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
  }
  close(error[0]);
  if (n == sizeof execError && execError != 0) {
    close(output[0]);
    (void)waitStatus(pid, program);
    return std::unexpected(base::SystemError("start", program, execError));
  }
  return Child{pid, output[0]};
}

}  // namespace

void RecordStartSignals() { startSignals(); }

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
  // The record first, when nobody took it yet: it must see SIGCHLD as it was, not as the
  // wait below sets it.
  startSignals();
  ChildrenWaitable waitable;
  ChildResult result;
  base::Result<Child> child = startChild(program, argv, searchPath);
  if (!child) {
    result.status = std::unexpected(child.error());
    return result;
  }
  char buffer[4096];
  for (;;) {
    ssize_t n = read(child->outputFd, buffer, sizeof buffer);
    if (n > 0) {
      result.output.append(buffer, n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(child->outputFd);

  base::Result<int> status = waitStatus(child->pid, program);
  if (!status) {
    result.status = std::unexpected(status.error());
  } else if (WIFEXITED(*status) && WEXITSTATUS(*status) != 0) {
    result.status = std::unexpected(
        base::Error::IOError("exit status " + std::to_string(WEXITSTATUS(*status))));
  } else if (WIFSIGNALED(*status)) {
    result.status = std::unexpected(
        base::Error::IOError(std::string("signal: ") + strsignal(WTERMSIG(*status))));
  }
  return result;
}

base::Error ReplaceProcess(const std::string& path, const std::vector<std::string>& argv) {
  std::vector<char*> args = cArgv(argv);
  restoreStartSignals(startSignals());
  execve(execFilename(path).c_str(), args.data(), environ);
  return base::SystemError("execve", path, errno);
}

}  // namespace zov
