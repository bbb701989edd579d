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

using base::SystemError;

namespace {

std::vector<char*> CArgv(const std::vector<std::string>& argv) {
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

const StartSignals& Start() {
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
void RestoreStartSignals(const StartSignals& start) {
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

// The paths that a child's execve tries in turn: `program` itself, or with `search_path` and no
// "/" in it, each directory of PATH with it, as execvp does (an empty directory is the working
// directory; without PATH, /bin and /usr/bin).
std::vector<std::string> ExecPaths(const std::string& program, bool search_path) {
  if (!search_path || program.find('/') != std::string::npos) return {program};
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/bin:/usr/bin";
  std::vector<std::string> out;
  for (size_t begin = 0;;) {
    const size_t end = std::min(dirs.find(':', begin), dirs.size());
    const std::string dir = dirs.substr(begin, end - begin);
    out.push_back(dir.empty() ? program : dir + "/" + program);
    if (end == dirs.size()) break;
    begin = end + 1;
  }
  return out;
}

// Failures of one path of a PATH search after which execvp tries the next.
bool TryNextPath(int error) {
  return error == EACCES || error == ENOENT || error == ENOTDIR || error == ESTALE ||
         error == ENODEV || error == ETIMEDOUT;
}

// `fd` as descriptor `target`, open across an execve.
bool MoveTo(int fd, int target) {
  if (fd == target) return fcntl(fd, F_SETFD, 0) == 0;
  return dup2(fd, target) == target;
}

// Standard input from /dev/null, standard output and standard error into `output_fd`.
bool ConnectStreams(int output_fd) {
  if (!MoveTo(output_fd, STDOUT_FILENO) || !MoveTo(output_fd, STDERR_FILENO)) return false;
  const int null_fd = open("/dev/null", O_RDONLY);  // 0 itself when that is free
  if (null_fd < 0 || !MoveTo(null_fd, STDIN_FILENO)) return false;
  if (null_fd != STDIN_FILENO) close(null_fd);
  return true;
}

// The new child, until its execve: async-signal-safe calls only, as the launcher may have other
// threads. Every signal is blocked on entry. Why the start failed goes to `error_fd` as an errno.
[[noreturn]] void ExecChild(const std::vector<char*>& paths, char* const* argv, char* const* envp,
                            int output_fd, int error_fd, const StartSignals& start) {
  int error = 0;
  // Out of the way of the three streams about to be replaced.
  if (error_fd <= STDERR_FILENO) error_fd = fcntl(error_fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (!ConnectStreams(output_fd)) {
    error = errno;
  } else {
    RestoreStartSignals(start);
    bool denied = false;
    for (char* path : paths) {
      execve(path, argv, envp);
      error = errno;
      denied = denied || error == EACCES;
      if (!TryNextPath(error)) break;
    }
    if (denied && TryNextPath(error)) error = EACCES;
  }
  while (write(error_fd, &error, sizeof error) < 0 && errno == EINTR) {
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

zsync::Result<int> WaitStatus(pid_t pid, const std::string& program) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(SystemError("wait for", program, errno));
  }
  return status;
}

// A started child: its output is read from `output_fd` until the end.
struct Child {
  pid_t pid;
  int output_fd;
};

zsync::Result<Child> StartChild(const std::string& program, const std::vector<std::string>& argv,
                                bool search_path) {
  const StartSignals& start = Start();
  std::vector<std::string> paths = ExecPaths(program, search_path);
  std::vector<char*> path_pointers;
  for (std::string& p : paths) path_pointers.push_back(p.data());
  std::vector<char*> args = CArgv(argv);
  char* const* envp = environ;

  int output[2];
  int error[2];
  if (pipe2(output, O_CLOEXEC) != 0)
    return std::unexpected(SystemError("pipe for", program, errno));
  if (pipe2(error, O_CLOEXEC) != 0) {
    const int e = errno;
    close(output[0]);
    close(output[1]);
    return std::unexpected(SystemError("pipe for", program, e));
  }

  // No handler of the launcher may run in the child before its execve.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = fork();
  if (pid == 0) ExecChild(path_pointers, args.data(), envp, output[1], error[1], start);
  const int fork_error = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(output[1]);
  close(error[1]);
  if (pid < 0) {
    close(output[0]);
    close(error[0]);
    return std::unexpected(SystemError("start", program, fork_error));
  }

  // The execve closes the pipe; a failed one sends its errno first.
  int exec_error = 0;
  ssize_t n;
  while ((n = read(error[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  close(error[0]);
  if (n == sizeof exec_error && exec_error != 0) {
    close(output[0]);
    (void)WaitStatus(pid, program);
    return std::unexpected(SystemError("start", program, exec_error));
  }
  return Child{pid, output[0]};
}

}  // namespace

void RecordStartSignals() { Start(); }

zsync::Status ChangeDirectory(const std::string& path) {
  if (chdir(path.c_str()) != 0) return std::unexpected(SystemError("chdir", path, errno));
  return {};
}

zsync::Result<struct stat> StatPath(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::unexpected(SystemError("stat", path, errno));
  return st;
}

zsync::Status CheckAccess(const std::string& path, int mode) {
  if (access(path.c_str(), mode) != 0) return std::unexpected(SystemError("access", path, errno));
  return {};
}

ChildResult RunChild(const std::string& program, const std::vector<std::string>& argv,
                     bool search_path) {
  ChildrenWaitable waitable;
  ChildResult result;
  zsync::Result<Child> child = StartChild(program, argv, search_path);
  if (!child) {
    result.status = std::unexpected(child.error());
    return result;
  }
  char buffer[4096];
  for (;;) {
    ssize_t n = read(child->output_fd, buffer, sizeof buffer);
    if (n > 0) {
      result.output.append(buffer, n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(child->output_fd);

  zsync::Result<int> status = WaitStatus(child->pid, program);
  if (!status) {
    result.status = std::unexpected(status.error());
  } else if (WIFEXITED(*status) && WEXITSTATUS(*status) != 0) {
    result.status = std::unexpected(
        zsync::Error::IOError("exit status " + std::to_string(WEXITSTATUS(*status))));
  } else if (WIFSIGNALED(*status)) {
    result.status = std::unexpected(
        zsync::Error::IOError(std::string("signal: ") + strsignal(WTERMSIG(*status))));
  }
  return result;
}

zsync::Error ReplaceProcess(const std::string& path, const std::vector<std::string>& argv) {
  std::vector<char*> args = CArgv(argv);
  RestoreStartSignals(Start());
  execve(path.c_str(), args.data(), environ);
  return SystemError("execve", path, errno);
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
