#include "zov/do_update.h"

#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "base/guarded.h"
#include "base/scope_guard.h"
#include "zov/progress_display.h"
#include "zov/progress_multi_writer.h"
#include "zov/remove_on_signal.h"
#include "zov/report_progress.h"
#include "zov/sha1.h"
#include "zov/update_file.h"

namespace zov {
namespace {

base::Result<bool> updateImage(const std::string& filePath, const std::string& url, bool useZSync,
                               UpdateSource& source, const UpdateHooks& hooks) {
  if (access(filePath.c_str(), R_OK | W_OK) != 0) {
    return std::unexpected(
        base::Error::IOError("Need read/write access to update file. Try running with sudo."));
  }
  auto zs = source.Open(url);
  if (!zs) return std::unexpected(zs.error());
  RemoteImage& remote = **zs;

  auto shaSum = GetSHA1(filePath);
  if (!shaSum) return std::unexpected(shaSum.error());
  if (*shaSum == remote.RemoteFileSHA1()) return false;

  // Declared first so that it is undone last: whatever happens, nothing stays at the temporary
  // name, not even when a signal ends the update, and after the rename nothing touches it.
  RemoveOnSignal removeOnSignal;
  std::unique_ptr<TempFile> tmpFile;
  {
    RemoveOnSignal::Held held;
    auto created = TempFile::CreateNextTo(filePath);
    if (!created) return std::unexpected(created.error());
    tmpFile = std::move(*created);
    if (hooks.created) hooks.created(tmpFile->name());
    removeOnSignal.Arm(tmpFile->name());
  }
  base::ScopeGuard removeTmp([&] { removeOnSignal.Remove(); });
  base::ScopeGuard closeTmp([&] { tmpFile.reset(); });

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
  base::ScopeGuard joinReporter([&] {
    if (reporter.joinable()) reporter.join();
  });
  // The reporter ends only once the display is finished, on every way out.
  base::ScopeGuard finishBar([&] { bar->Finish(); });
  if (!interactive) reporter = std::thread(reportProgress, std::cref(*bar), total);
  progressMultiWriter writer(*bar, *tmpFile);
  base::Status transfer =
      useZSync ? remote.Sync(filePath, writer) : remote.Download(remote.RemoteFileUrl(), writer);
  bar->Finish();
  if (!transfer) return std::unexpected(transfer.error());

  if (auto placed = ReplaceImage(*tmpFile, filePath, remote.RemoteFileSHA1(), removeOnSignal);
      !placed) {
    return std::unexpected(placed.error());
  }
  if (hooks.renamed) hooks.renamed(tmpFile->name());
  return true;
}

}  // namespace

base::Result<bool> doUpdate(const std::string& filePath, const std::string& url, bool useZSync,
                            UpdateSource& source, const UpdateHooks& hooks) {
  // An exception (a thread that cannot be started, memory) ends the update like any failure:
  // the scope guards above finish the progress and remove the temporary file on the way out.
  return base::Guarded([&] { return updateImage(filePath, url, useZSync, source, hooks); });
}

}  // namespace zov
