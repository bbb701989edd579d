/*
 * These tests feed control text through a MemoryReader whose step argument, 0 meaning all at once,
 * sets how the text is split across reads. They capture standard output so the lines printed for
 * unknown keys can be compared. parseHeaders appends an accepted Hash-Lengths and the empty line,
 * so header-only cases reach the record stage with no records. The cases cover key matching and
 * value trimming, number parsing, unknown keys, Hash-Lengths acceptance and rejection, record
 * sections split across reads, lookups in the built index, and streams that end or fail before the
 * headers finish.
 */
#include "zsync/control/control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "zsync/tests/memory_io.h"

namespace zsync::control {
namespace {

using ::testing::HasSubstr;

// Parses `text` and returns the result with everything printed meanwhile.
struct Parsed {
  base::Result<Control> control;
  std::string printed;
};

Parsed parse(std::string text, int64_t step = 0) {  // step 0: all at once
  zsync::tests::MemoryReader reader(std::move(text), step);
  ::testing::internal::CaptureStdout();
  base::Result<Control> control = ReadControl(reader);
  return {std::move(control), ::testing::internal::GetCapturedStdout()};
}

// Headers with a usable Hash-Lengths and no block records.
Control parseHeaders(const std::string& headers) {
  Parsed p = parse(headers + "Hash-Lengths: 1,2,4\n\n");
  EXPECT_TRUE(p.control.has_value()) << p.control.error().text();
  // On failure a default Control is returned, so the caller's field checks still run and show what
  // differs.
  return p.control ? *p.control : Control{};
}

TEST(ReadControl, ReadsEveryRecognisedHeader) {
  Parsed p = parse(
      "zsync: 0.6.2\nFilename: app.AppImage\nMTime: Tue, 01 Dec 2026 10:00:00 +0000\n"
      "Blocksize: 2048\nLength: 10000\nHash-Lengths: 2,3,5\nURL: app.AppImage\n"
      "SHA-1: 0123456789abcdef0123456789abcdef01234567\n\n");
  ASSERT_TRUE(p.control.has_value()) << p.control.error().text();
  const Control& c = *p.control;
  EXPECT_EQ(c.Version, "0.6.2");
  EXPECT_EQ(c.FileName, "app.AppImage");
  EXPECT_EQ(c.MTime, "Tue, 01 Dec 2026 10:00:00 +0000");
  EXPECT_EQ(c.BlockSize, 2048u);
  EXPECT_EQ(c.FileLength, 10000);
  EXPECT_EQ(c.HashLengths.ConsecutiveMatchNeeded, 2u);
  EXPECT_EQ(c.HashLengths.WeakCheckSumBytes, 3u);
  EXPECT_EQ(c.HashLengths.StrongCheckSumBytes, 5u);
  EXPECT_EQ(c.URL, "app.AppImage");
  EXPECT_EQ(c.SHA1, "0123456789abcdef0123456789abcdef01234567");
  // No records follow the empty line, so the index exists but holds zero blocks.
  EXPECT_EQ(c.Blocks, 0u);
  ASSERT_NE(c.ChecksumIndex, nullptr);
  EXPECT_EQ(c.ChecksumIndex->BlockCount, 0);
  EXPECT_EQ(p.printed, "");
}

TEST(ReadControl, HeaderRules) {
  struct Case {
    std::string headers;
    std::string url;
    uint64_t blockSize;
    int64_t length;
  };
  // Later lines overwrite earlier ones whatever the key's case. Values lose surrounding blanks,
  // "\r" included, but keep any colons after the first. A number that fails to parse, such as
  // "+5", "5 x", an empty value or one past the type's range, leaves the previous value. Length
  // accepts a sign, so -1 and INT64_MIN are stored.
  const Case cases[] = {
      {"URL: a\nurl: b\nUrL: c\n", "c", 0, 0},
      {"URL:  \t http://h:8080/x:y \r\n", "http://h:8080/x:y", 0, 0},
      {"URL:\xC2\xA0x\xE3\x80\x80\n", "x", 0, 0},  // Unicode blanks
      {"url:\n", "", 0, 0},
      {"BLOCKSIZE: 4096\nBlockSize: +5\n", "", 4096, 0},
      {"blocksize: 4096\nblocksize: 5 x\nblocksize:\nblocksize: -1\n", "", 4096, 0},
      {"blocksize: 18446744073709551615\n", "", UINT64_MAX, 0},
      {"blocksize: 7\nblocksize: 18446744073709551616\n", "", 7, 0},
      {"length: -1\n", "", 0, -1},
      {"length: +12\n", "", 0, 12},
      {"length: 5\nlength: 9223372036854775808\nlength: 1.5\n", "", 0, 5},
      {"length: -9223372036854775808\n", "", 0, INT64_MIN},
      {"BLOC\xE2\x84\xAASIZE: 64\n", "", 64, 0},  // KELVIN SIGN lower-cases to "k"
  };
  for (const auto& c : cases) {
    Control control = parseHeaders(c.headers);
    EXPECT_EQ(control.URL, c.url) << c.headers;
    EXPECT_EQ(control.BlockSize, c.blockSize) << c.headers;
    EXPECT_EQ(control.FileLength, c.length) << c.headers;
  }
}

TEST(ReadControl, UnknownKeysArePrintedAndSkipped) {
  struct Case {
    std::string line;
    std::string printed;
  };
  // The key is lower-cased but never trimmed, so "url " does not match. A line without a colon
  // prints with its own line feed plus the message's, giving two.
  const Case cases[] = {
      {"URL : x\n", "Unknown zsync control key: url \n"},
      {"X-Custom: 1\n", "Unknown zsync control key: x-custom\n"},
      {": value\n", "Unknown zsync control key: \n"},
      {"no colon here\n", "Unknown zsync control key: no colon here\n\n"},
      {"\r\n", "Unknown zsync control key: \r\n\n"},
      {"  \n", "Unknown zsync control key:   \n\n"},
      {"\xC3\x89T\xC3\x89: 1\n", "Unknown zsync control key: \xC3\xA9t\xC3\xA9\n"},
  };
  for (const auto& c : cases) {
    // The known keys before and after check that an unknown line neither ends the headers nor
    // disturbs its neighbours.
    Parsed p = parse("URL: before\n" + c.line + "SHA-1: after\nHash-Lengths: 1,2,4\n\n");
    ASSERT_TRUE(p.control.has_value()) << c.line;
    EXPECT_EQ(p.printed, c.printed);
    EXPECT_EQ(p.control->URL, "before") << c.line;
    EXPECT_EQ(p.control->SHA1, "after") << c.line;
  }
}

TEST(ReadControl, CarriageReturnLineDoesNotEndTheHeaders) {
  // The bytes after "\r\n" are still header lines: "Length: 3" is read as a header.
  Parsed p = parse("Hash-Lengths: 1,2,4\n\r\nLength: 3\n\n");
  ASSERT_TRUE(p.control.has_value());
  EXPECT_EQ(p.control->FileLength, 3);
  EXPECT_EQ(p.control->Blocks, 0u);
}

TEST(ParseHashLengths, AcceptsOnlyThreeNumbersInRange) {
  struct Case {
    std::string value;
    std::string error;  // empty when accepted
  };
  const std::string count =
      "Invalid Hash-Lengths entry, expected:  ConsecutiveMatchNeeded, WeakCheckSumBytes, "
      "StrongCheckSumBytes";
  const std::string consecutive =
      "Invalid Hash-Lengths entry: ConsecutiveMatchNeeded must be in rage [1, 2] ";
  const std::string weak = "Invalid Hash-Lengths entry: WeakCheckSumBytes must be in rage [1, 4] ";
  const std::string strong =
      "Invalid Hash-Lengths entry: StrongCheckSumBytes must be in rage [4, 16] ";
  // Each number is parsed alone and must be digits only, so a space or plus sign inside the list,
  // an empty value or a trailing comma gives the number error before any range is checked.
  const Case cases[] = {
      {"2,4,16", ""},
      {"1,1,4", ""},
      {"2,1,16", ""},
      {"2,4", count},
      {"2,4,16,1", count},
      {"0,4,16", consecutive},
      {"3,4,16", consecutive},
      {"2,0,16", weak},
      {"2,5,16", weak},
      {"2,4,3", strong},
      {"2,4,17", strong},
      {"2, 4, 16", "invalid number \" 4\""},
      {"", "invalid number \"\""},
      {"2,+4,16", "invalid number \"+4\""},
      {"2,4,16,", "invalid number \"\""},
  };
  for (const auto& c : cases) {
    auto result = parseHashLengths(c.value);
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << c.value;
    } else {
      ASSERT_FALSE(result.has_value()) << c.value;
      EXPECT_EQ(result.error().text(), c.error) << c.value;
    }
  }
  auto ok = parseHashLengths("2,3,9");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->ConsecutiveMatchNeeded, 2u);
  EXPECT_EQ(ok->WeakCheckSumBytes, 3u);
  EXPECT_EQ(ok->StrongCheckSumBytes, 9u);
}

