// The update command end to end: the real launcher, images made with objcopy, and nginx on
// 127.0.0.1 serving the control file and the new image.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "testsupport/dir_entries.h"
#include "testsupport/free_port.h"
#include "testsupport/nginx.h"
#include "testsupport/random_bytes.h"
#include "testsupport/raw_http_server.h"
#include "testsupport/subprocess.h"
#include "zov/sha1.h"
#include "zov/tests/control_file.h"
#include "zov/tests/fixture_files.h"

namespace zov::testing {
namespace {

using testsupport::RandomString;
using testsupport::RunProgram;
using testsupport::RunResult;
using testsupport::SubprocessOptions;

// Splits launcher output into the reporter's progress lines and everything else.
struct Split {
  std::vector<std::string> progress;
  std::string rest;
};
Split SplitProgress(const std::string& out) {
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
    img_dir_ = dir_.path() + "/img";
    MakeDirs(srv_);
    MakeDirs(img_dir_);
    StartNginx({});
    old_payload_ = RandomString(300000, 1);
    new_payload_ = old_payload_;
    new_payload_.replace(100000, 5000, RandomString(7000, 2));  // a change in the middle
    image_ = img_dir_ + "/app.AppImage";
    MakeImage(image_, old_payload_);
    MakeImage(srv_ + "/app.new", new_payload_);
    new_content_ = ReadFile(srv_ + "/app.new");
    old_content_ = ReadFile(image_);
    Publish(*GetSHA1(srv_ + "/app.new"));
  }

  void StartNginx(testsupport::NginxOptions options) {
    nginx_.reset();
    auto n = testsupport::Nginx::Start(srv_, options);
    ASSERT_TRUE(n) << n.error();
    nginx_ = std::move(*n);
  }

  std::string ControlUrl() const { return nginx_->Url("/app.zsync"); }

  // An image: the stand-in program with update information and a payload of its own.
  void MakeImage(const std::string& path, const std::string& payload) {
    const std::string info = dir_.path() + "/upd_info", data = dir_.path() + "/payload";
    WriteFile(info, "zsync|" + ControlUrl() + std::string(16, '\0'));
    WriteFile(data, payload);
    RunResult r =
        RunProgram(OBJCOPY,
                   {"objcopy", "--add-section", ".upd_info=" + info, "--add-section",
                    ".payload=" + data, IMAGE_BINARY, path},
                   SubprocessOptions{.wholeEnv = true, .env = {{"PATH", "/usr/bin:/bin"}}});
    ASSERT_EQ(r.status, 0) << r.err;
    chmod(path.c_str(), 0755);
  }

  void Publish(const std::string& sha1) {
    WriteFile(srv_ + "/app.zsync", MakeControlFile(new_content_, nginx_->Url("/app.new"), sha1));
  }

