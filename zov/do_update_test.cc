// The update procedure against a stand-in for the zsync library: files on disk, no network.
#include "zov/do_update.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <stdexcept>
#include <system_error>

#include "base/sha1.h"
#include "testsupport/captured_output.h"
#include "testsupport/dir_entries.h"
#include "testsupport/temp_dir.h"
#include "zov/sha1.h"

namespace zov {
namespace {

using testsupport::CapturedOutput;
using testsupport::DirEntries;
using testsupport::ReadFile;
using testsupport::TempDir;

// Serves `content` as the new file: written back to front through seeks in zsync mode, front
// to back in plain mode; with `failAfter` set the transfer stops there with an error.
class FakeRemote : public RemoteImage {
 public:
  std::string url = "http://127.0.0.1:1/new", sha1, content;
  int64_t size = 0;
  int64_t failAfter = -1;
  std::function<void()> afterTransfer;  // runs once the content is written
  std::string seedSeen, urlSeen;
  bool sizeThrows = false;  // asking for the new file's size throws

  std::string RemoteFileUrl() const override { return url; }
  int64_t RemoteFileSize() const override {
    if (sizeThrows) throw std::runtime_error("no memory for the size");
    return size;
  }
  std::string RemoteFileSHA1() const override { return sha1; }

  base::Status Sync(const std::string& seedPath, base::WriteSeeker& out) override {
    seedSeen = seedPath;
    const size_t half = content.size() / 2;
    if (!out.Seek(half, base::kSeekStart))
      return std::unexpected(base::Error::IOError("seek failed"));
    if (auto e = put(out, content.substr(half)); !e) return e;
    if (!out.Seek(0, base::kSeekStart)) return std::unexpected(base::Error::IOError("seek failed"));
    return put(out, content.substr(0, half));
  }

  base::Status Download(const std::string& u, base::WriteSeeker& file) override {
    urlSeen = u;
    if (failAfter >= 0) {
      put(file, content.substr(0, failAfter));
      return std::unexpected(base::Error::IOError("connection reset"));
    }
    auto e = put(file, content);
    if (afterTransfer) afterTransfer();
    return e;
  }

 private:
  static base::Status put(base::WriteSeeker& out, const std::string& s) {
    auto r = out.Write(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
    return r.status;
  }
};

class FakeSource : public UpdateSource {
 public:
  explicit FakeSource(FakeRemote* remote) : remote_(remote) {}
  int opened = 0;
  std::string url;
  base::Result<std::unique_ptr<RemoteImage>> Open(const std::string& u) override {
    ++opened;
    url = u;
    if (remote_ == nullptr)
      return std::unexpected(base::Error::IOError("control file unreachable"));
    return std::unique_ptr<RemoteImage>(new Proxy(remote_));
  }

 private:
  // Hands the test's remote to doUpdate without giving it away.
  struct Proxy : RemoteImage {
    explicit Proxy(FakeRemote* r) : r(r) {}
    FakeRemote* r;
    std::string RemoteFileUrl() const override { return r->RemoteFileUrl(); }
    int64_t RemoteFileSize() const override { return r->RemoteFileSize(); }
    std::string RemoteFileSHA1() const override { return r->RemoteFileSHA1(); }
    base::Status Sync(const std::string& s, base::WriteSeeker& o) override { return r->Sync(s, o); }
    base::Status Download(const std::string& u, base::WriteSeeker& f) override {
      return r->Download(u, f);
    }
  };
  FakeRemote* remote_;
};

class DoUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("TERM");
    image_ = dir_.WriteFile("image", "old content", 0751);
    remote_.content = std::string(100000, 'n') + "new content";
    remote_.size = remote_.content.size();
    remote_.sha1 = base::Sha1Hex(remote_.content);
  }

