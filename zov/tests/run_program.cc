/*
 * Runs a program in a forked child with exactly the given environment, collects its standard
 * output and standard error through two pipes read side by side with poll, then waits for its exit
 * status. The child exits with 126 when its setup fails and with 127 when execve fails.
 */
#include "zov/tests/run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace zov::testing {

RunResult RunProgram(const std::string& path, const std::vector<std::string>& argv,
                     const RunOptions& options) {
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the pipe ends out of the program; dup2 onto 1 and 2 makes copies without
  // that flag.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) std::abort();

  std::vector<std::string> env_strings;
  for (const auto& [k, v] : options.env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // A copy, because execve needs non-const char pointers into the strings.
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    int in = options.stdin_fd >= 0 ? options.stdin_fd : open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(options.stdout_fd >= 0 ? options.stdout_fd : out_pipe[1], 1);
    dup2(options.stderr_fd >= 0 ? options.stderr_fd : err_pipe[1], 2);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    // Supplementary groups and the group id are dropped first, while the process still has the
    // privilege that setuid gives up.
    if (options.uid != 0 &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(options.uid) != 0))
      _exit(126);
    if (options.nproc >= 0) {
      rlimit limit{static_cast<rlim_t>(options.nproc), static_cast<rlim_t>(options.nproc)};
      if (setrlimit(RLIMIT_NPROC, &limit) != 0) _exit(126);
    }
    execve(path.c_str(), args.data(), envp.data());
    _exit(127);
  }
  // Without closing its own write ends, the parent would never see end of file on either pipe.
  close(out_pipe[1]);
  close(err_pipe[1]);

  RunResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, n);
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace zov::testing