  RunResult RunZov(const std::vector<std::string>& args,
                   std::map<std::string, std::string> extra_env = {}, uid_t uid = 0,
                   int stderr_fd = -1) {
    SubprocessOptions options{.wholeEnv = true,
                              .env = {{"PATH", "/usr/bin:/bin"}, {"APPRUN_RUNTIME", img_dir_}},
                              .cwd = img_dir_,
                              .stderrFd = stderr_fd,
                              .uid = uid};
    for (auto& [k, v] : extra_env) options.env[k] = v;
    std::vector<std::string> argv{"zov"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(ZOV_BINARY, argv, options);
  }

  // As RunZov, with every other option of the run given.
  RunResult RunZovWith(const std::vector<std::string>& args,
                       std::map<std::string, std::string> extra_env, SubprocessOptions options) {
    options.wholeEnv = true;
    options.env = {{"PATH", "/usr/bin:/bin"}, {"APPRUN_RUNTIME", img_dir_}};
    for (auto& [k, v] : extra_env) options.env[k] = v;
    if (options.cwd.empty()) options.cwd = img_dir_;
    std::vector<std::string> argv{"zov"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(ZOV_BINARY, argv, options);
  }

  // `zov --zov-update` on the image, all its standard streams on /dev/null.
  std::unique_ptr<testsupport::Subprocess> StartUpdateInBackground(
      std::vector<int> default_signals = {}) const {
    return std::make_unique<testsupport::Subprocess>(
        ZOV_BINARY, std::vector<std::string>{"zov", "--zov-update", "--zov-update-file=" + image_},
        SubprocessOptions{.wholeEnv = true,
                          .env = {{"PATH", "/usr/bin:/bin"}, {"APPRUN_RUNTIME", img_dir_}},
                          .cwd = img_dir_,
                          .stdoutFd = testsupport::kDiscard,
                          .stderrFd = testsupport::kDiscard,
                          .defaultSignals = std::move(default_signals)});
  }

  static SubprocessOptions With(unsigned uid, long nproc = -1, int stdout_fd = -1) {
    SubprocessOptions options;
    options.uid = uid;
    options.nproc = nproc;
    options.stdoutFd = stdout_fd;
    return options;
  }

  // Lets the user nobody reach the launcher and write the image and its directory.
  void OpenToNobody() {
    chmod(dir_.path().c_str(), 0755);
    chmod(img_dir_.c_str(), 0777);
    chmod(image_.c_str(), 0777);
  }

  std::set<std::string> ImageDirEntries() const { return testsupport::DirEntries(img_dir_); }

  std::string ImageLine(const std::string& content, const std::string& post,
                        const std::string& args) const {
    return "image size=" + std::to_string(content.size()) + " post-update=" + post + args + "\n";
  }

  TempDir dir_;
  std::string srv_, img_dir_, image_;
  std::string old_payload_, new_payload_, old_content_, new_content_;
  std::unique_ptr<testsupport::Nginx> nginx_;
};

TEST_F(UpdateTest, PlainDownloadReplacesTheImageAndRunsItsPostUpdate) {
  chmod(image_.c_str(), 0750);
  RunResult r = RunZov({"--zov-update", "--zov-update-file=" + image_});
  Split s = SplitProgress(r.out);
  EXPECT_EQ(s.rest, "UpdateURL:  " + ControlUrl() + "\nUpdateFile:  " + image_ +
                        "\nSuccessfully updated.\nRunning post-update: " +
                        ImageLine(new_content_, "1", " [" + image_ + "]") + "\n");
  ASSERT_FALSE(s.progress.empty());
  const std::string size = std::to_string(new_content_.size());
  EXPECT_EQ(s.progress.back(), "Updating...  100.00% done | " + size + "/" + size + " bytes\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(image_), new_content_);
  struct stat st {};
  stat(image_.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(ImageDirEntries(), std::set<std::string>{"app.AppImage"});
}

TEST_F(UpdateTest, ZsyncTransferFetchesOnlyMissingRanges) {
  RunResult r = RunZov({"--zov-update", "--zov-use-zsync"}, {{"APPIMAGE", image_}});
  EXPECT_EQ(SplitProgress(r.out).rest, "UpdateURL:  " + ControlUrl() + "\nUpdateFile:  " + image_ +
                                           "\nSuccessfully updated.\nRunning post-update: " +
                                           ImageLine(new_content_, "1", " [" + image_ + "]") +
                                           "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(image_), new_content_);
  bool ranged = false;
  for (const std::string& line : nginx_->AccessLog(2)) {
    EXPECT_EQ(line.find("GET /app.new \"-\""), std::string::npos) << "whole file fetched: " << line;
    ranged = ranged || line.find("/app.new \"bytes=") != std::string::npos;
  }
  EXPECT_TRUE(ranged);
}

TEST_F(UpdateTest, NoUpdateNeeded) {
  WriteFile(image_, new_content_, 0755);
  RunResult r = RunZov({"--zov-update", "--zov-update-file", image_});
  EXPECT_EQ(r.out,
            "UpdateURL:  " + ControlUrl() + "\nUpdateFile:  " + image_ + "\nNo update needed.\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(nginx_->AccessLog(1).size(), 1u);  // the control file only
}

TEST_F(UpdateTest, DigestDifferingInCaseIsRejected) {
  std::string upper = *GetSHA1(srv_ + "/app.new");
  for (char& c : upper) c = std::toupper(c);
  Publish(upper);
  RunResult r = RunZov({"--zov-update", "--zov-update-file=" + image_});
  EXPECT_EQ(SplitProgress(r.out).rest,
            "UpdateURL:  " + ControlUrl() + "\nUpdateFile:  " + image_ +
                "\nError during update:  Checksum mismatch after update. Got: " +
                *GetSHA1(srv_ + "/app.new") + ", Expected: " + upper + "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFile(image_), old_content_);
  EXPECT_EQ(ImageDirEntries(), std::set<std::string>{"app.AppImage"});
}

TEST_F(UpdateTest, MissingImageIsRefusedBeforeAnyFetch) {
  const std::string missing = img_dir_ + "/none";
  RunResult r =
      RunZov({"--zov-update", "--zov-update-file=" + missing, "--zov-update-url=" + ControlUrl()});
  EXPECT_EQ(r.out, "UpdateURL:  " + ControlUrl() + "\nUpdateFile:  " + missing +
                       "\nError during update:  Need read/write access to update file. Try "
                       "running with sudo.\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(nginx_->AccessLog().empty());
}

TEST_F(UpdateTest, ImageReadOnlyForTheRealUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the launcher as another user";
  chmod(dir_.path().c_str(), 0755);
  chmod(image_.c_str(), 0644);  // nobody may read it, not write it
  RunResult r =
      RunZov({"--zov-update", "--zov-update-file=" + image_, "--zov-update-url=" + ControlUrl()},
             {}, 65534);
  if (r.status == 127) GTEST_SKIP() << "the launcher is not reachable for another user";
  EXPECT_EQ(r.out, "UpdateURL:  " + ControlUrl() + "\nUpdateFile:  " + image_ +
                       "\nError during update:  Need read/write access to update file. Try "
                       "running with sudo.\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(nginx_->AccessLog().empty());
}

TEST_F(UpdateTest, OwnerThatCannotBeGivenAwayIsLeftToTheUpdatingUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the launcher as another user";
  chmod(dir_.path().c_str(), 0755);
  chmod(img_dir_.c_str(), 0777);
  chmod(image_.c_str(), 0777);  // root's image, writable by nobody
  RunResult r = RunZov({"--zov-update", "--zov-update-file=" + image_}, {}, 65534);
  if (r.status == 127) GTEST_SKIP() << "the launcher is not reachable for another user";
  EXPECT_EQ(r.status, 0) << r.out;
  struct stat st {};
  ASSERT_EQ(stat(image_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0777u);
  EXPECT_EQ(ReadFile(image_), new_content_);
}

TEST_F(UpdateTest, UnreachableControlFile) {
  testsupport::RefusingPort port;
  const std::string url = port.Url("/a");
  RunResult r = RunZov({"--zov-update", "--zov-update-file=" + image_, "--zov-update-url", url});
  const std::string head =
      "UpdateURL:  " + url + "\nUpdateFile:  " + image_ + "\nError during update:  ";
  EXPECT_EQ(r.out.substr(0, head.size()), head);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFile(image_), old_content_);
}

TEST_F(UpdateTest, FailedDownloadLeavesTheImageAndEndsProgressAtOneHundredPercent) {
  testsupport::RefusingPort port;
  const std::string dead = port.Url("/x");
  WriteFile(srv_ + "/app.zsync", MakeControlFile(new_content_, dead, *GetSHA1(srv_ + "/app.new")));
  RunResult r = RunZov({"--zov-update", "--zov-update-file=" + image_});
  Split s = SplitProgress(r.out);
  ASSERT_FALSE(s.progress.empty());
  EXPECT_EQ(s.progress.back(),
            "Updating...  100.00% done | 0/" + std::to_string(new_content_.size()) + " bytes\n");
  // The last progress line comes before the error.
  EXPECT_LT(r.out.rfind("Updating...  "), r.out.find("Error during update:  "));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFile(image_), old_content_);
  EXPECT_EQ(ImageDirEntries(), std::set<std::string>{"app.AppImage"});
}

TEST_F(UpdateTest, PathWithABlankIsRunLiterally) {
  const std::string spaced = img_dir_ + "/my app;true";
  ASSERT_EQ(rename(image_.c_str(), spaced.c_str()), 0);
  RunResult r = RunZov({"--zov-update", "--zov-update-file=" + spaced});
  EXPECT_EQ(SplitProgress(r.out).rest, "UpdateURL:  " + ControlUrl() + "\nUpdateFile:  " + spaced +
                                           "\nSuccessfully updated.\nRunning post-update: " +
                                           ImageLine(new_content_, "1", " [" + spaced + "]") +
                                           "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(spaced), new_content_);
}

TEST_F(UpdateTest, SymbolicLinkIsReplacedAndItsTargetKept) {
  const std::string link = img_dir_ + "/link";
  ASSERT_EQ(symlink(image_.c_str(), link.c_str()), 0);
  RunResult r = RunZov({"--zov-update", "--zov-update-file=" + link});
  EXPECT_EQ(r.status, 0) << r.out;
  struct stat st {};
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(ReadFile(link), new_content_);
  EXPECT_EQ(ReadFile(image_), old_content_);
}

TEST_F(UpdateTest, FailingPostUpdateRun) {
  RunResult r =
      RunZov({"--zov-update", "--zov-update-file=" + image_}, {{"IMAGE_POST_UPDATE_FAILS", "1"}});
  EXPECT_EQ(SplitProgress(r.out).rest, "UpdateURL:  " + ControlUrl() + "\nUpdateFile:  " + image_ +
                                           "\nSuccessfully updated.\nRunning post-update: " +
                                           ImageLine(new_content_, "1", " [" + image_ + "]") +
                                           "\nexit status 4\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFile(image_), new_content_);
}

TEST_F(UpdateTest, AutoUpdateStartsTheNewImage) {
  RunResult r = RunZov({"--zov-auto-update", "--zov-update-file=" + image_, "a", "b c"},
                       {{"ZOV_TARGET", "/bin/false"}});
  EXPECT_EQ(SplitProgress(r.out).rest,
            "UpdateURL:  " + ControlUrl() + "\nUpdateFile:  " + image_ +
                "\nSuccessfully updated.\nRunning post-update: " +
                ImageLine(new_content_, "1", " [" + image_ + "]") + "\n" +
                ImageLine(new_content_, "<unset>", " [" + image_ + "] [a] [b c]"));
  EXPECT_EQ(r.status, 0);
}

TEST_F(UpdateTest, FailedAutoUpdateStillStartsTheTarget) {
  RunResult r =
      RunZov({"--zov-target=" + image_, "x"}, {{"ZOV_AUTO_UPDATE", ""},
                                               {"APPIMAGE", image_},
                                               {"ZOV_UPDATE_URL", nginx_->Url("/missing.zsync")}});
  EXPECT_NE(r.out.find("Error during update:  "), std::string::npos) << r.out;
  const std::string tail = ImageLine(old_content_, "<unset>", " [" + image_ + "] [x]");
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(image_), old_content_);
}

TEST_F(UpdateTest, AutoUpdateWithoutImageOrAddress) {
  RunResult r = RunZov({"--zov-auto-update", "--zov-target=" + image_});
  const std::string head = "No AppImage file to update!\n";
  EXPECT_EQ(r.out.substr(0, head.size()), head) << r.out;
  EXPECT_NE(r.out.find("\nUpdateURL:  \nUpdateFile:  \nError during update:  Need read/write "
                       "access to update file. Try running with sudo.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.status, 0);  // the target ran
}

TEST_F(UpdateTest, UpdateWithoutImage) {
  RunResult r = RunZov({"--zov-update"});
  EXPECT_EQ(r.out, "No AppImage file to update!\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(UpdateTest, TerminalDrawsTheBarInsteadOfProgressLines) {
  int master = -1, slave = -1;
  winsize ws{};
  ws.ws_col = 100;
  ws.ws_row = 24;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  std::string bar;
  std::thread reader([&] {  // keeps the terminal drained while the launcher draws
    char buf[4096];
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0) bar.append(buf, n);
  });
  RunResult r =
      RunZov({"--zov-update", "--zov-update-file=" + image_}, {{"TERM", "xterm"}}, 0, slave);
  close(slave);  // the reader sees the end once the last holder of the terminal is gone
  reader.join();
  close(master);
  // The bar's line feed goes to standard output, before the next message.
  EXPECT_EQ(r.out, "UpdateURL:  " + ControlUrl() + "\nUpdateFile:  " + image_ +
                       "\n\nSuccessfully updated.\nRunning post-update: " +
                       ImageLine(new_content_, "1", " [" + image_ + "]") + "\n");
  // The last drawing is complete: the whole size done.
  char size[64];
  std::snprintf(size, sizeof size, "(%.1f kB/%.1f kB", new_content_.size() / 1000.0,
                new_content_.size() / 1000.0);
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
  old_payload_ = RandomString(6 << 20, 3);
  new_payload_ = RandomString(6 << 20, 4);
  MakeImage(image_, old_payload_);
  MakeImage(srv_ + "/app.new", new_payload_);
  new_content_ = ReadFile(srv_ + "/app.new");
  old_content_ = ReadFile(image_);
  const std::string old_sum = *GetSHA1(image_), new_sum = *GetSHA1(srv_ + "/app.new");
  StartNginx({.extraConfig = "limit_rate 12m;"});
  Publish(new_sum);

  std::mt19937 random(7);
  for (int round = 0; round < 5; ++round) {
    WriteFile(img_dir_ + "/fresh", old_content_, 0755);
    ASSERT_EQ(rename((img_dir_ + "/fresh").c_str(), image_.c_str()), 0);
    auto zov = StartUpdateInBackground();
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 700));
    zov->Kill();
    std::string sum = *GetSHA1(image_);
    EXPECT_TRUE(sum == old_sum || sum == new_sum) << "round " << round;
  }
}

// The new file's URL on a server that sends part of the body and then nothing more.
class StalledUpdateTest : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    const std::string size = std::to_string(new_content_.size());
    const std::string part = new_content_.substr(0, 5000);
    stalled_ = std::make_unique<testsupport::RawHttpServer>(
        [size, part](const std::string&) {
          return "HTTP/1.1 200 OK\r\nContent-Length: " + size + "\r\n\r\n" + part;
        },
        true);
    WriteFile(srv_ + "/app.zsync", MakeControlFile(new_content_, stalled_->Url("/app.new"),
                                                   *GetSHA1(srv_ + "/app.new")));
  }

  std::unique_ptr<testsupport::RawHttpServer> stalled_;
};

TEST_F(StalledUpdateTest, StalledTransferFailsAndTheTargetStarts) {
  RunResult r =
      RunZov({"--zov-auto-update", "--zov-update-file=" + image_, "--zov-target=" + image_},
             {{"ZSYNC_HTTP_STALL_TIMEOUT", "1"}});
  Split s = SplitProgress(r.out);
  EXPECT_EQ(s.rest, "UpdateURL:  " + ControlUrl() + "\nUpdateFile:  " + image_ +
                        "\nError during update:  GET \"" + stalled_->Url("/app.new") +
                        "\": no data received for 1 s\n" +
                        ImageLine(old_content_, "<unset>", " [" + image_ + "]"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ImageDirEntries(), std::set<std::string>{"app.AppImage"});
}

// A signal during the transfer removes the temporary file, and the launcher ends by it.
TEST_F(StalledUpdateTest, SignalDuringTheTransferRemovesTheTemporaryFile) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    // SIGINT at its default action, as a shell starts a command in the foreground.
    auto zov = StartUpdateInBackground({SIGINT});
    // Waits until the part of the body that the server sends is in the temporary file.
    bool written = false;
    for (int i = 0; i < 500 && !written; ++i) {
      for (const std::string& name : ImageDirEntries()) {
        struct stat st {};
        if (name.rfind("zov-update-temp.", 0) == 0 &&
            stat((img_dir_ + "/" + name).c_str(), &st) == 0 && st.st_size >= 5000) {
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
    EXPECT_EQ(ImageDirEntries(), std::set<std::string>{"app.AppImage"}) << strsignal(sig);
    EXPECT_EQ(ReadFile(image_), old_content_);
  }
}

TEST_F(UpdateTest, ClosedStandardOutputDoesNotEndTheUpdate) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  close(pipe_fds[0]);  // no reader: every write fails
  RunResult r =
      RunZovWith({"--zov-update", "--zov-update-file=" + image_}, {}, With(0, -1, pipe_fds[1]));
  close(pipe_fds[1]);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(image_), new_content_);
  EXPECT_EQ(ImageDirEntries(), std::set<std::string>{"app.AppImage"});
}

// The post-update run and the new image started after it get the launcher's descriptors only
// (those it was started with, as a plain start of the target shows them).
TEST_F(UpdateTest, NothingLeaksToThePostUpdateRunOrTheTarget) {
  RunResult plain = RunZov({"--zov-target=" + image_}, {{"IMAGE_LIST_FDS", "1"}});
  const size_t at = plain.out.find(" fds=");
  ASSERT_NE(at, std::string::npos) << plain.out;
  const std::string fds = plain.out.substr(at, plain.out.size() - 1 - at);
  RunResult r =
      RunZov({"--zov-auto-update", "--zov-update-file=" + image_}, {{"IMAGE_LIST_FDS", "1"}});
  EXPECT_EQ(SplitProgress(r.out).rest,
            "UpdateURL:  " + ControlUrl() + "\nUpdateFile:  " + image_ +
                "\nSuccessfully updated.\nRunning post-update: " +
                ImageLine(new_content_, "1", " [" + image_ + "]" + fds) + "\n" +
                ImageLine(new_content_, "<unset>", " [" + image_ + "]" + fds));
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
    return RunProgram("/usr/bin/unshare", argv,
                      SubprocessOptions{.wholeEnv = true,
                                        .env = {{"PATH", "/usr/bin:/bin"},
                                                {"APPRUN_RUNTIME", img_dir_},
                                                {"IMAGE_LIST_FDS", "1"}},
                                        .cwd = img_dir_});
  };
  RunResult plain = run({"--zov-target=" + image_});
  if (plain.status == 1 && plain.out.empty()) GTEST_SKIP() << "no mount namespace: " << plain.err;
  const size_t at = plain.out.find(" fds=");
  ASSERT_NE(at, std::string::npos) << plain.out << plain.err;
  const std::string fds = plain.out.substr(at, plain.out.size() - 1 - at);
  for (bool zsync : {false, true}) {
    WriteFile(image_, old_content_, 0755);
    std::vector<std::string> args{"--zov-auto-update", "--zov-update-file=" + image_};
    if (zsync) args.push_back("--zov-use-zsync");
    RunResult r = run(args);
    EXPECT_EQ(SplitProgress(r.out).rest,
              "UpdateURL:  " + ControlUrl() + "\nUpdateFile:  " + image_ +
                  "\nSuccessfully updated.\nRunning post-update: " +
                  ImageLine(new_content_, "1", " [" + image_ + "]" + fds) + "\n" +
                  ImageLine(new_content_, "<unset>", " [" + image_ + "]" + fds))
        << "zsync " << zsync;
    EXPECT_EQ(r.status, 0) << "zsync " << zsync;
  }
}

// The stall bound from the environment holds for the range requests of a zsync transfer as for
// every other request, and a bound written wrong is reported once for the whole update.
TEST_F(UpdateTest, StallInsideARangeEndsTheUpdateAfterTheShortenedBound) {
  const std::string content = new_content_;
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
  WriteFile(srv_ + "/app.zsync", MakeControlFile(new_content_, url, *GetSHA1(srv_ + "/app.new")));
  testsupport::Subprocess zov(ZOV_BINARY,
                              {"zov", "--zov-auto-update", "--zov-use-zsync",
                               "--zov-update-file=" + image_, "--zov-target=" + image_},
                              SubprocessOptions{.wholeEnv = true,
                                                .env = {{"PATH", "/usr/bin:/bin"},
                                                        {"APPRUN_RUNTIME", img_dir_},
                                                        {"ZSYNC_HTTP_STALL_TIMEOUT", "2"},
                                                        {"ZSYNC_HTTP_CONNECT_TIMEOUT", "10s"}},
                                                .cwd = img_dir_});
  // Far longer than the 2 s asked for, far shorter than the default bound of 60 s.
  ASSERT_TRUE(zov.Wait(std::chrono::seconds(40))) << "still running after 40 s: " << zov.out();
  EXPECT_EQ(SplitProgress(zov.out()).rest,
            "UpdateURL:  " + ControlUrl() + "\nUpdateFile:  " + image_ +
                "\nError during update:  GET \"" + url + "\": no data received for 2 s\n" +
                ImageLine(old_content_, "<unset>", " [" + image_ + "]"));
  EXPECT_EQ(zov.err(),
            "Warning: ZSYNC_HTTP_CONNECT_TIMEOUT=\"10s\" is not a whole number of seconds from 1 "
            "to 86400; the bound stays at 30 s\n");
  EXPECT_EQ(zov.ExitCode(), 0);
  EXPECT_FALSE(stalled.Requests().empty());
  EXPECT_EQ(ImageDirEntries(), std::set<std::string>{"app.AppImage"});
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
                                    .cwd = img_dir_,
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

    RunResult plain = RunZovWith({"--zov-target=" + image_}, env, options);
    EXPECT_EQ(plain.out, ImageLine(old_content_, "<unset>", " [" + image_ + "]" + signals))
        << p.name << ", no update";

    RunResult updated =
        RunZovWith({"--zov-auto-update", "--zov-update-file=" + image_}, env, options);
    EXPECT_EQ(SplitProgress(updated.out).rest,
              "UpdateURL:  " + ControlUrl() + "\nUpdateFile:  " + image_ +
                  "\nSuccessfully updated.\nRunning post-update: " +
                  ImageLine(new_content_, "1", " [" + image_ + "]" + signals) + "\n" +
                  ImageLine(new_content_, "<unset>", " [" + image_ + "]" + signals))
        << p.name << ", update";
    EXPECT_EQ(updated.status, 0) << p.name << ", update";
    WriteFile(image_, old_content_, 0755);
  }
}

TEST_F(UpdateTest, ImageDirectoryThatCannotBeReadIsAWarningOnly) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the launcher as another user";
  OpenToNobody();
  chmod(img_dir_.c_str(), 0333);  // written and searched, not read
  RunResult r = RunZovWith({"--zov-update", "--zov-update-file=" + image_}, {}, With(65534));
  chmod(img_dir_.c_str(), 0755);
  if (r.status == 127) GTEST_SKIP() << "the launcher is not reachable for another user";
  EXPECT_EQ(SplitProgress(r.out).rest, "UpdateURL:  " + ControlUrl() + "\nUpdateFile:  " + image_ +
                                           "\nSuccessfully updated.\nRunning post-update: " +
                                           ImageLine(new_content_, "1", " [" + image_ + "]") +
                                           "\n");
  EXPECT_EQ(r.err, "Warning: the update is in place, but its directory was not synced: open " +
                       img_dir_ + ": Permission denied\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(image_), new_content_);
}

// Under a process limit no thread can start: neither the reporter nor a search worker.
TEST_F(UpdateTest, ThreadsThatCannotStartFailTheUpdateCleanly) {
#if USER_MODE_EMULATION
  GTEST_SKIP() << "qemu starts threads of its own, so under a process limit of 0 it cannot run";
#endif
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the launcher as another user";
  OpenToNobody();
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
    RunResult r = RunZovWith(args, env, With(65534, 0));
    if (r.status == 127) GTEST_SKIP() << "the launcher is not reachable for another user";
    EXPECT_NE(r.out.find("\nError during update:  " + c.error + "\n"), std::string::npos)
        << c.name << ": " << r.out;
    const std::string tail = "started\n";
    ASSERT_GE(r.out.size(), tail.size()) << c.name;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << c.name << ": " << r.out;
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(ImageDirEntries(), std::set<std::string>{"app.AppImage"}) << c.name;
    EXPECT_EQ(ReadFile(image_), old_content_) << c.name;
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
    MakeDirs(img_dir_ + "/-d");
    const std::string image = img_dir_ + "/-d/app";
    std::string expected;
    if (c.elf) {
      MakeImage(image, old_payload_);
      new_content_ = ReadFile(srv_ + "/app.new");
      expected = ImageLine(new_content_, "1", " [./-d/app]");
    } else {
      WriteFile(image, Fill(script, "V", "1"), 0755);
      WriteFile(srv_ + "/app.new", Fill(script, "V", "2"));
      new_content_ = ReadFile(srv_ + "/app.new");
      expected = "script 2 post-update=1 [./-d/app]\n";
    }
    Publish(*GetSHA1(srv_ + "/app.new"));
    RunResult r =
        RunZov({"--zov-update", "--zov-update-file=-d/app", "--zov-update-url=" + ControlUrl()});
    EXPECT_EQ(SplitProgress(r.out).rest,
              "UpdateURL:  " + ControlUrl() +
                  "\nUpdateFile:  -d/app\nSuccessfully updated.\nRunning post-update: " + expected +
                  "\n")
        << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(ReadFile(image), new_content_) << c.name;
  }
}

TEST_F(UpdateTest, EmptyTermMeansProgressLines) {
  RunResult r = RunZov({"--zov-update", "--zov-update-file=" + image_}, {{"TERM", ""}});
  EXPECT_FALSE(SplitProgress(r.out).progress.empty()) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST_F(UpdateTest, AutoUpdateWithNothingToDoStartsTheTarget) {
  WriteFile(image_, new_content_, 0755);
  RunResult r =
      RunZov({"--zov-auto-update", "--zov-update-file=" + image_, "x"}, {{"ZOV_TARGET", image_}});
  EXPECT_EQ(r.out, "UpdateURL:  " + ControlUrl() + "\nUpdateFile:  " + image_ +
                       "\nNo update needed.\n" +
                       ImageLine(new_content_, "<unset>", " [" + image_ + "] [x]"));
  EXPECT_EQ(r.status, 0);
}

TEST_F(UpdateTest, TerminalBarIsFinishedBeforeTheError) {
  testsupport::RefusingPort port;
  const std::string dead = port.Url("/x");
  WriteFile(srv_ + "/app.zsync", MakeControlFile(new_content_, dead, *GetSHA1(srv_ + "/app.new")));
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::string bar;
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0) bar.append(buf, n);
  });
  RunResult r =
      RunZov({"--zov-update", "--zov-update-file=" + image_}, {{"TERM", "xterm"}}, 0, slave);
  close(slave);
  reader.join();
  close(master);
  const std::string head = "UpdateURL:  " + ControlUrl() + "\nUpdateFile:  " + image_ +
                           "\n\nError during update:  GET \"" + dead + "\": ";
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
  WriteFile(img_dir_ + "/zov-update.so", ReadFile(module), 0755);
  RunResult r = RunProgram(
      "/usr/bin/unshare",
      {"unshare", "--mount", "/bin/sh", "-c", "mount -t tmpfs none /proc && exec \"$0\" \"$@\"",
       ZOV_BINARY, "--zov-update", "--zov-update-file=" + image_},
      SubprocessOptions{.wholeEnv = true,
                        .env = {{"PATH", "/usr/bin:/bin"},
                                {"APPRUN_RUNTIME", img_dir_},
                                {"LD_LIBRARY_PATH", ":/nonexistent"}},
                        .cwd = img_dir_});
  if (r.status == 1 && r.out.empty()) GTEST_SKIP() << "no mount namespace here: " << r.err;
  EXPECT_EQ(r.out,
            "Error during update:  can't load zov-update.so: readlink /proc/self/exe: No such "
            "file or directory\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFile(image_), old_content_);
}

TEST_F(UpdateTest, MissingModuleIsAnUpdateFailure) {
  const std::string alone = dir_.path() + "/alone";
  MakeDirs(alone);
  WriteFile(alone + "/zov", ReadFile(ZOV_BINARY), 0755);
  for (bool autoUpdate : {false, true}) {
    RunResult r = RunProgram(
        alone + "/zov",
        {"zov", autoUpdate ? "--zov-auto-update" : "--zov-update", "--zov-update-file=" + image_,
         "--zov-target=/bin/echo", "started"},
        SubprocessOptions{.wholeEnv = true,
                          .env = {{"PATH", "/usr/bin:/bin"}, {"APPRUN_RUNTIME", img_dir_}},
                          .cwd = img_dir_});
    const std::string head = "Error during update:  can't load " + alone + "/zov-update.so: ";
    EXPECT_EQ(r.out.substr(0, head.size()), head) << r.out;
    EXPECT_NE(r.out.find("No such file or directory\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.ends_with("started\n"), autoUpdate) << r.out;
    EXPECT_EQ(r.status, autoUpdate ? 0 : 1);
  }
}

}  // namespace
}  // namespace zov::testing
