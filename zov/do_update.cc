#include "zov/do_update.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "zov/progress_display.h"
#include "zov/progress_multi_writer.h"
#include "zov/report_progress.h"
#include "zov/sha1.h"
#include "zov/update_file.h"

namespace zov {
namespace {

zsync::Error SystemError(std::string_view op, const std::string& path, int err) {
  return zsync::Error(std::string(op) + " " + path + ": " + strerror(err));
}

// Runs an action when the scope ends.
template <class F>
class Defer {
 public:
  explicit Defer(F f) : f_(std::move(f)) {}
  ~Defer() { f_(); }
  Defer(const Defer&) = delete;
  Defer& operator=(const Defer&) = delete;

 private:
  F f_;
};

}  // namespace

zsync::Result<bool> doUpdate(const std::string& filePath, const std::string& url, bool useZSync,
                             UpdateSource& source) {
  if (access(filePath.c_str(), R_OK | W_OK) != 0) {
    return std::unexpected(
        zsync::Error("Need read/write access to update file. Try running with sudo."));
  }
  auto zs = source.Open(url);
  if (!zs) return std::unexpected(zs.error());
  RemoteImage& remote = **zs;

  auto shaSum = GetSHA1(filePath);
  if (!shaSum) return std::unexpected(shaSum.error());
  if (*shaSum == remote.RemoteFileSHA1()) return false;

  auto created = TempFile::CreateNextTo(filePath);
  if (!created) return std::unexpected(created.error());
  std::unique_ptr<TempFile> tmpFile = std::move(*created);
  const std::string tmpName = tmpFile->name();
  // Declared first so it runs last: whatever happens, nothing stays at the temporary name
  // (after the rename there is nothing left there).
  Defer remove_tmp([&] { unlink(tmpName.c_str()); });
  Defer close_tmp([&] { tmpFile.reset(); });

  const char* term = std::getenv("TERM");
  const bool interactive = term != nullptr && *term != '\0';
  const int64_t total = remote.RemoteFileSize();
  std::unique_ptr<ProgressDisplay> bar;
  std::thread reporter;
  if (interactive) {
    bar = std::make_unique<InteractiveBar>(total, "Updating");
  } else {
    bar = std::make_unique<ProgressDisplay>(total, "Updating");
  }
  // Runs before the close and the removal: the last progress line comes before anything else.
  Defer join_reporter([&] {
    if (reporter.joinable()) reporter.join();
  });
  if (!interactive) reporter = std::thread(reportProgress, std::cref(*bar), total);

  progressMultiWriter writer(*bar, *tmpFile);
  zsync::MaybeError transfer =
      useZSync ? remote.Sync(filePath, writer) : remote.Download(remote.RemoteFileUrl(), writer);
  bar->Finish();
  if (transfer) return std::unexpected(*transfer);

  // On disk before it can take the image's place, so a power cut never leaves a torn image.
  if (auto e = tmpFile->Sync()) return std::unexpected(*e);
  if (auto e = tmpFile->Close()) return std::unexpected(*e);

  auto newSum = GetSHA1(tmpName);
  if (!newSum) return std::unexpected(newSum.error());
  if (*newSum != remote.RemoteFileSHA1()) {
    return std::unexpected(zsync::Error("Checksum mismatch after update. Got: " + *newSum +
                                        ", Expected: " + remote.RemoteFileSHA1()));
  }

  struct stat st {};
  if (stat(filePath.c_str(), &st) != 0) {
    return std::unexpected(SystemError("stat", filePath, errno));
  }
  // Owner and mode go on the new file before the rename, so the image never shows up with the
  // temporary mode and a failed mode change leaves the old image in place. The owner change
  // fails without the privilege to give files away; the new file then stays ours.
  (void)chown(tmpName.c_str(), st.st_uid, st.st_gid);
  if (chmod(tmpName.c_str(), st.st_mode & 07777) != 0) {
    return std::unexpected(SystemError("chmod", tmpName, errno));
  }
  if (rename(tmpName.c_str(), filePath.c_str()) != 0) {
    return std::unexpected(SystemError("rename", tmpName + " " + filePath, errno));
  }
  if (auto e = SyncDirectory(DirectoryOf(filePath))) return std::unexpected(*e);
  return true;
}

}  // namespace zov