TEST(ReadControl, RejectedHashLengthsKeepTheAcceptedOne) {
  Control c = parseHeaders("Hash-Lengths: 2,3,8\nHash-Lengths: 2, 4, 16\nHASH-LENGTHS: 9,9,9\n");
  // parseHeaders appends "1,2,4", accepted last.
  EXPECT_EQ(c.HashLengths.WeakCheckSumBytes, 2u);
  // The second line is refused for W = 5, so the first, accepted value stays and the headers still
  // succeed.
  Parsed p = parse("Hash-Lengths: 2,3,8\nHash-Lengths: 2,5,16\n\n");
  ASSERT_TRUE(p.control.has_value());
  EXPECT_EQ(p.control->HashLengths.WeakCheckSumBytes, 3u);
  EXPECT_EQ(p.control->HashLengths.StrongCheckSumBytes, 8u);
}

TEST(ReadControl, WithoutAcceptedHashLengthsFailsInsteadOfLooping) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The check runs before any record byte is read, so the trailing bytes in the second case do not
  // change the error. When a value was refused, its reason is appended.
  const Case cases[] = {
      {"zsync: 0.6\n\n", "Missing Hash-Lengths in zsync control file"},
      {"zsync: 0.6\n\nabcdef", "Missing Hash-Lengths in zsync control file"},
      {"Hash-Lengths: 2,0,16\n\n",
       "Missing Hash-Lengths in zsync control file: Invalid Hash-Lengths entry: "
       "WeakCheckSumBytes must be in rage [1, 4] "},
  };
  for (const auto& c : cases) {
    Parsed p = parse(c.text);
    ASSERT_FALSE(p.control.has_value()) << c.text;
    EXPECT_EQ(p.control.error().text(), c.error);
  }
}

