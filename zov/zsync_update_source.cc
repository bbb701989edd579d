/*
 * Adapts the zsync library to the RemoteImage and UpdateSource interfaces. Open creates a fresh
 * CurlClient, parses the control file at the URL with it, and hands the client and the parsed
 * ZSync to a ZSyncRemoteImage that owns both. The image answers size, URL and SHA-1 from the
 * parsed control file. It passes Sync to the library and Download to downloadFile with the remote
 * size as its limit.
 */
#include "zov/zsync_update_source.h"

#include <mutex>

#include "zov/download_file.h"
#include "zov/print.h"
#include "zsync/http/curl_client.h"
#include "zsync/zsync.h"

namespace zov {
namespace {

class ZSyncRemoteImage : public RemoteImage {
 public:
  ZSyncRemoteImage(std::unique_ptr<zsync::http::Client> client, zsync::ZSync zs)
      : client_(std::move(client)), zs_(std::move(zs)) {}

  std::string RemoteFileUrl() const override { return zs_.RemoteFileUrl; }
  int64_t RemoteFileSize() const override { return zs_.RemoteFileSize; }
  std::string RemoteFileSHA1() const override { return zs_.RemoteFileSHA1; }

  base::Status Sync(const std::string& seedPath, base::WriteSeeker& output) override {
    return zs_.Sync(seedPath, output);
  }
  base::Status Download(const std::string& url, base::WriteSeeker& file) override {
    // The remote size from the control file caps the plain download.
    return downloadFile(url, file, *client_, zs_.RemoteFileSize);
  }

 private:
  // Declared before zs_, so zs_ is destroyed first and the client outlives the ZSync that was
  // created with it.
  std::unique_ptr<zsync::http::Client> client_;
  zsync::ZSync zs_;
};

// The library reads the bounds of its clients once per process and prints nothing; their
// warnings are printed once as well.
void warnAboutBoundsOnce() {
  static std::once_flag once;
  // call_once runs the printing once per process even if Open is called from several threads.
  std::call_once(once, [] {
    for (const base::Error& warning : zsync::http::DefaultBoundsWarnings()) {
      PrintError("Warning: " + warning.text());
    }
  });
}

}  // namespace

base::Result<std::unique_ptr<RemoteImage>> ZSyncUpdateSource::Open(const std::string& url) {
  warnAboutBoundsOnce();
  // On a parse failure the client is destroyed on return; on success it moves into the image.
  auto client = std::make_unique<zsync::http::CurlClient>();
  auto zs = zsync::NewZSync(url, *client);
  if (!zs) return std::unexpected(zs.error());
  return std::make_unique<ZSyncRemoteImage>(std::move(client), std::move(*zs));
}

}  // namespace zov
