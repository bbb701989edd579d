// The command-line client that the README shows, against a running server.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "depthwell/tests/depthwell_process.h"
#include "depthwell/tests/image_decoding.h"
#include "depthwell/tests/simulated_scene.h"

namespace depthwell_test {
namespace {

struct ToolRun {
  int status;
  std::string out;
};

ToolRun runTool(const std::string& args) {
  // Standard error is redirected into the same pipe, so `out` holds both streams interleaved as
  // the tool wrote them.
  std::string command = std::string(DEPTHWELL_CLIENT_BINARY) + " " + args + " 2>&1";
  // Status -1 stands for a popen failure or a tool that did not end through exit.
  ToolRun run{-1, ""};
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) run.out.append(buf, n);
  int status = pclose(pipe);
  // pclose gives the wait status; only a normal exit yields a code, so death by a signal also
  // reads as -1.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(ClientTool, FetchesResourcesAndAnImage) {
  DepthwellProcess server{{"320", "240", "640", "480"}};
  ASSERT_TRUE(server.started());
  const std::string address = "--address 127.0.0.1:" + std::to_string(server.port());

  ToolRun names = runTool(address + " resources");
  EXPECT_EQ(names.status, 0) << names.out;
  // One resource name per line, colour before depth.
  EXPECT_EQ(names.out, "kov:component:camera/color\nkov:component:camera/depth\n");

  const auto path = std::filesystem::temp_directory_path() /
                    ("depthwell-client-" + std::to_string(server.port()) + ".png");
  ToolRun image = runTool(address + " image color image/png " + path.string());
  EXPECT_EQ(image.status, 0) << image.out;
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::filesystem::remove(path);
  auto png = decodeRgbPng(bytes.str());
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 320u);
  EXPECT_EQ(colorSceneMismatch(*png), "");

  // An unknown camera name still lets the tool end with status 0.
  ToolRun unknown = runTool(address + " image infrared image/png /dev/null");
  EXPECT_EQ(unknown.status, 0) << unknown.out;
  // With no address and no further arguments the tool must end with usage status 2.
  ToolRun usage = runTool("image");
  EXPECT_EQ(usage.status, 2);
}

}  // namespace
}  // namespace depthwell_test
