// The update command end to end: the real launcher, images made with objcopy, and nginx on
// 127.0.0.1 serving the control file and the new image.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "testsupport/dir_entries.h"
#include "testsupport/free_port.h"
#include "testsupport/nginx.h"
#include "testsupport/pseudo_terminal.h"
#include "testsupport/random_bytes.h"
#include "testsupport/raw_http_server.h"
#include "testsupport/subprocess.h"
#include "testsupport/temp_dir.h"
#include "testsupport/unanswered_port.h"
#include "zov/sha1.h"
#include "zov/tests/fill.h"
#include "zsync/tests/control_maker.h"

namespace zov::tests {
namespace {

using testsupport::RandomString;
using testsupport::ReadFile;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::SubprocessOptions;
using testsupport::TempDir;

// Splits launcher output into the reporter's progress lines and everything else.
struct Split {
  std::vector<std::string> progress;
  std::string rest;
};
Split splitProgress(const std::string& out) {
  Split s;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    end = end == std::string::npos ? out.size() : end + 1;
    std::string line = out.substr(pos, end - pos);
    if (line.rfind("Updating...  ", 0) == 0) {
      s.progress.push_back(line);
    } else {
      s.rest += line;
    }
    pos = end;
  }
  return s;
}

class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    srv_ = dir_.path() + "/srv";
    imgDir_ = dir_.path() + "/img";
    std::filesystem::create_directories(srv_);
    std::filesystem::create_directories(imgDir_);
    startNginx({});
    oldPayload_ = RandomString(300000, 1);
    newPayload_ = oldPayload_;
    newPayload_.replace(100000, 5000, RandomString(7000, 2));  // a change in the middle
    image_ = imgDir_ + "/app.AppImage";
    makeImage(image_, oldPayload_);
    makeImage(srv_ + "/app.new", newPayload_);
    newContent_ = ReadFile(srv_ + "/app.new");
    oldContent_ = ReadFile(image_);
    publish(*GetSHA1(srv_ + "/app.new"));
  }

  void startNginx(testsupport::NginxOptions options) {
    nginx_.reset();
    auto n = testsupport::Nginx::Start(srv_, options);
    ASSERT_TRUE(n) << n.error();
    nginx_ = std::move(*n);
  }

  std::string controlUrl() const { return nginx_->Url("/app.zsync"); }

  // An image: the stand-in program with update information and a payload of its own.
  void makeImage(const std::string& path, const std::string& payload) {
    const std::string info =
        dir_.WriteFile("upd_info", "zsync|" + controlUrl() + std::string(16, '\0'));
    const std::string data = dir_.WriteFile("payload", payload);
    RunResult r =
        RunProgram(OBJCOPY,
                   {"objcopy", "--add-section", ".upd_info=" + info, "--add-section",
                    ".payload=" + data, IMAGE_BINARY, path},
                   SubprocessOptions{.wholeEnv = true, .env = {{"PATH", "/usr/bin:/bin"}}});
    ASSERT_EQ(r.status, 0) << r.err;
    chmod(path.c_str(), 0755);
  }

  // Serves the control file of the new content with the digest `sha1`, naming `url` (nginx's
  // new file unless given) as the place of that content.
  void publish(const std::string& sha1, std::string url = {}) {
    if (url.empty()) url = nginx_->Url("/app.new");
    dir_.WriteFile(srv_ + "/app.zsync",
                   zsync::tests::MakeControlFile(
                       std::vector<uint8_t>(newContent_.begin(), newContent_.end()),
                       {.url = url, .filename = "image", .mtime = "", .sha1 = sha1}));
  }

  // How the launcher is run here: PATH, APPRUN_RUNTIME and the working directory (unless
  // `options` names one) as usual, with `env` added, the rest as `options` has it.
  SubprocessOptions zovOptions(const std::map<std::string, std::string>& env = {},
                               SubprocessOptions options = {}) const {
    options.wholeEnv = true;
    options.env = {{"PATH", "/usr/bin:/bin"}, {"APPRUN_RUNTIME", imgDir_}};
    for (const auto& [k, v] : env) options.env[k] = v;
    if (options.cwd.empty()) options.cwd = imgDir_;
    return options;
  }

  RunResult runZov(const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env = {},
                   SubprocessOptions options = {}) const {
    std::vector<std::string> argv{"zov"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(ZOV_BINARY, argv, zovOptions(env, std::move(options)));
  }

  // `zov --zov-update` on the image, all its standard streams on /dev/null.
  std::unique_ptr<testsupport::Subprocess> startUpdateInBackground(
      std::vector<int> defaultSignals = {}) const {
    return std::make_unique<testsupport::Subprocess>(
        ZOV_BINARY, std::vector<std::string>{"zov", "--zov-update", "--zov-update-file=" + image_},
        zovOptions({}, {.stdoutFd = testsupport::kDiscard,
                        .stderrFd = testsupport::kDiscard,
                        .defaultSignals = std::move(defaultSignals)}));
  }

  // The launcher's first lines for an update of `file` from the control file at `url`.
  static std::string updateHeader(const std::string& url, const std::string& file) {
    return "UpdateURL:  " + url + "\nUpdateFile:  " + file + "\n";
  }
  // The same for the image and nginx's control file.
  std::string updateHeader() const { return updateHeader(controlUrl(), image_); }

  // What follows the header once `file` is replaced and the post-update run of the new image
  // printed its line, its arguments followed by `extra`.
  std::string updatedLines(const std::string& file, const std::string& extra = "") const {
    return "Successfully updated.\nRunning post-update: " +
           imageLine(newContent_, "1", " [" + file + "]" + extra) + "\n";
  }

  // Lets the user nobody reach the launcher and write the image and its directory.
  void openToNobody() {
    chmod(dir_.path().c_str(), 0755);
    chmod(imgDir_.c_str(), 0777);
    chmod(image_.c_str(), 0777);
  }

  std::set<std::string> imageDirEntries() const { return testsupport::DirEntries(imgDir_); }

  std::string imageLine(const std::string& content, const std::string& post,
                        const std::string& args) const {
    return "image size=" + std::to_string(content.size()) + " post-update=" + post + args + "\n";
  }

  TempDir dir_;
  std::string srv_, imgDir_, image_;
  std::string oldPayload_, newPayload_, oldContent_, newContent_;
  std::unique_ptr<testsupport::Nginx> nginx_;
};

