#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/io.h"

namespace zov {

// The directory part of `path`, lexically cleaned; "." when there is none.
std::string DirectoryOf(const std::string& path);

// The new image while it is built: a file created exclusively, mode 0600, next to the image.
// From creation to the rename the file is reached only through its descriptor: its name is in a
// directory that others may be able to change. Writes go straight to the file at a position kept
// here (a transfer seeks before every chunk; this way the seek costs no system call). Closing is
// explicit; the destructor closes a file still open (without reporting) but never removes it.
class TempFile : public base::WriteSeeker {
 public:
  // Creates "zov-update-temp." plus a random number in the directory of `imagePath`.
  static base::Result<std::unique_ptr<TempFile>> CreateNextTo(const std::string& imagePath);
  ~TempFile() override;

  base::IoCount Write(std::span<const uint8_t> bytes) override;
  base::Result<int64_t> Seek(int64_t offset, int whence) override;

  // The SHA-1 of the whole content.
  base::Result<std::string> SHA1() const;
  // Gives the file `uid` and `gid` (ignored where the process may not give files away) and
  // `mode`.
  base::Status SetOwnerAndMode(uid_t uid, gid_t gid, mode_t mode);
  // Flushes the content to disk.
  base::Status Sync();
  // Fails unless the name still leads to this very file (not swapped for another or a link).
  base::Status CheckName() const;
  base::Status Close();

  const std::string& name() const { return name_; }

 private:
  TempFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  int fd_;
  std::string name_;
  int64_t pos_ = 0;
};

class RemoveOnSignal;

// The last step of an update: puts the complete new image `file` in the place of `imagePath`.
// Checks its SHA-1 against `expectedSHA1`, gives it the image's owner and mode, flushes it,
// closes it and renames it over the image (with `removeOnSignal`'s signals held back), then
// syncs the directory, where a failure is only a warning on standard error. On failure before
// the rename the image is untouched and the file stays where it is, for the caller to remove.
base::Status ReplaceImage(TempFile& file, const std::string& imagePath,
                          const std::string& expectedSHA1, RemoveOnSignal& removeOnSignal);

// Flushes the directory entry changes of `dir` to disk.
base::Status SyncDirectory(const std::string& dir);

}  // namespace zov
