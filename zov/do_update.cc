#include "zov/do_update.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "zov/process.h"
#include "zov/progress_display.h"
#include "zov/progress_multi_writer.h"
#include "zov/remove_on_signal.h"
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

// Runs `f`, turning an exception (a thread that cannot be started, memory) into an error.
template <class F>
zsync::MaybeError Guarded(F f) {
  try {
    return f();
  } catch (const std::exception& e) {
    return zsync::Error(e.what());
  } catch (...) {
    return zsync::Error("unknown failure");
  }
}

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
  // Declared first so they run last: whatever happens, nothing stays at the temporary name
  // (after the rename there is nothing left there), not even when a signal ends the update.
  RemoveOnSignal removeOnSignal(tmpName);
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
  // The reporter ends only once the display is finished, on every way out.
  Defer finish_bar([&] { bar->Finish(); });
  zsync::MaybeError transfer = Guarded([&]() -> zsync::MaybeError {
    if (!interactive) reporter = std::thread(reportProgress, std::cref(*bar), total);
    progressMultiWriter writer(*bar, *tmpFile);
    return useZSync ? remote.Sync(filePath, writer)
                    : remote.Download(remote.RemoteFileUrl(), writer);
  });
  bar->Finish();
  if (transfer) return std::unexpected(*transfer);

  auto newSum = tmpFile->SHA1();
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
  // temporary mode and a failed mode change leaves the old image in place.
  if (auto e = tmpFile->SetOwnerAndMode(st.st_uid, st.st_gid, st.st_mode & 07777)) {
    return std::unexpected(*e);
  }
  // On disk before it can take the image's place, so a power cut never leaves a torn image.
  if (auto e = tmpFile->Sync()) return std::unexpected(*e);
  if (auto e = tmpFile->CheckName()) return std::unexpected(*e);
  if (auto e = tmpFile->Close()) return std::unexpected(*e);
  int renameError = 0;
  const bool renamed = removeOnSignal.RenameAway([&] {
    if (rename(tmpName.c_str(), filePath.c_str()) == 0) return true;
    renameError = errno;
    return false;
  });
  if (!renamed)
    return std::unexpected(SystemError("rename", tmpName + " " + filePath, renameError));
  // The image is replaced; a directory that cannot be synced only makes that less durable.
  if (auto e = SyncDirectory(DirectoryOf(filePath))) {
    PrintError("Warning: the update is in place, but its directory was not synced: " + e->text());
  }
  return true;
}

}  // namespace zov
