// A stand-in target for the launcher's tests: prints what it was started with.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

int main(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) std::printf("argv[%d]=%s\n", i, argv[i]);
  char cwd[4096];
  std::printf("cwd=%s\n", getcwd(cwd, sizeof cwd) ? cwd : "?");
  for (const char* name : {"EXTRA", "ZOV_TARGET", "ZOV_POST_UPDATE"}) {
    const char* v = std::getenv(name);
    std::printf("%s=%s\n", name, v ? v : "<unset>");
  }
  return 7;  // a status of its own, so tests see that the target's status is the process's
}
