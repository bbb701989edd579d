/*
 * Entry names come back sorted by the set; a directory that cannot be opened gives an empty set,
 * like an empty one.
 */
#include "testsupport/dir_entries.h"

#include <dirent.h>

namespace testsupport {

std::set<std::string> DirEntries(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.insert(n);
  }
  closedir(d);
  return names;
}

}  // namespace testsupport
