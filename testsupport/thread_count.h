#pragma once

#include <dirent.h>

namespace testsupport {

// Threads of this process right now, as the kernel lists them.
inline int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

}  // namespace testsupport