TEST_F(UpdateTest, PlainDownloadReplacesTheImageAndRunsItsPostUpdate) {
  chmod(image_.c_str(), 0750);
  RunResult r = runZov({"--zov-update", "--zov-update-file=" + image_});
  Split s = splitProgress(r.out);
  EXPECT_EQ(s.rest, updateHeader() + updatedLines(image_));
  ASSERT_FALSE(s.progress.empty());
  const std::string size = std::to_string(newContent_.size());
  EXPECT_EQ(s.progress.back(), "Updating...  100.00% done | " + size + "/" + size + " bytes\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(image_), newContent_);
  struct stat st {};
  stat(image_.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(imageDirEntries(), std::set<std::string>{"app.AppImage"});
}

TEST_F(UpdateTest, ZsyncTransferFetchesOnlyMissingRanges) {
  RunResult r = runZov({"--zov-update", "--zov-use-zsync"}, {{"APPIMAGE", image_}});
  EXPECT_EQ(splitProgress(r.out).rest, updateHeader() + updatedLines(image_));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(image_), newContent_);
  bool ranged = false;
  for (const std::string& line : nginx_->AccessLog(2)) {
    EXPECT_EQ(line.find("GET /app.new \"-\""), std::string::npos) << "whole file fetched: " << line;
    ranged = ranged || line.find("/app.new \"bytes=") != std::string::npos;
  }
  EXPECT_TRUE(ranged);
}

TEST_F(UpdateTest, NoUpdateNeeded) {
  dir_.WriteFile(image_, newContent_, 0755);
  RunResult r = runZov({"--zov-update", "--zov-update-file", image_});
  EXPECT_EQ(r.out, updateHeader() + "No update needed.\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(nginx_->AccessLog(1).size(), 1u);  // the control file only
}

TEST_F(UpdateTest, DigestDifferingInCaseIsRejected) {
  std::string upper = *GetSHA1(srv_ + "/app.new");
  for (char& c : upper) c = std::toupper(c);
  publish(upper);
  RunResult r = runZov({"--zov-update", "--zov-update-file=" + image_});
  EXPECT_EQ(splitProgress(r.out).rest,
            updateHeader() + "Error during update:  Checksum mismatch after update. Got: " +
                *GetSHA1(srv_ + "/app.new") + ", Expected: " + upper + "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFile(image_), oldContent_);
  EXPECT_EQ(imageDirEntries(), std::set<std::string>{"app.AppImage"});
}

TEST_F(UpdateTest, MissingImageIsRefusedBeforeAnyFetch) {
  const std::string missing = imgDir_ + "/none";
  RunResult r =
      runZov({"--zov-update", "--zov-update-file=" + missing, "--zov-update-url=" + controlUrl()});
  EXPECT_EQ(r.out, updateHeader(controlUrl(), missing) +
                       "Error during update:  Need read/write access to update file. Try "
                       "running with sudo.\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(nginx_->AccessLog().empty());
}

TEST_F(UpdateTest, ImageReadOnlyForTheRealUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the launcher as another user";
  chmod(dir_.path().c_str(), 0755);
  chmod(image_.c_str(), 0644);  // nobody may read it, not write it
  RunResult r =
      runZov({"--zov-update", "--zov-update-file=" + image_, "--zov-update-url=" + controlUrl()},
             {}, {.uid = 65534});
  if (r.status == 127) GTEST_SKIP() << "the launcher is not reachable for another user";
  EXPECT_EQ(r.out, updateHeader() +
                       "Error during update:  Need read/write access to update file. Try "
                       "running with sudo.\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(nginx_->AccessLog().empty());
}

TEST_F(UpdateTest, OwnerThatCannotBeGivenAwayIsLeftToTheUpdatingUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the launcher as another user";
  chmod(dir_.path().c_str(), 0755);
  chmod(imgDir_.c_str(), 0777);
  chmod(image_.c_str(), 0777);  // root's image, writable by nobody
  RunResult r = runZov({"--zov-update", "--zov-update-file=" + image_}, {}, {.uid = 65534});
  if (r.status == 127) GTEST_SKIP() << "the launcher is not reachable for another user";
  EXPECT_EQ(r.status, 0) << r.out;
  struct stat st {};
  ASSERT_EQ(stat(image_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0777u);
  EXPECT_EQ(ReadFile(image_), newContent_);
}

TEST_F(UpdateTest, UnreachableControlFile) {
  testsupport::RefusingPort port;
  const std::string url = port.Url("/a");
  RunResult r = runZov({"--zov-update", "--zov-update-file=" + image_, "--zov-update-url", url});
  const std::string head = updateHeader(url, image_) + "Error during update:  ";
  EXPECT_EQ(r.out.substr(0, head.size()), head);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFile(image_), oldContent_);
}

TEST_F(UpdateTest, FailedDownloadLeavesTheImageAndEndsProgressAtOneHundredPercent) {
  testsupport::RefusingPort port;
  const std::string dead = port.Url("/x");
  publish(*GetSHA1(srv_ + "/app.new"), dead);
  RunResult r = runZov({"--zov-update", "--zov-update-file=" + image_});
  Split s = splitProgress(r.out);
  ASSERT_FALSE(s.progress.empty());
  EXPECT_EQ(s.progress.back(),
            "Updating...  100.00% done | 0/" + std::to_string(newContent_.size()) + " bytes\n");
  // The last progress line comes before the error.
  EXPECT_LT(r.out.rfind("Updating...  "), r.out.find("Error during update:  "));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFile(image_), oldContent_);
  EXPECT_EQ(imageDirEntries(), std::set<std::string>{"app.AppImage"});
}

// A body that goes on past the length that the control file announces (a server that never
// stops, or a small gzip answer that unpacks to far more) ends the update once it passes that
// length: nothing past it reaches the temporary file, and the image and its directory stay as
// they were.
TEST_F(UpdateTest, BodyLongerThanTheAnnouncedLengthEndsTheUpdate) {
  auto packing = testsupport::Nginx::Start(srv_, {.gzip = true});
  ASSERT_TRUE(packing) << packing.error();
  const std::string size = std::to_string(newContent_.size());
  struct Case {
    std::string name;
    testsupport::Nginx* server;
    std::string body;
  } cases[] = {
      {"one byte more", nginx_.get(), newContent_ + "x"},
      {"far more", nginx_.get(), newContent_ + RandomString(4 << 20, 6)},
      {"far more once unpacked", packing->get(), std::string(4 << 20, '\0')},
  };
  for (const Case& c : cases) {
    dir_.WriteFile(srv_ + "/long", c.body);
    publish(*GetSHA1(srv_ + "/app.new"), c.server->Url("/long"));
    RunResult r = runZov({"--zov-update", "--zov-update-file=" + image_});
    Split s = splitProgress(r.out);
    EXPECT_EQ(s.rest, updateHeader() + "Error during update:  the server sent more than the " +
                          size + " bytes that the control file announces\n")
        << c.name;
    // The bytes passed are the bytes written: the announced length and no more.
    ASSERT_FALSE(s.progress.empty()) << c.name;
    EXPECT_EQ(s.progress.back(), "Updating...  100.00% done | " + size + "/" + size + " bytes\n")
        << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(ReadFile(image_), oldContent_) << c.name;
    EXPECT_EQ(imageDirEntries(), std::set<std::string>{"app.AppImage"}) << c.name;
  }
  // The last body came packed, in fewer bytes than the length: only its unpacked size is over.
  std::istringstream line((*packing)->AccessLog(1).back());
  std::vector<std::string> fields{std::istream_iterator<std::string>(line), {}};
  ASSERT_GE(fields.size(), 3u);
  EXPECT_EQ(fields[fields.size() - 3], "\"gzip\"");
  EXPECT_LT(std::stoll(fields[fields.size() - 2]), static_cast<long long>(newContent_.size()));
}

TEST_F(UpdateTest, PathWithABlankIsRunLiterally) {
  const std::string spaced = imgDir_ + "/my app;true";
  ASSERT_EQ(rename(image_.c_str(), spaced.c_str()), 0);
  RunResult r = runZov({"--zov-update", "--zov-update-file=" + spaced});
  EXPECT_EQ(splitProgress(r.out).rest, updateHeader(controlUrl(), spaced) + updatedLines(spaced));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(spaced), newContent_);
}

TEST_F(UpdateTest, SymbolicLinkIsReplacedAndItsTargetKept) {
  const std::string link = imgDir_ + "/link";
  ASSERT_EQ(symlink(image_.c_str(), link.c_str()), 0);
  RunResult r = runZov({"--zov-update", "--zov-update-file=" + link});
  EXPECT_EQ(r.status, 0) << r.out;
  struct stat st {};
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(ReadFile(link), newContent_);
  EXPECT_EQ(ReadFile(image_), oldContent_);
}

TEST_F(UpdateTest, FailingPostUpdateRun) {
  RunResult r =
      runZov({"--zov-update", "--zov-update-file=" + image_}, {{"IMAGE_POST_UPDATE_FAILS", "1"}});
  EXPECT_EQ(splitProgress(r.out).rest, updateHeader() + updatedLines(image_) + "exit status 4\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFile(image_), newContent_);
}

TEST_F(UpdateTest, AutoUpdateStartsTheNewImage) {
  RunResult r = runZov({"--zov-auto-update", "--zov-update-file=" + image_, "a", "b c"},
                       {{"ZOV_TARGET", "/bin/false"}});
  EXPECT_EQ(splitProgress(r.out).rest,
            updateHeader() + updatedLines(image_) +
                imageLine(newContent_, "<unset>", " [" + image_ + "] [a] [b c]"));
  EXPECT_EQ(r.status, 0);
}

TEST_F(UpdateTest, FailedAutoUpdateStillStartsTheTarget) {
  RunResult r =
      runZov({"--zov-target=" + image_, "x"}, {{"ZOV_AUTO_UPDATE", ""},
                                               {"APPIMAGE", image_},
                                               {"ZOV_UPDATE_URL", nginx_->Url("/missing.zsync")}});
  EXPECT_NE(r.out.find("Error during update:  "), std::string::npos) << r.out;
  const std::string tail = imageLine(oldContent_, "<unset>", " [" + image_ + "] [x]");
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(image_), oldContent_);
}

TEST_F(UpdateTest, AutoUpdateWithoutImageOrAddress) {
  RunResult r = runZov({"--zov-auto-update", "--zov-target=" + image_});
  const std::string head = "No AppImage file to update!\n";
  EXPECT_EQ(r.out.substr(0, head.size()), head) << r.out;
  EXPECT_NE(r.out.find("\n" + updateHeader("", "") +
                       "Error during update:  Need read/write access to update file. Try running "
                       "with sudo.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.status, 0);  // the target ran
}

TEST_F(UpdateTest, UpdateWithoutImage) {
  RunResult r = runZov({"--zov-update"});
  EXPECT_EQ(r.out, "No AppImage file to update!\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(UpdateTest, TerminalDrawsTheBarInsteadOfProgressLines) {
  testsupport::PseudoTerminal terminal(100);
  RunResult r = runZov({"--zov-update", "--zov-update-file=" + image_}, {{"TERM", "xterm"}},
                       {.stderrFd = terminal.fd()});
  const std::string bar = terminal.Finish();
  // The bar's line feed goes to standard output, before the next message.
  EXPECT_EQ(r.out, updateHeader() + "\n" + updatedLines(image_));
  // The last drawing is complete: the whole size done.
  char size[64];
  std::snprintf(size, sizeof size, "(%.1f kB/%.1f kB", newContent_.size() / 1000.0,
                newContent_.size() / 1000.0);
  const size_t last = bar.rfind('\r');
  ASSERT_NE(last, std::string::npos) << bar;
  const std::string line = bar.substr(last);
  EXPECT_EQ(line.rfind("\rUpdating 100% |", 0), 0u) << line;
  EXPECT_NE(line.find(size), std::string::npos) << line;
  EXPECT_EQ(bar.find("Updating..."), std::string::npos);
  EXPECT_EQ(r.status, 0);
}

TEST_F(UpdateTest, KilledUpdateLeavesOldOrNewImage) {
  // A bigger image served slowly, so the kill lands during the transfer as well.
  oldPayload_ = RandomString(6 << 20, 3);
  newPayload_ = RandomString(6 << 20, 4);
  makeImage(image_, oldPayload_);
  makeImage(srv_ + "/app.new", newPayload_);
  newContent_ = ReadFile(srv_ + "/app.new");
  oldContent_ = ReadFile(image_);
  const std::string oldSum = *GetSHA1(image_), newSum = *GetSHA1(srv_ + "/app.new");
  startNginx({.extraConfig = "limit_rate 12m;"});
  publish(newSum);

  std::mt19937 random(7);
  for (int round = 0; round < 5; ++round) {
    dir_.WriteFile(imgDir_ + "/fresh", oldContent_, 0755);
    ASSERT_EQ(rename((imgDir_ + "/fresh").c_str(), image_.c_str()), 0);
    auto zov = startUpdateInBackground();
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 700));
    zov->Kill();
    std::string sum = *GetSHA1(image_);
    EXPECT_TRUE(sum == oldSum || sum == newSum) << "round " << round;
  }
}

// The new file's URL on a server that sends part of the body and then nothing more.
class StalledUpdateTest : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    const std::string size = std::to_string(newContent_.size());
    const std::string part = newContent_.substr(0, 5000);
    stalled_ = std::make_unique<testsupport::RawHttpServer>(
        [size, part](const std::string&) {
          return "HTTP/1.1 200 OK\r\nContent-Length: " + size + "\r\n\r\n" + part;
        },
        true);
    publish(*GetSHA1(srv_ + "/app.new"), stalled_->Url("/app.new"));
  }

  std::unique_ptr<testsupport::RawHttpServer> stalled_;
};

TEST_F(StalledUpdateTest, StalledTransferFailsAndTheTargetStarts) {
  RunResult r =
      runZov({"--zov-auto-update", "--zov-update-file=" + image_, "--zov-target=" + image_},
             {{"ZSYNC_HTTP_STALL_TIMEOUT", "1"}});
  Split s = splitProgress(r.out);
  EXPECT_EQ(s.rest, updateHeader() + "Error during update:  GET \"" + stalled_->Url("/app.new") +
                        "\": no data received for 1 s\n" +
                        imageLine(oldContent_, "<unset>", " [" + image_ + "]"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(imageDirEntries(), std::set<std::string>{"app.AppImage"});
}

// A signal during the transfer removes the temporary file, and the launcher ends by it.
TEST_F(StalledUpdateTest, SignalDuringTheTransferRemovesTheTemporaryFile) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    // SIGINT at its default action, as a shell starts a command in the foreground.
    auto zov = startUpdateInBackground({SIGINT});
    // Waits until the part of the body that the server sends is in the temporary file.
    bool written = false;
    for (int i = 0; i < 500 && !written; ++i) {
      for (const std::string& name : imageDirEntries()) {
        struct stat st {};
        if (name.rfind("zov-update-temp.", 0) == 0 &&
            stat((imgDir_ + "/" + name).c_str(), &st) == 0 && st.st_size >= 5000) {
          written = true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(written) << strsignal(sig);
    zov->Signal(sig);
    zov->Wait();
    const int status = zov->WaitStatus();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << strsignal(sig) << " " << status;
    EXPECT_EQ(imageDirEntries(), std::set<std::string>{"app.AppImage"}) << strsignal(sig);
    EXPECT_EQ(ReadFile(image_), oldContent_);
  }
}

TEST_F(UpdateTest, ClosedStandardOutputDoesNotEndTheUpdate) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  close(pipeFds[0]);  // no reader: every write fails
  RunResult r =
      runZov({"--zov-update", "--zov-update-file=" + image_}, {}, {.stdoutFd = pipeFds[1]});
  close(pipeFds[1]);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(image_), newContent_);
  EXPECT_EQ(imageDirEntries(), std::set<std::string>{"app.AppImage"});
}

// The post-update run and the new image started after it get the launcher's descriptors only
// (those it was started with, as a plain start of the target shows them).
TEST_F(UpdateTest, NothingLeaksToThePostUpdateRunOrTheTarget) {
  RunResult plain = runZov({"--zov-target=" + image_}, {{"IMAGE_LIST_FDS", "1"}});
  const size_t at = plain.out.find(" fds=");
  ASSERT_NE(at, std::string::npos) << plain.out;
  const std::string fds = plain.out.substr(at, plain.out.size() - 1 - at);
  RunResult r =
      runZov({"--zov-auto-update", "--zov-update-file=" + image_}, {{"IMAGE_LIST_FDS", "1"}});
  EXPECT_EQ(splitProgress(r.out).rest,
            updateHeader() + updatedLines(image_, fds) +
                imageLine(newContent_, "<unset>", " [" + image_ + "]" + fds));
  EXPECT_EQ(r.status, 0);
}

// The same with /proc/self/fd hidden from the launcher (its own path stays readable, so it can
// load its module), for a plain download and for a zsync transfer with its several clients:
// the update's HTTP descriptors are gone before any child starts, not marked after the fact.
TEST_F(UpdateTest, NothingLeaksToAChildWithoutProcFd) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  auto run = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv{"unshare",
                                  "--mount",
                                  "/bin/sh",
                                  "-c",
                                  "mount -t tmpfs none /proc/$$/fd && exec \"$0\" \"$@\"",
                                  ZOV_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram("/usr/bin/unshare", argv, zovOptions({{"IMAGE_LIST_FDS", "1"}}));
  };
  RunResult plain = run({"--zov-target=" + image_});
  if (plain.status == 1 && plain.out.empty()) GTEST_SKIP() << "no mount namespace: " << plain.err;
  const size_t at = plain.out.find(" fds=");
  ASSERT_NE(at, std::string::npos) << plain.out << plain.err;
  const std::string fds = plain.out.substr(at, plain.out.size() - 1 - at);
  for (bool zsync : {false, true}) {
    dir_.WriteFile(image_, oldContent_, 0755);
    std::vector<std::string> args{"--zov-auto-update", "--zov-update-file=" + image_};
    if (zsync) args.push_back("--zov-use-zsync");
    RunResult r = run(args);
    EXPECT_EQ(splitProgress(r.out).rest,
              updateHeader() + updatedLines(image_, fds) +
                  imageLine(newContent_, "<unset>", " [" + image_ + "]" + fds))
        << "zsync " << zsync;
    EXPECT_EQ(r.status, 0) << "zsync " << zsync;
  }
}

// The stall bound from the environment holds for the range requests of a zsync transfer as for
// every other request, and a bound written wrong is reported once for the whole update: by the
// launcher, while the library, which makes a client of its own for the ranges, prints nothing.
TEST_F(UpdateTest, StallInsideARangeEndsTheUpdateAfterTheShortenedBound) {
  const std::string content = newContent_;
  // Answers a range request with its head and part of its body, then sends nothing more.
  testsupport::RawHttpServer stalled(
      [content](const std::string& head) {
        long long first = 0, last = 0;
        const size_t at = head.find("Range: bytes=");
        if (at == std::string::npos ||
            std::sscanf(head.c_str() + at, "Range: bytes=%lld-%lld", &first, &last) != 2) {
          return std::string("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
        }
        const long long length = last - first + 1;
        return "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(length) +
               "\r\nContent-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) +
               "/" + std::to_string(content.size()) + "\r\n\r\n" +
               content.substr(first, std::min(length, 1000LL));
      },
      true);
  const std::string url = stalled.Url("/app.new");
  publish(*GetSHA1(srv_ + "/app.new"), url);
  testsupport::Subprocess zov(
      ZOV_BINARY,
      {"zov", "--zov-auto-update", "--zov-use-zsync", "--zov-update-file=" + image_,
       "--zov-target=" + image_},
      zovOptions({{"ZSYNC_HTTP_STALL_TIMEOUT", "2"}, {"ZSYNC_HTTP_CONNECT_TIMEOUT", "10s"}}));
  // Far longer than the 2 s asked for, far shorter than the default bound of 60 s.
  ASSERT_TRUE(zov.Wait(std::chrono::seconds(40))) << "still running after 40 s: " << zov.out();
  EXPECT_EQ(splitProgress(zov.out()).rest,
            updateHeader() + "Error during update:  GET \"" + url +
                "\": no data received for 2 s\n" +
                imageLine(oldContent_, "<unset>", " [" + image_ + "]"));
  EXPECT_EQ(zov.err(),
            "Warning: ZSYNC_HTTP_CONNECT_TIMEOUT=\"10s\" is not a whole number of seconds from 1 "
            "to 86400; the bound stays at 30 s\n");
  EXPECT_EQ(zov.ExitCode(), 0);
  EXPECT_FALSE(stalled.requests().empty());
  EXPECT_EQ(imageDirEntries(), std::set<std::string>{"app.AppImage"});
}

// The connect bound from the environment holds while a connection is being made, also when it
// is the longer one: the stall bound counts only once a connection is made.
TEST_F(UpdateTest, ConnectBoundAboveTheStallBoundHoldsWhileConnecting) {
  testsupport::UnansweredPort unanswered;
  const std::string url = unanswered.Url("/app.zsync");
  const auto start = std::chrono::steady_clock::now();
  RunResult r = runZov({"--zov-update", "--zov-update-file=" + image_, "--zov-update-url", url},
                       {{"ZSYNC_HTTP_CONNECT_TIMEOUT", "3"}, {"ZSYNC_HTTP_STALL_TIMEOUT", "1"}});
  const auto took = std::chrono::steady_clock::now() - start;
  const std::string head =
      updateHeader(url, image_) + "Error during update:  GET \"" + url + "\": ";
  EXPECT_EQ(r.out.substr(0, head.size()), head) << r.out;
  EXPECT_NE(r.out.find("Timeout was reached"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("no data received"), std::string::npos) << r.out;
  EXPECT_GE(took, std::chrono::milliseconds(2900));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFile(image_), oldContent_);
  EXPECT_EQ(imageDirEntries(), std::set<std::string>{"app.AppImage"});
}

// Whatever the update does with signals, the post-update run and the target start with the
// dispositions and the mask that the launcher was started with, as a direct start shows them.
TEST_F(UpdateTest, PostUpdateRunAndTargetStartWithTheLaunchersSignals) {
  struct Parent {
    std::string name;
    std::vector<int> ignored, atDefault, blocked;
  };
  const Parent parents[] = {
      {"SIGPIPE ignored", {SIGPIPE}, {}, {}},
      {"SIGPIPE at default", {}, {SIGPIPE}, {}},
      {"SIGPIPE, SIGINT and SIGHUP ignored, SIGTERM blocked",
       {SIGPIPE, SIGINT, SIGHUP},
       {},
       {SIGTERM}},
      // The kernel reaps the children of a process that ignores SIGCHLD by itself.
      {"SIGCHLD ignored", {SIGCHLD}, {}, {}},
      {"SIGCHLD at default", {}, {SIGCHLD}, {}},
      {"SIGCHLD and SIGPIPE ignored, SIGTERM blocked", {SIGCHLD, SIGPIPE}, {}, {SIGTERM}},
  };
  for (const Parent& p : parents) {
    const SubprocessOptions options{.wholeEnv = true,
                                    .env = {{"IMAGE_LIST_SIGNALS", "1"}},
                                    .cwd = imgDir_,
                                    .defaultSignals = p.atDefault,
                                    .ignoredSignals = p.ignored,
                                    .blockedSignals = p.blocked};
    const std::map<std::string, std::string> env{{"IMAGE_LIST_SIGNALS", "1"}};
    RunResult direct = RunProgram(image_, {image_}, options);
    const size_t at = direct.out.find(" ignored=");
    ASSERT_NE(at, std::string::npos) << p.name << ": " << direct.out;
    const std::string signals = direct.out.substr(at, direct.out.size() - 1 - at);
    const unsigned long long ignored = std::stoull(signals.substr(9, 16), nullptr, 16);
    for (int sig : p.ignored) EXPECT_EQ((ignored >> (sig - 1)) & 1, 1u) << p.name;
    for (int sig : p.atDefault) EXPECT_EQ((ignored >> (sig - 1)) & 1, 0u) << p.name;

    RunResult plain = runZov({"--zov-target=" + image_}, env, options);
    EXPECT_EQ(plain.out, imageLine(oldContent_, "<unset>", " [" + image_ + "]" + signals))
        << p.name << ", no update";

    RunResult updated = runZov({"--zov-auto-update", "--zov-update-file=" + image_}, env, options);
    EXPECT_EQ(splitProgress(updated.out).rest,
              updateHeader() + updatedLines(image_, signals) +
                  imageLine(newContent_, "<unset>", " [" + image_ + "]" + signals))
        << p.name << ", update";
    EXPECT_EQ(updated.status, 0) << p.name << ", update";
    dir_.WriteFile(image_, oldContent_, 0755);
  }
}

TEST_F(UpdateTest, ImageDirectoryThatCannotBeReadIsAWarningOnly) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the launcher as another user";
  openToNobody();
  chmod(imgDir_.c_str(), 0333);  // written and searched, not read
  RunResult r = runZov({"--zov-update", "--zov-update-file=" + image_}, {}, {.uid = 65534});
  chmod(imgDir_.c_str(), 0755);
  if (r.status == 127) GTEST_SKIP() << "the launcher is not reachable for another user";
  EXPECT_EQ(splitProgress(r.out).rest, updateHeader() + updatedLines(image_));
  EXPECT_EQ(r.err, "Warning: the update is in place, but its directory was not synced: open " +
                       imgDir_ + ": Permission denied\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(image_), newContent_);
}

// Under a process limit no thread can start: neither the reporter nor a search worker.
TEST_F(UpdateTest, ThreadsThatCannotStartFailTheUpdateCleanly) {
#if USER_MODE_EMULATION
  GTEST_SKIP() << "qemu starts threads of its own, so under a process limit of 0 it cannot run";
#endif
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the launcher as another user";
  openToNobody();
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::vector<std::string> extra;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"reporter", {}, {}, "Resource temporarily unavailable"},
           {"search",
            {{"TERM", "xterm"}},
            {"--zov-use-zsync"},
            "unable to start a search thread: Resource temporarily unavailable"},
       }) {
    std::map<std::string, std::string> env = c.env;
    env["ZOV_TARGET"] = "/bin/echo";
    env["ASAN_OPTIONS"] = "detect_leaks=0";  // the leak check needs a thread of its own
    std::vector<std::string> args{"--zov-auto-update", "--zov-update-file=" + image_, "started"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = runZov(args, env, {.uid = 65534, .nproc = 0});
    if (r.status == 127) GTEST_SKIP() << "the launcher is not reachable for another user";
    EXPECT_NE(r.out.find("\nError during update:  " + c.error + "\n"), std::string::npos)
        << c.name << ": " << r.out;
    const std::string tail = "started\n";
    ASSERT_GE(r.out.size(), tail.size()) << c.name;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << c.name << ": " << r.out;
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(imageDirEntries(), std::set<std::string>{"app.AppImage"}) << c.name;
    EXPECT_EQ(ReadFile(image_), oldContent_) << c.name;
  }
}

// A relative path that starts with "-" is the command itself, not options of a builtin, nor of
// the interpreter that runs a script image.
TEST_F(UpdateTest, PathStartingWithADashIsRunAsACommand) {
  const std::string script = "#!/bin/bash\necho \"script {V} post-update=$ZOV_POST_UPDATE [$0]\"\n";
  struct Case {
    std::string name;
    bool elf;
  };
  for (const Case& c : {Case{"ELF image", true}, Case{"script image", false}}) {
    std::filesystem::create_directories(imgDir_ + "/-d");
    const std::string image = imgDir_ + "/-d/app";
    std::string expected;
    if (c.elf) {
      makeImage(image, oldPayload_);
      newContent_ = ReadFile(srv_ + "/app.new");
      expected = imageLine(newContent_, "1", " [./-d/app]");
    } else {
      dir_.WriteFile(image, Fill(script, "V", "1"), 0755);
      dir_.WriteFile(srv_ + "/app.new", Fill(script, "V", "2"));
      newContent_ = ReadFile(srv_ + "/app.new");
      expected = "script 2 post-update=1 [./-d/app]\n";
    }
    publish(*GetSHA1(srv_ + "/app.new"));
    RunResult r =
        runZov({"--zov-update", "--zov-update-file=-d/app", "--zov-update-url=" + controlUrl()});
    EXPECT_EQ(splitProgress(r.out).rest,
              updateHeader(controlUrl(), "-d/app") +
                  "Successfully updated.\nRunning post-update: " + expected + "\n")
        << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(ReadFile(image), newContent_) << c.name;
  }
}

TEST_F(UpdateTest, EmptyTermMeansProgressLines) {
  RunResult r = runZov({"--zov-update", "--zov-update-file=" + image_}, {{"TERM", ""}});
  EXPECT_FALSE(splitProgress(r.out).progress.empty()) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST_F(UpdateTest, AutoUpdateWithNothingToDoStartsTheTarget) {
  dir_.WriteFile(image_, newContent_, 0755);
  RunResult r =
      runZov({"--zov-auto-update", "--zov-update-file=" + image_, "x"}, {{"ZOV_TARGET", image_}});
  EXPECT_EQ(r.out, updateHeader() + "No update needed.\n" +
                       imageLine(newContent_, "<unset>", " [" + image_ + "] [x]"));
  EXPECT_EQ(r.status, 0);
}

TEST_F(UpdateTest, TerminalBarIsFinishedBeforeTheError) {
  testsupport::RefusingPort port;
  const std::string dead = port.Url("/x");
  publish(*GetSHA1(srv_ + "/app.new"), dead);
  testsupport::PseudoTerminal terminal;
  RunResult r = runZov({"--zov-update", "--zov-update-file=" + image_}, {{"TERM", "xterm"}},
                       {.stderrFd = terminal.fd()});
  const std::string bar = terminal.Finish();
  const std::string head = updateHeader() + "\nError during update:  GET \"" + dead + "\": ";
  EXPECT_EQ(r.out.substr(0, head.size()), head) << r.out;
  const size_t last = bar.rfind('\r');
  ASSERT_NE(last, std::string::npos) << bar;
  EXPECT_EQ(bar.substr(last).rfind("\rUpdating 100% |", 0), 0u) << bar.substr(last);
  EXPECT_EQ(r.status, 1);
}

// The update module is never looked up through the library search path: with the launcher's
// own path unreadable (no /proc), a module in the working directory is not loaded.
TEST_F(UpdateTest, ModuleIsNotFoundThroughTheLibrarySearchPath) {
#if USER_MODE_EMULATION
  GTEST_SKIP() << "qemu answers readlink of /proc/self/exe itself, so hiding /proc changes nothing";
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer runtimes need /proc";
#endif
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  const std::string module =
      std::string(ZOV_BINARY).substr(0, std::string(ZOV_BINARY).rfind('/')) + "/zov-update.so";
  dir_.WriteFile(imgDir_ + "/zov-update.so", ReadFile(module), 0755);
  RunResult r = RunProgram(
      "/usr/bin/unshare",
      {"unshare", "--mount", "/bin/sh", "-c", "mount -t tmpfs none /proc && exec \"$0\" \"$@\"",
       ZOV_BINARY, "--zov-update", "--zov-update-file=" + image_},
      zovOptions({{"LD_LIBRARY_PATH", ":/nonexistent"}}));
  if (r.status == 1 && r.out.empty()) GTEST_SKIP() << "no mount namespace here: " << r.err;
  EXPECT_EQ(r.out,
            "Error during update:  can't load zov-update.so: readlink /proc/self/exe: No such "
            "file or directory\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFile(image_), oldContent_);
}

TEST_F(UpdateTest, MissingModuleIsAnUpdateFailure) {
  const std::string alone = dir_.path() + "/alone";
  dir_.WriteFile(alone + "/zov", ReadFile(ZOV_BINARY), 0755);
  for (bool autoUpdate : {false, true}) {
    RunResult r = RunProgram(alone + "/zov",
                             {"zov", autoUpdate ? "--zov-auto-update" : "--zov-update",
                              "--zov-update-file=" + image_, "--zov-target=/bin/echo", "started"},
                             zovOptions());
    const std::string head = "Error during update:  can't load " + alone + "/zov-update.so: ";
    EXPECT_EQ(r.out.substr(0, head.size()), head) << r.out;
    EXPECT_NE(r.out.find("No such file or directory\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.ends_with("started\n"), autoUpdate) << r.out;
    EXPECT_EQ(r.status, autoUpdate ? 0 : 1);
  }
}

}  // namespace
}  // namespace zov::tests
