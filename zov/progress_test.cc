#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include "testsupport/captured_output.h"
#include "zov/progress_display.h"
#include "zov/progress_multi_writer.h"
#include "zsync/tests/memory_io.h"

namespace zov {
namespace {

using zsync::tests::MemoryWriter;

std::vector<uint8_t> xBytes(size_t n) { return std::vector<uint8_t>(n, 'x'); }

TEST(ProgressDisplay, CountStopsOneWritePastTheTotalWhileBytesPassedGrow) {
  ProgressDisplay d(10, "Updating");
  EXPECT_EQ(d.Write(xBytes(6)).count, 6);
  EXPECT_DOUBLE_EQ(d.GetState().fraction, 0.6);
  d.Write(xBytes(6));  // count 12: past the total by this one write
  d.Write(xBytes(6));  // count stays
  EXPECT_DOUBLE_EQ(d.GetState().fraction, 1.2);
  EXPECT_EQ(d.GetState().passed, 18);
  d.Finish();
  EXPECT_DOUBLE_EQ(d.GetState().fraction, 1.0);
  EXPECT_EQ(d.GetState().passed, 18);
}

TEST(ProgressDisplay, ZeroTotalCountsNothing) {
  ProgressDisplay d(0, "Updating");
  EXPECT_EQ(d.Write(xBytes(5)).count, 5);
  EXPECT_TRUE(std::isnan(d.GetState().fraction));
  EXPECT_EQ(d.GetState().passed, 0);
  EXPECT_EQ(ProgressLine(d.GetState(), 0), "Updating...  NaN% done | 0/0 bytes\n");
}

TEST(ProgressDisplay, LineFormat) {
  EXPECT_EQ(ProgressLine({0.123456, 1234}, 10000), "Updating...  12.35% done | 1234/10000 bytes\n");
  EXPECT_EQ(ProgressLine({1.5, 15}, 10), "Updating...  150.00% done | 15/10 bytes\n");
}

using Capture = testsupport::CapturedOutput;

// The last drawing of the bar on standard error.
std::string lastDrawing(const std::string& err) { return err.substr(err.rfind('\r')); }

TEST(InteractiveBar, ZeroTotalIsCompleteAtOnce) {
  Capture out(1), err(2);
  InteractiveBar bar(0, "Updating");
  EXPECT_EQ(out.Take(), "\n");
  EXPECT_EQ(lastDrawing(err.Take()).rfind("\rUpdating 100% |", 0), 0u);
  bar.Write(xBytes(5));
  bar.Finish();
}

TEST(InteractiveBar, CountBeyondTheTotalDrawsNothingUntilFinished) {
  Capture out(1), err(2);
  InteractiveBar bar(10, "Updating");
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  bar.Write(xBytes(4));  // drawn: the redraw interval has passed
  bar.Write(xBytes(8));  // count 12, past the total: nothing drawn, not complete
  EXPECT_EQ(out.Take(), "");
  const std::string before = err.Take();
  EXPECT_EQ(lastDrawing(before).rfind("\rUpdating  40% |", 0), 0u) << before;
  Capture out2(1), err2(2);
  bar.Finish();
  EXPECT_EQ(out2.Take(), "\n");
  EXPECT_EQ(lastDrawing(err2.Take()).rfind("\rUpdating 100% |", 0), 0u);
}

// A drawing that waits for room on standard error (a full pipe) and is interrupted by a signal
// whose handler does not restart calls is written when the room comes, not dropped.
TEST(InteractiveBar, DrawingSurvivesAnInterruptedWrite) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  fcntl(pipeFds[1], F_SETFL, O_NONBLOCK);
  std::string filler;
  for (size_t chunk : {4096, 1}) {
    const std::string bytes(chunk, 'f');
    while (write(pipeFds[1], bytes.data(), bytes.size()) > 0) filler += bytes;
  }
  fcntl(pipeFds[1], F_SETFL, 0);
  struct sigaction interrupt {
  }, saved{};
  interrupt.sa_handler = [](int) {};
  sigemptyset(&interrupt.sa_mask);  // no SA_RESTART: a blocked write fails with EINTR
  ASSERT_EQ(sigaction(SIGUSR1, &interrupt, &saved), 0);
  const int savedStderr = dup(STDERR_FILENO);
  dup2(pipeFds[1], STDERR_FILENO);

  const pthread_t drawing = pthread_self();
  std::string drained;
  std::thread reader([&] {
    for (int i = 0; i < 20; ++i) {  // the drawing is blocked on the full pipe by then
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      pthread_kill(drawing, SIGUSR1);
    }
    char buf[4096];
    for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) != 0;) {
      if (n > 0) drained.append(buf, n);
    }
  });
  { InteractiveBar bar(10, "Updating"); }  // draws once, at 0 %
  dup2(savedStderr, STDERR_FILENO);
  close(savedStderr);
  close(pipeFds[1]);
  reader.join();
  close(pipeFds[0]);
  sigaction(SIGUSR1, &saved, nullptr);

  ASSERT_GE(drained.size(), filler.size());
  const std::string drawn = drained.substr(filler.size());
  EXPECT_EQ(drawn.rfind("\rUpdating   0% |", 0), 0u) << drawn;
  EXPECT_TRUE(drawn.ends_with("]")) << drawn;
}

TEST(ProgressMultiWriter, CountsFirstThenWritesTheFile) {
  struct Case {
    std::optional<int64_t> maxPerWrite, failAfter;
    int64_t count;
    std::string error;
  } cases[] = {
      {{}, {}, 8, ""},
      {3, {}, 3, "short write"},
      {{}, 0, 0, "disk full"},
  };
  for (const Case& c : cases) {
    ProgressDisplay d(100, "Updating");
    MemoryWriter file;
    file.maxPerWrite = c.maxPerWrite;
    file.failAfter = c.failAfter;
    progressMultiWriter w(d, file);
    base::IoCount r = w.Write(xBytes(8));
    EXPECT_EQ(r.count, c.count);
    EXPECT_EQ(r.status ? "" : r.status.error().text(), c.error);
    EXPECT_EQ(d.GetState().passed, 8);  // the display counts even what the file then refuses
  }
}

TEST(ProgressMultiWriter, SeeksGoToTheFileAlone) {
  ProgressDisplay d(100, "Updating");
  MemoryWriter file;
  progressMultiWriter w(d, file);
  EXPECT_EQ(*w.Seek(42, base::kSeekStart), 42);
  EXPECT_EQ(file.pos(), 42);
  EXPECT_EQ(d.GetState().passed, 0);
}

}  // namespace
}  // namespace zov