// W = 2, S = 4 records; record n is weak {n, 0x80}, strong {n, 0, 0, 0}.
std::string records(int n) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s += std::string{static_cast<char>(i), '\x80', static_cast<char>(i), 0, 0, 0};
  return s;
}

TEST(ReadControl, RecordSectionSizes) {
  const std::string headers = "Blocksize: 2048\nHash-Lengths: 2,2,4\n\n";
  struct Case {
    std::string section;
    bool ok;
    uint64_t blocks;
  };
  // A section must be a whole number of 6-byte records: 61 bytes or 2 bytes fail, while 700
  // records make 4200 bytes.
  const Case cases[] = {
      {"", true, 0},
      {records(10), true, 10},
      {records(10) + "x", false, 0},
      {records(1).substr(0, 2), false, 0},
      {records(700), true, 700},  // spans several reads of the 4096-byte buffer
  };
  // Step 1 gives one byte per read, 4096 gives buffer-sized reads and 0 gives everything at once,
  // so the boundary between headers and records falls in different places.
  for (int64_t step : {int64_t{1}, int64_t{4096}, int64_t{0}}) {
    for (const auto& c : cases) {
      Parsed p = parse(headers + c.section, step);
      ASSERT_EQ(p.control.has_value(), c.ok) << c.section.size() << " step " << step;
      if (!c.ok) {
        EXPECT_EQ(p.control.error().text(), "Reader length was not a multiple of the checksums");
        continue;
      }
      EXPECT_EQ(p.control->Blocks, c.blocks);
      EXPECT_EQ(p.control->ChecksumIndex->BlockCount, static_cast<int64_t>(c.blocks));
    }
  }
}

TEST(ReadControl, RecordsAreIndexedWithTheirBlockNumbers) {
  Parsed p = parse("Hash-Lengths: 2,2,4\n\n" + records(10));
  ASSERT_TRUE(p.control.has_value());
  const index::ChecksumIndex& index = *p.control->ChecksumIndex;
  for (uint8_t n = 0; n < 10; ++n) {
    std::array<uint8_t, 4> chk{0x55, 0x55, 0x80, n};  // b = n * 256 + 0x80, any a
    auto found =
        index.FindStrongChecksum2(std::vector<uint8_t>{n, 0, 0, 0}, index.FindWeakChecksum2(chk));
    ASSERT_EQ(found.size(), 1u) << int(n);
    // ChunkOffset holds the record's position in the section, so record n is found at offset n.
    EXPECT_EQ(found[0].ChunkOffset, n);
  }
}

TEST(ReadControl, StreamEndingBeforeTheEmptyLineFails) {
  // Each text stops before the empty line, and a last line without its line feed is dropped, so
  // the error is the end of data.
  for (const std::string text : {"", "zsync: 0.6\n", "zsync: 0.6\nURL: x", "Hash-Lengths: 1,2,4"}) {
    Parsed p = parse(text);
    ASSERT_FALSE(p.control.has_value()) << text;
    EXPECT_EQ(p.control.error().text(), "EOF");
    EXPECT_TRUE(p.control.error().IsEndOfData());
  }
}

TEST(ReadControl, ReadFailureInHeadersIsReturned) {
  // This MemoryReader reports "read failed" on a read; ReadControl must return that error rather
  // than an end of data.
  zsync::tests::MemoryReader reader("zsync: 0.6\nURL: x\n\n", 0, 8);
  auto control = ReadControl(reader);
  ASSERT_FALSE(control.has_value());
  EXPECT_EQ(control.error().text(), "read failed");
}

TEST(ReadControl, LongHeaderLinesAreReadWhole) {
  // The line is over 10000 bytes and spans three fills of the 4096-byte buffer, so ReadLine must
  // keep appending across refills.
  std::string url(10000, 'u');
  Control c = parseHeaders("URL: " + url + "\n");
  EXPECT_EQ(c.URL, url);
}

}  // namespace
}  // namespace zsync::control
