// Runs argv[1] once through RunChild, with no RecordStartSignals before it, and prints the
// child's output and then its result: "status: ok" or "status: " and the error text.
#include <cstdio>
#include <string>

#include "zov/process.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const zov::ChildResult child = zov::RunChild(argv[1], {argv[1]}, /*searchPath=*/false);
  const std::string status = child.status ? "ok" : child.status.error().text();
  std::printf("%sstatus: %s\n", child.output.c_str(), status.c_str());
  return 0;
}
