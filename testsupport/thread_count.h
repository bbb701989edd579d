#pragma once

#include <dirent.h>

#include <chrono>
#include <thread>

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

// The thread count once it has come down to `n`, or after two seconds. A joined thread can stay
// listed for a moment after the join returns.
inline int ThreadCountSettled(int n) {
  for (int i = 0; i < 200 && ThreadCount() > n; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ThreadCount();
}

// The thread count once it has not changed for 50 ms (or after two seconds): a base to compare
// with once threads that just ended are gone.
inline int StableThreadCount() {
  int last = ThreadCount();
  for (int i = 0, same = 0; i < 200 && same < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int now = ThreadCount();
    same = now == last ? same + 1 : 0;
    last = now;
  }
  return last;
}

}  // namespace testsupport
