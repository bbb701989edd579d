/*
 * Unit tests for the base library: error kinds and wording, Status truth, system-call errors, the
 * ReadAtLeast loop, scope guards, Guarded, SHA-1 and the big-endian sample copy. Most tests are
 * tables of cases run in one loop, with the case's name streamed into each expectation so a
 * failing row names itself. ScriptedReader stands in for a byte source, and each case builds a
 * fresh one, so its read count and its counting bytes start at zero.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/big_endian.h"
#include "base/error.h"
#include "base/guarded.h"
#include "base/io.h"
#include "base/read_at_least.h"
#include "base/scope_guard.h"
#include "base/sha1.h"
#include "base/system_error.h"

namespace base {
namespace {

TEST(ErrorTest, NamedConstructorsSetTheirKindOnly) {
  // Each row gives one error and the single predicate that must hold for it; the loop checks all
  // five, so a constructor that also set a second kind would fail.
  struct Case {
    Error error;
    bool notFound, io, corrupt, invalid, end;
  };
  const Case cases[] = {
      {Error::NotFound("a"), true, false, false, false, false},
      {Error::IOError("a"), false, true, false, false, false},
      {Error::Corrupt("a"), false, false, true, false, false},
      {Error::InvalidArgument("a"), false, false, false, true, false},
      {Error::EndOfData(), false, false, false, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.IsNotFound(), c.notFound);
    EXPECT_EQ(c.error.IsIOError(), c.io);
    EXPECT_EQ(c.error.IsCorrupt(), c.corrupt);
    EXPECT_EQ(c.error.IsInvalidArgument(), c.invalid);
    EXPECT_EQ(c.error.IsEndOfData(), c.end);
  }
  EXPECT_EQ(Error::EndOfData().text(), "EOF");
}

TEST(StatusTest, SuccessReadsAsTrue) {
  // A default-constructed Status is success, and std::expected converts to true only then.
  Status ok = {};
  EXPECT_TRUE(ok);
  Status failed = std::unexpected(Error::IOError("disk full"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "disk full");
}

TEST(SystemErrorTest, NamesOperationPathAndReason) {
  Error missing = SystemError("open", "/no/such", ENOENT);
  EXPECT_EQ(missing.text(), "open /no/such: No such file or directory");
  EXPECT_TRUE(missing.IsNotFound());
  // ENOENT alone maps to NotFound; EACCES, like any other errno, becomes an I/O error.
  Error denied = SystemError("rename", "a b", EACCES);
  EXPECT_EQ(denied.text(), "rename a b: Permission denied");
  EXPECT_TRUE(denied.IsIOError());
}

// A reader that follows a script: each read gives the next step's bytes (as many as fit; the
// bytes count up from 0 across reads) and its outcome. Past the script every read gives nothing
// and reports nothing, until a bound after which reads fail, so that a loop that would ask for
// ever ends and shows it.
class ScriptedReader : public Reader {
 public:
  struct Step {
    int64_t count;
    Status status;
  };
  static constexpr int kMaxReads = 1000;

  explicit ScriptedReader(std::vector<Step> steps) : steps_(std::move(steps)) {}

  IoCount Read(std::span<uint8_t> buffer) override {
    ++reads;
    if (reads > kMaxReads) return {0, Error::IOError("asked again after it gave nothing")};
    if (static_cast<size_t>(reads) > steps_.size()) return {0, Status()};
    const Step& step = steps_[static_cast<size_t>(reads - 1)];
    // Copies only what fits in the buffer but reports step.count unchanged, so cases can hand
    // ReadAtLeast counts beyond the request or below zero: with count 100 and 8 free bytes, 8
    // bytes are written and 100 is returned.
    const int64_t fits = std::min<int64_t>(step.count, static_cast<int64_t>(buffer.size()));
    // next_ runs on across reads, so byte i of the final buffer equals i only if each read landed
    // right after the bytes before it.
    for (int64_t i = 0; i < fits; ++i) buffer[static_cast<size_t>(i)] = next_++;
    return {step.count, step.status};
  }

  int reads = 0;

 private:
  std::vector<Step> steps_;
  uint8_t next_ = 0;
};

TEST(ReadAtLeastTest, StopsAtItsCountEndOrFailureAndNeverSpinsOnAReadOfNothing) {
  const Status ok;
  const Status end = std::unexpected(Error::EndOfData());
  const Status reset = std::unexpected(Error::IOError("reset"));
  enum Outcome { kRead, kEnded, kFailed };
  constexpr int64_t kFull = -1;  // ReadUntilFull
  struct Case {
    const char* name;
    size_t size;
    int64_t min;
    std::vector<ScriptedReader::Step> steps;
    int64_t count;
    Outcome outcome;
    // Expected Read calls: one per step used, or one past the script when it runs out, as in
    // nothing_without_error_at_once.
    int reads;
  };
  // Traces: negative_count clamps -5 to 0, which ends the loop as EndOfData after one read;
  // at_least_more_than_the_buffer lowers min 9 to the buffer's 4, met by two reads of 2;
  // empty_buffer and at_least_none make min 0, so Read is never called.
  const Case cases[] = {
      {"short_reads", 8, kFull, {{3, ok}, {3, ok}, {3, ok}}, 8, kRead, 3},
      {"one_read_fills", 6, kFull, {{6, ok}}, 6, kRead, 1},
      {"end_with_the_last_bytes", 4, kFull, {{4, end}}, 4, kEnded, 1},
      {"end_before_full", 8, kFull, {{3, ok}, {0, end}}, 3, kEnded, 2},
      {"end_at_once", 8, kFull, {{0, end}}, 0, kEnded, 1},
      {"nothing_without_error_after_some_bytes", 8, kFull, {{2, ok}, {0, ok}}, 2, kEnded, 2},
      {"nothing_without_error_at_once", 8, kFull, {}, 0, kEnded, 1},
      {"error_after_some_bytes", 10, kFull, {{5, ok}, {2, reset}}, 7, kFailed, 2},
      {"error_at_once", 10, kFull, {{0, reset}}, 0, kFailed, 1},
      {"count_beyond_what_was_asked", 8, kFull, {{100, ok}}, 8, kRead, 1},
      {"negative_count", 8, kFull, {{-5, ok}}, 0, kEnded, 1},
      {"empty_buffer", 0, kFull, {{3, ok}}, 0, kRead, 0},
      {"at_least_one_takes_one_read", 8, 1, {{3, ok}, {3, ok}}, 3, kRead, 1},
      {"at_least_one_nothing_without_error", 8, 1, {{0, ok}}, 0, kEnded, 1},
      {"at_least_one_end", 8, 1, {{0, end}}, 0, kEnded, 1},
      {"at_least_five_in_two_reads", 8, 5, {{3, ok}, {3, ok}}, 6, kRead, 2},
      {"at_least_more_than_the_buffer", 4, 9, {{2, ok}, {2, ok}, {2, ok}}, 4, kRead, 2},
      {"at_least_none", 8, 0, {{3, ok}}, 0, kRead, 0},
  };
  for (const Case& c : cases) {
    ScriptedReader reader(c.steps);
    std::vector<uint8_t> buffer(c.size, 0xEE);
    IoCount got =
        c.min == kFull ? ReadUntilFull(reader, buffer) : ReadAtLeast(reader, buffer, c.min);
    EXPECT_EQ(got.count, c.count) << c.name;
    EXPECT_EQ(reader.reads, c.reads) << c.name;
    switch (c.outcome) {
      case kRead:
        EXPECT_TRUE(got.status) << c.name << ": " << got.status.error().text();
        break;
      case kEnded:
        ASSERT_FALSE(got.status) << c.name;
        EXPECT_TRUE(got.status.error().IsEndOfData())
            << c.name << ": " << got.status.error().text();
        break;
      case kFailed:
        ASSERT_FALSE(got.status) << c.name;
        EXPECT_EQ(got.status.error().text(), "reset") << c.name;
        break;
    }
    // Only the first count bytes are checked; they must run 0, 1, 2 and on, which shows no read
    // overwrote earlier bytes or left a gap.
    for (int64_t i = 0; i < got.count; ++i) {
      EXPECT_EQ(buffer[static_cast<size_t>(i)], i) << c.name << " byte " << i;
    }
  }
}

TEST(ScopeGuardTest, RunsInReverseOrderAtScopeEnd) {
  std::string order;
  {
    ScopeGuard first([&] { order += "1"; });
    ScopeGuard second([&] { order += "2"; });
    EXPECT_EQ(order, "");
  }
  EXPECT_EQ(order, "21");
}

TEST(GuardedTest, ExceptionsBecomeErrorsAndResultsPassThrough) {
  Result<int> value = Guarded([]() -> Result<int> { return 7; });
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 7);
  // A std::exception becomes an I/O error with what() as its text; anything else thrown, like the
  // int below, gets a fixed text.
  Status thrown = Guarded([]() -> Status { throw std::runtime_error("no thread"); });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().text(), "no thread");
  EXPECT_TRUE(thrown.error().IsIOError());
  Status unknown = Guarded([]() -> Status { throw 1; });
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "unknown failure");
  // A returned error passes through with its own kind; only exceptions are turned into I/O errors.
  Status failed = Guarded([]() -> Status { return std::unexpected(Error::Corrupt("bad")); });
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().IsCorrupt());
}

TEST(GuardedTest, PrefixStandsBeforeTheExceptionText) {
  Status thrown = Guarded("search: ", []() -> Status { throw std::runtime_error("no thread"); });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().text(), "search: no thread");
  EXPECT_TRUE(thrown.error().IsIOError());
  Status unknown = Guarded("search: ", []() -> Status { throw 1; });
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "search: unknown failure");
  Status failed =
      Guarded("search: ", []() -> Status { return std::unexpected(Error::Corrupt("bad")); });
  ASSERT_FALSE(failed);
  // The prefix goes only on texts made from exceptions; an error the function returns keeps its
  // text.
  EXPECT_EQ(failed.error().text(), "bad");
}

TEST(Sha1Test, KnownDigestsWholeAndInPieces) {
  EXPECT_EQ(Sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  const std::string text = "The quick brown fox jumps over the lazy dog";
  Sha1 pieces;
  // One byte per Update, so the digest of many one-byte pieces must match the expected whole-text
  // digest.
  for (char c : text) {
    const uint8_t byte = static_cast<uint8_t>(c);
    pieces.Update(std::span(&byte, 1));
  }
  EXPECT_EQ(pieces.HexDigest(), "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12");
  // HexDigest resets the object, so a second call with no input between gives the digest of no
  // bytes.
  EXPECT_EQ(pieces.HexDigest(), Sha1Hex(""));
}

// The fast path starts its vector stores at a 16-byte boundary of `out` and ends with a
// tail: every alignment of both buffers and counts around the step sizes, with guard bytes
// around the output.
TEST(BigEndianTest, SampleCopyExchangesEachLaneAndWritesNothingElse) {
  using Copy = void (*)(const uint8_t*, std::size_t, uint8_t*);
  // Both the dispatched copy and the portable one run every case, so the portable code is checked
  // even where dispatch picks the shuffle path.
  const std::pair<const char*, Copy> copies[] = {{"dispatched", CopySamplesBigEndian},
                                                 {"portable", CopySamplesBigEndianPortable}};
  constexpr uint8_t kGuard = 0xA5;
  for (const auto& [name, copy] : copies) {
    // Counts straddle the portable loop's four-sample step and the shuffle loop's sixteen-sample
    // step, so the main loops, the lead-in and the tails are all hit.
    for (std::size_t count : {0, 1, 3, 4, 7, 8, 15, 16, 17, 31, 32, 33, 47, 48, 100, 1001}) {
      for (std::size_t inOffset : {0, 1, 8}) {
        // out is 16-aligned and written from out + 16, so the sixteen offsets cover every position
        // relative to a 16-byte boundary and leave 16 guard bytes in front.
        for (std::size_t outOffset = 0; outOffset < 16; ++outOffset) {
          alignas(16) uint8_t in[2 * 1001 + 16];
          for (std::size_t i = 0; i < sizeof in; ++i) in[i] = static_cast<uint8_t>(i * 37 + 11);
          // 48 spare bytes: 16 in front, up to 15 of offset, and at least 17 after the largest
          // write of 2002 bytes.
          alignas(16) uint8_t out[2 * 1001 + 48];
          std::fill(std::begin(out), std::end(out), kGuard);
          copy(in + inOffset, count, out + 16 + outOffset);
          std::size_t wrong = 0;
          for (std::size_t i = 0; i < sizeof out; ++i) {
            uint8_t want = kGuard;
            // Byte j of the written range must be input byte j ^ 1, the other byte of its sample:
            // j = 4 takes in[5] and j = 5 takes in[4]; everything outside the range must still be
            // the guard.
            if (i >= 16 + outOffset && i - 16 - outOffset < 2 * count) {
              want = in[inOffset + ((i - 16 - outOffset) ^ 1)];
            }
            wrong += out[i] != want;
          }
          EXPECT_EQ(wrong, 0u) << name << " count " << count << " in+" << inOffset << " out+"
                               << outOffset;
        }
      }
    }
  }
}

}  // namespace
}  // namespace base