  TempDir dir_;
  std::string image_;
  FakeRemote remote_;
  FakeSource source_{&remote_};
};

TEST_F(DoUpdateTest, ReplacesTheImageInPlainMode) {
  CapturedOutput out(1);
  auto r = doUpdate(image_, "http://x/ctl.zsync", false, source_);
  std::string printed = out.Take();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(*r);
  EXPECT_EQ(source_.url, "http://x/ctl.zsync");
  EXPECT_EQ(remote_.urlSeen, remote_.url);
  EXPECT_EQ(ReadFile(image_), remote_.content);
  struct stat st {};
  ASSERT_EQ(stat(image_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(DirEntries(dir_.path()), std::set<std::string>{"image"});
  // The reporter's last line shows everything passed, and nothing follows it.
  const std::string last = "Updating...  100.00% done | 100011/100011 bytes\n";
  ASSERT_GE(printed.size(), last.size());
  EXPECT_EQ(printed.substr(printed.size() - last.size()), last);
  EXPECT_EQ(printed.rfind("Updating...  ", 0), 0u);
}

TEST_F(DoUpdateTest, ZsyncModeSeedsFromTheImageAndSeeksThroughToTheFile) {
  CapturedOutput out(1);
  auto r = doUpdate(image_, "u", true, source_);
  out.Take();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(remote_.seedSeen, image_);
  EXPECT_EQ(ReadFile(image_), remote_.content);
}

TEST_F(DoUpdateTest, SameDigestNeedsNoUpdate) {
  remote_.sha1 = *GetSHA1(image_);
  CapturedOutput out(1);
  auto r = doUpdate(image_, "u", false, source_);
  EXPECT_EQ(out.Take(), "");  // no progress shown
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(remote_.urlSeen, "");
  EXPECT_EQ(DirEntries(dir_.path()), std::set<std::string>{"image"});
}

TEST_F(DoUpdateTest, DigestDifferingInCaseIsAMismatch) {
  std::string upper = remote_.sha1;
  for (char& c : upper) c = std::toupper(c);
  remote_.sha1 = upper;
  CapturedOutput out(1);
  auto r = doUpdate(image_, "u", false, source_);
  out.Take();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Checksum mismatch after update. Got: " +
                                  base::Sha1Hex(remote_.content) + ", Expected: " + upper);
  EXPECT_EQ(ReadFile(image_), "old content");
  EXPECT_EQ(DirEntries(dir_.path()), std::set<std::string>{"image"});
}

TEST_F(DoUpdateTest, MissingImageFailsBeforeAnyFetch) {
  auto r = doUpdate(dir_.path() + "/none", "u", false, source_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Need read/write access to update file. Try running with sudo.");
  EXPECT_EQ(source_.opened, 0);
}

TEST_F(DoUpdateTest, ControlFileErrorIsPassedUp) {
  FakeSource unreachable(nullptr);
  auto r = doUpdate(image_, "u", false, unreachable);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "control file unreachable");
  EXPECT_EQ(DirEntries(dir_.path()), std::set<std::string>{"image"});
}

TEST_F(DoUpdateTest, FailedTransferLeavesTheImageAndEndsAtOneHundredPercent) {
  remote_.failAfter = 4096;
  CapturedOutput out(1);
  auto r = doUpdate(image_, "u", false, source_);
  std::string printed = out.Take();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "connection reset");
  EXPECT_EQ(ReadFile(image_), "old content");
  EXPECT_EQ(DirEntries(dir_.path()), std::set<std::string>{"image"});
  const std::string last = "Updating...  100.00% done | 4096/100011 bytes\n";
  ASSERT_GE(printed.size(), last.size());
  EXPECT_EQ(printed.substr(printed.size() - last.size()), last);
}

TEST_F(DoUpdateTest, EmptyNewFileShowsNaNOnce) {
  remote_.content.clear();
  remote_.size = 0;
  remote_.sha1 = base::Sha1Hex("");
  CapturedOutput out(1);
  auto r = doUpdate(image_, "u", false, source_);
  EXPECT_EQ(out.Take(), "Updating...  NaN% done | 0/0 bytes\n");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(ReadFile(image_), "");
}

TEST_F(DoUpdateTest, SymbolicLinkIsReplacedByTheNewFile) {
  const std::string link = dir_.path() + "/link";
  ASSERT_EQ(symlink(image_.c_str(), link.c_str()), 0);
  CapturedOutput out(1);
  auto r = doUpdate(link, "u", false, source_);
  out.Take();
  ASSERT_TRUE(r) << r.error().text();
  struct stat st {};
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0751u);  // the mode of the file the link pointed to
  EXPECT_EQ(ReadFile(link), remote_.content);
  EXPECT_EQ(ReadFile(image_), "old content");
}

TEST_F(DoUpdateTest, PathWithoutDirectoryUsesTheWorkingDirectory) {
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  CapturedOutput out(1);
  auto r = doUpdate("image", "u", false, source_);
  out.Take();
  ASSERT_EQ(chdir(old), 0);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(ReadFile(image_), remote_.content);
  EXPECT_EQ(DirEntries(dir_.path()), std::set<std::string>{"image"});
}

