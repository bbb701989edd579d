#include "zov/do_update.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "base/scope_guard.h"
#include "base/system_error.h"
#include "zov/process.h"
#include "zov/progress_display.h"
#include "zov/progress_multi_writer.h"
#include "zov/remove_on_signal.h"
#include "zov/report_progress.h"
#include "zov/sha1.h"
#include "zov/update_file.h"

namespace zov {

using base::SystemError;

namespace {

// Runs `f`, turning an exception (a thread that cannot be started, memory) into an error.
template <class F>
zsync::Status Guarded(F f) {
  try {
    return f();
  } catch (const std::exception& e) {
    return std::unexpected(zsync::Error::IOError(e.what()));
  } catch (...) {
    return std::unexpected(zsync::Error::IOError("unknown failure"));
  }
}

}  // namespace

zsync::Result<bool> doUpdate(const std::string& filePath, const std::string& url, bool useZSync,
                             UpdateSource& source) {
  if (access(filePath.c_str(), R_OK | W_OK) != 0) {
    return std::unexpected(
        zsync::Error::IOError("Need read/write access to update file. Try running with sudo."));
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
  base::ScopeGuard remove_tmp([&] { unlink(tmpName.c_str()); });
  base::ScopeGuard close_tmp([&] { tmpFile.reset(); });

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
  base::ScopeGuard join_reporter([&] {
    if (reporter.joinable()) reporter.join();
  });
  // The reporter ends only once the display is finished, on every way out.
  base::ScopeGuard finish_bar([&] { bar->Finish(); });
  zsync::Status transfer = Guarded([&]() -> zsync::Status {
    if (!interactive) reporter = std::thread(reportProgress, std::cref(*bar), total);
    progressMultiWriter writer(*bar, *tmpFile);
    return useZSync ? remote.Sync(filePath, writer)
                    : remote.Download(remote.RemoteFileUrl(), writer);
  });
  bar->Finish();
  if (!transfer) return std::unexpected(transfer.error());

  auto newSum = tmpFile->SHA1();
  if (!newSum) return std::unexpected(newSum.error());
  if (*newSum != remote.RemoteFileSHA1()) {
    return std::unexpected(zsync::Error::Corrupt("Checksum mismatch after update. Got: " + *newSum +
                                                 ", Expected: " + remote.RemoteFileSHA1()));
  }

  struct stat st {};
  if (stat(filePath.c_str(), &st) != 0) {
    return std::unexpected(SystemError("stat", filePath, errno));
  }
  // Owner and mode go on the new file before the rename, so the image never shows up with the
  // temporary mode and a failed mode change leaves the old image in place.
  if (auto s = tmpFile->SetOwnerAndMode(st.st_uid, st.st_gid, st.st_mode & 07777); !s) {
    return std::unexpected(s.error());
  }
  // On disk before it can take the image's place, so a power cut never leaves a torn image.
  if (auto s = tmpFile->Sync(); !s) return std::unexpected(s.error());
  if (auto s = tmpFile->CheckName(); !s) return std::unexpected(s.error());
  if (auto s = tmpFile->Close(); !s) return std::unexpected(s.error());
  int renameError = 0;
  const bool renamed = removeOnSignal.RenameAway([&] {
    if (rename(tmpName.c_str(), filePath.c_str()) == 0) return true;
    renameError = errno;
    return false;
  });
  if (!renamed)
    return std::unexpected(SystemError("rename", tmpName + " " + filePath, renameError));
  // The image is replaced; a directory that cannot be synced only makes that less durable.
  if (auto synced = SyncDirectory(DirectoryOf(filePath)); !synced) {
    PrintError("Warning: the update is in place, but its directory was not synced: " +
               synced.error().text());
  }
  return true;
}

}  // namespace zov
