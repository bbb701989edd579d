// A stand-in application image for the update tests. Versions differ by the sections that the
// tests add with objcopy; a run reports which version it is by the size of its own file.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  // Opened rather than stat'ed by name: user-mode emulation (qemu) serves an open of this link
  // with the program's own file but a stat with the emulator's.
  struct stat st {};
  int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    fstat(fd, &st);
    close(fd);
  }
  const char* post = std::getenv("ZOV_POST_UPDATE");
  std::printf("image size=%lld post-update=%s", static_cast<long long>(st.st_size),
              post ? post : "<unset>");
  for (int i = 0; i < argc; ++i) std::printf(" [%s]", argv[i]);
  if (std::getenv("IMAGE_LIST_FDS") != nullptr) {  // the descriptors it was started with
    // Probed rather than read from /proc/self/fd, which a test may hide.
    std::printf(" fds=");
    const long limit = std::min(sysconf(_SC_OPEN_MAX), 65536L);
    for (int fd = 0; fd < limit; ++fd) {
      if (fcntl(fd, F_GETFD) >= 0) std::printf("%d,", fd);
    }
  }
  if (std::getenv("IMAGE_LIST_SIGNALS") != nullptr) {
    // As SigIgn and SigBlk of /proc/self/status show them, asked of the program itself: under
    // user-mode emulation that file shows the emulator's signals.
    unsigned long long ignored = 0, blocked = 0;
    sigset_t mask;
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    for (int sig = 1; sig <= 64; ++sig) {
      struct sigaction action {};
      if (sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
        ignored |= 1ull << (sig - 1);
      }
      if (sigismember(&mask, sig) == 1) blocked |= 1ull << (sig - 1);
    }
    std::printf(" ignored=%016llx blocked=%016llx", ignored, blocked);
  }
  std::printf("\n");
  if (post != nullptr && std::getenv("IMAGE_POST_UPDATE_FAILS") != nullptr) return 4;
  return 0;
}
