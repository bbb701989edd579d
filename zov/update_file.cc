/*
 * Builds the new image in a file created next to the old one and then swaps it in.
 * TempFile::CreateNextTo opens a fresh file exclusively. Write and Seek then reach it only through
 * its descriptor, at a position kept in pos_, so content can land in any order. ReplaceImage
 * verifies the SHA-1, copies owner and mode, syncs, checks the name, closes, renames over the
 * image and syncs the directory, in that order.
 */
#include "zov/update_file.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <vector>

#include "base/system_error.h"
#include "zov/print.h"
#include "zov/remove_on_signal.h"
#include "zov/sha1.h"

namespace zov {

namespace {

// Lexical clean-up of a path: no doubled "/", no "." elements, ".." resolved where it can be.
std::string cleanPath(const std::string& path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string> parts;
  size_t start = 0;
  // The loop runs once past the last slash so the final element is read. A trailing or doubled
  // slash only yields an empty part, which is dropped.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part.empty() || part == ".") {
      // dropped
    } else if (part == "..") {
      // A ".." cancels the real element before it. At the root it is dropped, and in a relative
      // path it is kept, so "a/../../b" becomes "../b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
  return out.empty() ? "." : out;
}

}  // namespace

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  // Keeping the slash makes "/app" give "/" rather than an empty string. A bare name gives "",
  // which cleans to ".".
  return cleanPath(slash == std::string::npos ? "" : path.substr(0, slash + 1));
}

base::Result<std::unique_ptr<TempFile>> TempFile::CreateNextTo(const std::string& imagePath) {
  std::string dir = DirectoryOf(imagePath);
  if (dir != "/") dir += "/";
  std::random_device seed;
  std::mt19937 random(seed());
  std::string name;
  int err = 0;
  // A taken name fails with EEXIST and is retried with a new random number. Any other error stops
  // the loop at once and is reported with the last name tried.
  for (int attempt = 0; attempt < 10000; ++attempt) {
    name = dir + "zov-update-temp." + std::to_string(static_cast<uint32_t>(random()));
    // O_CLOEXEC keeps the descriptor out of child programs.
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return std::unique_ptr<TempFile>(new TempFile(fd, name));
    err = errno;
    if (err != EEXIST) break;
  }
  return std::unexpected(base::SystemError("open", name, err));
}

TempFile::~TempFile() {
  if (fd_ >= 0) close(fd_);
}

// pwrite at pos_ leaves the descriptor's own offset out of play. Short writes loop and EINTR is
// retried; on an error, count still reports the bytes already written.
base::IoCount TempFile::Write(std::span<const uint8_t> bytes) {
  base::IoCount result;
  while (result.count < static_cast<int64_t>(bytes.size())) {
    ssize_t n = pwrite(fd_, bytes.data() + result.count, bytes.size() - result.count, pos_);
    if (n < 0) {
      if (errno == EINTR) continue;
      result.status = std::unexpected(base::SystemError("write", name_, errno));
      return result;
    }
    result.count += n;
    pos_ += n;
  }
  return result;
}

// Start and current positions need no system call; only the end asks fstat for the size. Positions
// past the end are allowed, and a later write leaves a zero-filled gap.
base::Result<int64_t> TempFile::Seek(int64_t offset, int whence) {
  int64_t base = 0;
  switch (whence) {
    case base::kSeekStart:
      break;
    case base::kSeekCurrent:
      base = pos_;
      break;
    case base::kSeekEnd: {
      struct stat st {};
      if (fstat(fd_, &st) != 0) return std::unexpected(base::SystemError("seek", name_, errno));
      base = st.st_size;
      break;
    }
    default:
      return std::unexpected(base::SystemError("seek", name_, EINVAL));
  }
  if (base + offset < 0) return std::unexpected(base::SystemError("seek", name_, EINVAL));
  pos_ = base + offset;
  return pos_;
}

