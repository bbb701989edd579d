#include "zsync/zsync.h"

#include "zsync/control/control.h"

namespace zsync {

namespace {

// Values beginning with "http" or "ftp" are taken as absolute; anything else is joined as plain
// text onto the control file's URL up to its last "/".
std::string resolveFileUrl(const std::string& zsyncFileUrl, const std::string& url) {
  if (url.starts_with("http") || url.starts_with("ftp")) return url;
  size_t slash = zsyncFileUrl.rfind('/');
  std::string base = slash == std::string::npos ? "" : zsyncFileUrl.substr(0, slash);
  return base + "/" + url;
}

}  // namespace

base::Result<ZSync> NewZSync(const std::string& zsyncFileUrl) {
  return NewZSync(zsyncFileUrl, http::DefaultClient());
}

base::Result<ZSync> NewZSync(const std::string& zsyncFileUrl, http::Client& client) {
  auto response = client.Get({zsyncFileUrl, {}});
  if (!response) return std::unexpected(response.error());
  base::Result<control::Control> control = control::ReadControl(**response);
  base::Status closed = (*response)->Close();
  if (!control) return std::unexpected(control.error());
  if (!closed) return std::unexpected(closed.error());

  // The search cannot work without a positive block size and a length of at least 0.
  if (control->BlockSize == 0 || control->BlockSize > static_cast<uint64_t>(INT64_MAX)) {
    return std::unexpected(base::Error::Corrupt("Invalid Blocksize in zsync control file: " +
                                                std::to_string(control->BlockSize)));
  }
  if (control->FileLength < 0) {
    return std::unexpected(base::Error::Corrupt("Invalid Length in zsync control file: " +
                                                std::to_string(control->FileLength)));
  }
  ZSync zs;
  zs.BlockSize = static_cast<int64_t>(control->BlockSize);
  zs.ChecksumsIndex = std::move(control->ChecksumIndex);
  zs.RemoteFileUrl = resolveFileUrl(zsyncFileUrl, control->URL);
  zs.RemoteFileSize = control->FileLength;
  zs.RemoteFileSHA1 = std::move(control->SHA1);
  return zs;
}

}  // namespace zsync
