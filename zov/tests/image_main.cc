// A stand-in application image for the update tests. Versions differ by the sections that the
// tests add with objcopy; a run reports which version it is by the size of its own file.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  struct stat st {};
  stat("/proc/self/exe", &st);
  const char* post = std::getenv("ZOV_POST_UPDATE");
  std::printf("image size=%lld post-update=%s", static_cast<long long>(st.st_size),
              post ? post : "<unset>");
  for (int i = 0; i < argc; ++i) std::printf(" [%s]", argv[i]);
  std::printf("\n");
  if (post != nullptr && std::getenv("IMAGE_POST_UPDATE_FAILS") != nullptr) return 4;
  return 0;
}