// Someone who may write the image's directory swaps the temporary name for a link to a file of
// their choosing before the new file is verified and given the image's owner and mode.
TEST_F(DoUpdateTest, TemporaryNameSwappedForALinkChangesNothingElse) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the image away";
  ASSERT_EQ(chown(image_.c_str(), 65534, 65534), 0);
  // A file the check would accept.
  const std::string victim = dir_.WriteFile("victim", remote_.content, 0600);
  remote_.afterTransfer = [&] {
    for (const std::string& name : DirEntries(dir_.path())) {
      if (name.rfind("zov-update-temp.", 0) != 0) continue;
      const std::string path = dir_.path() + "/" + name;
      ASSERT_EQ(rename(path.c_str(), (dir_.path() + "/moved-away").c_str()), 0);
      ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    }
  };
  CapturedOutput out(1);
  auto r = doUpdate(image_, "u", false, source_);
  out.Take();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("replaced by another file"), std::string::npos)
      << r.error().text();
  struct stat st {};
  ASSERT_EQ(stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, 0u);
  ASSERT_EQ(lstat(image_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFile(image_), "old content");
  EXPECT_EQ(DirEntries(dir_.path()), (std::set<std::string>{"image", "moved-away", "victim"}));
}

// A transfer that throws (a search worker that cannot be started) is an error like any other,
// with the progress ended and the temporary file removed.
TEST_F(DoUpdateTest, ExceptionInTheTransferIsAnError) {
  remote_.afterTransfer = [] {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  CapturedOutput out(1);
  auto r = doUpdate(image_, "u", false, source_);
  std::string printed = out.Take();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Resource temporarily unavailable");
  EXPECT_EQ(ReadFile(image_), "old content");
  EXPECT_EQ(DirEntries(dir_.path()), std::set<std::string>{"image"});
  EXPECT_NE(printed.find("100.00% done"), std::string::npos) << printed;
}

// An exception outside the transfer is an error too; the way out still ends the progress and
// removes the temporary file.
TEST_F(DoUpdateTest, ExceptionOutsideTheTransferIsAnError) {
  remote_.sizeThrows = true;  // asked for once the temporary file exists
  CapturedOutput out(1);
  auto r = doUpdate(image_, "u", false, source_);
  out.Take();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "no memory for the size");
  EXPECT_TRUE(r.error().IsIOError());
  EXPECT_EQ(ReadFile(image_), "old content");
  EXPECT_EQ(DirEntries(dir_.path()), std::set<std::string>{"image"});
}

// A signal that comes right after the temporary file is created still finds it to remove.
TEST_F(DoUpdateTest, SignalRightAfterTheTemporaryFileIsCreatedRemovesIt) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    UpdateHooks hooks;
    hooks.created = [sig](const std::string&) { raise(sig); };
    EXPECT_EXIT(
        {
          signal(sig, SIG_DFL);  // a test run in the background may have it ignored
          doUpdate(image_, "u", false, source_, hooks);
        },
        ::testing::KilledBySignal(sig), "")
        << strsignal(sig);
    EXPECT_EQ(DirEntries(dir_.path()), std::set<std::string>{"image"}) << strsignal(sig);
    EXPECT_EQ(ReadFile(image_), "old content");
  }
}

// Once the new file is renamed over the image, its old name may be another file's.
TEST_F(DoUpdateTest, NothingTouchesTheTemporaryNameAfterTheRename) {
  std::string tmpName;
  UpdateHooks hooks;
  hooks.renamed = [&](const std::string& name) {
    tmpName = name;
    dir_.WriteFile(name, "another file");
  };
  CapturedOutput out(1);
  auto r = doUpdate(image_, "u", false, source_, hooks);
  out.Take();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(*r);
  ASSERT_FALSE(tmpName.empty());
  EXPECT_EQ(ReadFile(tmpName), "another file");
  EXPECT_EQ(ReadFile(image_), remote_.content);
}

TEST(GetSHA1, KnownDigestsAndErrors) {
  TempDir dir;
  const std::string path = dir.WriteFile("f", "abc");
  EXPECT_EQ(*GetSHA1(path), "a9993e364706816aba3e25717850c26c9cd0d89d");
  dir.WriteFile("f", "");
  EXPECT_EQ(*GetSHA1(path), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  auto missing = GetSHA1(dir.path() + "/none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "open " + dir.path() + "/none: No such file or directory");
}

}  // namespace
}  // namespace zov
