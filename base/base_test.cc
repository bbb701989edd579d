#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/big_endian.h"
#include "base/error.h"
#include "base/guarded.h"
#include "base/scope_guard.h"
#include "base/sha1.h"
#include "base/system_error.h"

namespace base {
namespace {

TEST(ErrorTest, NamedConstructorsSetTheirKindOnly) {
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
  Error denied = SystemError("rename", "a b", EACCES);
  EXPECT_EQ(denied.text(), "rename a b: Permission denied");
  EXPECT_TRUE(denied.IsIOError());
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
  Status thrown = Guarded([]() -> Status { throw std::runtime_error("no thread"); });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().text(), "no thread");
  EXPECT_TRUE(thrown.error().IsIOError());
  Status unknown = Guarded([]() -> Status { throw 1; });
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "unknown failure");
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
  EXPECT_EQ(failed.error().text(), "bad");
}

TEST(Sha1Test, KnownDigestsWholeAndInPieces) {
  EXPECT_EQ(Sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  const std::string text = "The quick brown fox jumps over the lazy dog";
  Sha1 pieces;
  for (char c : text) {
    const uint8_t byte = static_cast<uint8_t>(c);
    pieces.Update(std::span(&byte, 1));
  }
  EXPECT_EQ(pieces.HexDigest(), "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12");
  EXPECT_EQ(pieces.HexDigest(), Sha1Hex(""));
}

// The fast path starts its vector stores at a 16-byte boundary of `out` and ends with a
// tail: every alignment of both buffers and counts around the step sizes, with guard bytes
// around the output.
TEST(BigEndianTest, SampleCopyExchangesEachLaneAndWritesNothingElse) {
  using Copy = void (*)(const uint8_t*, std::size_t, uint8_t*);
  const std::pair<const char*, Copy> copies[] = {{"dispatched", CopySamplesBigEndian},
                                                 {"portable", CopySamplesBigEndianPortable}};
  constexpr uint8_t kGuard = 0xA5;
  for (const auto& [name, copy] : copies) {
    for (std::size_t count : {0, 1, 3, 4, 7, 8, 15, 16, 17, 31, 32, 33, 47, 48, 100, 1001}) {
      for (std::size_t inOffset : {0, 1, 8}) {
        for (std::size_t outOffset = 0; outOffset < 16; ++outOffset) {
          alignas(16) uint8_t in[2 * 1001 + 16];
          for (std::size_t i = 0; i < sizeof in; ++i) in[i] = static_cast<uint8_t>(i * 37 + 11);
          alignas(16) uint8_t out[2 * 1001 + 48];
          std::fill(std::begin(out), std::end(out), kGuard);
          copy(in + inOffset, count, out + 16 + outOffset);
          std::size_t wrong = 0;
          for (std::size_t i = 0; i < sizeof out; ++i) {
            uint8_t want = kGuard;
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