base::Result<std::string> TempFile::SHA1() const { return GetSHA1(fd_, name_); }

// An ownership change the process may not make is ignored, but a failed mode change is reported as
// an error.
base::Status TempFile::SetOwnerAndMode(uid_t uid, gid_t gid, mode_t mode) {
  (void)fchown(fd_, uid, gid);
  if (fchmod(fd_, mode) != 0) return std::unexpected(base::SystemError("chmod", name_, errno));
  return {};
}

base::Status TempFile::CheckName() const {
  // The name is checked with lstat, not stat, so a symbolic link placed at the name compares as a
  // different file instead of being followed to this one.
  struct stat opened {
  }, named{};
  if (fstat(fd_, &opened) != 0) return std::unexpected(base::SystemError("stat", name_, errno));
  if (lstat(name_.c_str(), &named) != 0)
    return std::unexpected(base::SystemError("stat", name_, errno));
  if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
    return std::unexpected(
        base::Error::IOError("rename " + name_ + ": replaced by another file during the update"));
  }
  return {};
}

base::Status TempFile::Sync() {
  if (fsync(fd_) != 0) return std::unexpected(base::SystemError("sync", name_, errno));
  return {};
}

base::Status TempFile::Close() {
  if (fd_ < 0) return std::unexpected(base::SystemError("close", name_, EBADF));
  int rc = close(fd_);
  // fd_ is cleared even when close fails, so neither the destructor nor a second Close closes that
  // number again.
  fd_ = -1;
  if (rc != 0) return std::unexpected(base::SystemError("close", name_, errno));
  return {};
}

base::Status SyncDirectory(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(base::SystemError("open", dir, errno));
  int rc = fsync(fd);
  int err = errno;
  close(fd);
  if (rc != 0) return std::unexpected(base::SystemError("sync", dir, err));
  return {};
}

base::Status ReplaceImage(TempFile& file, const std::string& imagePath,
                          const std::string& expectedSHA1, RemoveOnSignal& removeOnSignal) {
  auto newSum = file.SHA1();
  if (!newSum) return std::unexpected(newSum.error());
  if (*newSum != expectedSHA1) {
    return std::unexpected(base::Error::Corrupt("Checksum mismatch after update. Got: " + *newSum +
                                                ", Expected: " + expectedSHA1));
  }

  struct stat st {};
  // stat follows links, so owner and mode come from the file the image path leads to. The 07777
  // mask keeps only the permission and special bits.
  if (stat(imagePath.c_str(), &st) != 0) {
    return std::unexpected(base::SystemError("stat", imagePath, errno));
  }
  // Owner and mode go on the new file before the rename, so the image never shows up with the
  // temporary mode and a failed mode change leaves the old image in place.
  if (auto s = file.SetOwnerAndMode(st.st_uid, st.st_gid, st.st_mode & 07777); !s) return s;
  // On disk before it can take the image's place, so a power cut never leaves a torn image.
  if (auto s = file.Sync(); !s) return s;
  // This is the last check before the rename, so the rename moves the very file that was written
  // and verified.
  if (auto s = file.CheckName(); !s) return s;
  if (auto s = file.Close(); !s) return s;
  const std::string& tmpName = file.name();
  int renameError = 0;
  // errno is read inside the callback, right after rename, before any later call can change it.
  const bool renamed = removeOnSignal.RenameAway([&] {
    if (rename(tmpName.c_str(), imagePath.c_str()) == 0) return true;
    renameError = errno;
    return false;
  });
  if (!renamed) {
    return std::unexpected(base::SystemError("rename", tmpName + " " + imagePath, renameError));
  }
  // The image is replaced; a directory that cannot be synced only makes that less durable.
  if (auto synced = SyncDirectory(DirectoryOf(imagePath)); !synced) {
    PrintError("Warning: the update is in place, but its directory was not synced: " +
               synced.error().text());
  }
  return {};
}

}  // namespace zov
