#include "zsync/http/curl_client.h"

#include <curl/curl.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "zsync/http/quote.h"

namespace zsync::http {

namespace {

// Bytes of body held ahead of the reader before the transfer is paused.
constexpr size_t kMaxBuffered = 1 << 20;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool hasHeader(const Request& request, const char* name) {
  return std::any_of(request.headers.begin(), request.headers.end(),
                     [&](const auto& h) { return strcasecmp(h.first.c_str(), name) == 0; });
}

}  // namespace

struct CurlClient::Handles {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  Handles() : multi(curl_multi_init()), easy(curl_easy_init()) {}
  ~Handles() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

// One transfer in flight: the body is pulled by driving the multi handle from Read.
class CurlResponse : public Response {
 public:
  CurlResponse(CurlClient& client, std::unique_ptr<CurlClient::Handles> handles, std::string url)
      : client_(client), handles_(std::move(handles)), url_(std::move(url)) {}
  ~CurlResponse() override { Close(); }

  // Starts the transfer and waits for the head; the error wording is the client's own.
  base::Status Start(const Request& request, const CurlClient::Options& options) {
    CURL* easy = handles_->easy;
    curl_easy_reset(easy);
    for (const auto& [name, value] : request.headers) {
      headerList_ = curl_slist_append(headerList_, (name + ": " + value).c_str());
    }
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList_);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "zov-zsync/1.0");
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer_);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &CurlResponse::onOpenSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(easy, CURLOPT_RESOLVER_START_FUNCTION, &CurlResponse::onResolverStart);
    curl_easy_setopt(easy, CURLOPT_RESOLVER_START_DATA, this);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT,
                     static_cast<long>(options.connectTimeout.count()));
    stallTimeout_ = options.stallTimeout;
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlResponse::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlResponse::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &CurlResponse::onConnected);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
    if (!options.caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, options.caFile.c_str());
    // Transparent gzip only where the caller did not ask for an encoding or a byte range.
    if (!hasHeader(request, "Range") && !hasHeader(request, "Accept-Encoding")) {
      curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip");
    }
    if (curl_multi_add_handle(handles_->multi, easy) != CURLM_OK) {
      return std::unexpected(
          base::Error::IOError("GET " + Quote(url_) + ": cannot start the transfer"));
    }
    added_ = true;
    while (!headComplete_ && !bodyStarted_ && !done_) {
      if (auto e = step(); !e) return e;
    }
    // A failure after the head belongs to the body and shows when it is read.
    if (done_ && result_ != CURLE_OK && !headComplete_ && !bodyStarted_)
      return std::unexpected(transferError());
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status_);
    return {};
  }

  long Status() const override { return status_; }

  std::optional<std::string> Header(std::string_view name) const override {
    if (!added_) return {};
    struct curl_header* h = nullptr;
    std::string key(name);
    if (curl_easy_header(handles_->easy, key.c_str(), 0, CURLH_HEADER, -1, &h) != CURLHE_OK) {
      return {};
    }
    return std::string(h->value);
  }

  base::IoCount Read(std::span<uint8_t> buffer) override {
    if (buffer.empty()) return {};
    while (pos_ == buffered_.size() && !done_ && added_) {
      if (auto e = step(); !e) return {0, e};
    }
    if (pos_ < buffered_.size()) {
      size_t n = std::min(buffer.size(), buffered_.size() - pos_);
      std::memcpy(buffer.data(), buffered_.data() + pos_, n);
      pos_ += n;
      if (pos_ == buffered_.size()) {
        buffered_.clear();
        pos_ = 0;
      }
      return {static_cast<int64_t>(n), {}};
    }
    if (done_ && result_ != CURLE_OK) return {0, transferError()};
    return {0, base::Error::EndOfData()};
  }

  base::Status Close() override {
    if (!handles_) return {};
    if (added_) curl_multi_remove_handle(handles_->multi, handles_->easy);
    added_ = false;
    curl_slist_free_all(headerList_);
    headerList_ = nullptr;
    // An unfinished transfer leaves its connection closed by curl; the handles stay usable.
    client_.putHandles(std::move(handles_));
    buffered_.clear();
    pos_ = 0;
    return {};
  }

 private:
  static size_t onBody(char* data, size_t size, size_t count, void* self) {
    auto* r = static_cast<CurlResponse*>(self);
    r->bodyStarted_ = true;
    r->received_ += size * count;
    if (r->buffered_.size() - r->pos_ >= kMaxBuffered) {
      r->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    r->buffered_.append(data, size * count);
    return size * count;
  }

  // Marks the end of the final response's head: not an interim 1xx, not a redirect followed.
  static size_t onHeader(char* data, size_t size, size_t count, void* self) {
    auto* r = static_cast<CurlResponse*>(self);
    r->received_ += size * count;
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      r->sawLocation_ = false;
    } else if (line.size() > 9 && strncasecmp(line.data(), "location:", 9) == 0) {
      r->sawLocation_ = true;
    } else if (line == "\r\n" || line == "\n") {
      long code = 0;
      curl_easy_getinfo(r->handles_->easy, CURLINFO_RESPONSE_CODE, &code);
      bool followed = r->sawLocation_ &&
                      (code == 301 || code == 302 || code == 303 || code == 307 || code == 308);
      if (code >= 200 && !followed) r->headComplete_ = true;
    }
    return size * count;
  }

  // Whether the transfer is connecting is told by curl's own calls, however the connection was
  // started (the request, a redirect followed, a retry after a reused connection died): a name
  // look-up or a socket opened starts a connection, and the call made once a connection is made
  // or reused, before the request is sent, ends it.
  static int onResolverStart(void*, void*, void* self) {
    static_cast<CurlResponse*>(self)->connecting_ = true;
    return 0;
  }

  // Every socket of a connection is made close-on-exec at once, so a program started while it is
  // kept for reuse does not inherit it.
  static curl_socket_t onOpenSocket(void* self, curlsocktype, curl_sockaddr* address) {
    static_cast<CurlResponse*>(self)->connecting_ = true;
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  }

  static int onConnected(void* self, char*, char*, int, int) {
    static_cast<CurlResponse*>(self)->connecting_ = false;
    return CURL_PREREQFUNC_OK;
  }

  // Moves the transfer on once: resumes a paused body, or waits for the socket and performs.
  // Only the time spent here waiting counts towards a stall: a reader that takes its time
  // never makes the server look stalled. Nor does the time spent connecting, which curl's
  // connect bound covers.
  base::Status step() {
    if (paused_) {
      paused_ = false;
      curl_easy_pause(handles_->easy, CURLPAUSE_CONT);
    } else {
      int running = 0;
      const size_t receivedBefore = received_;
      // Time waited while connecting counts for nothing, also when the connection was made in
      // this perform.
      const bool wasConnecting = connecting_;
      CURLMcode mc = curl_multi_perform(handles_->multi, &running);
      const bool progressed = received_ != receivedBefore || paused_;
      if (progressed || wasConnecting || connecting_) stalledFor_ = {};
      if (mc == CURLM_OK && running > 0 && !progressed) {
        // Compared in floating point: a bound of any size in nanoseconds would overflow.
        if (!connecting_ && stalledFor_ >= std::chrono::duration<double>(stallTimeout_)) {
          return std::unexpected(
              base::Error::IOError("GET " + Quote(url_) + ": no data received for " +
                                   std::to_string(stallTimeout_.count()) + " s"));
        }
        const auto start = std::chrono::steady_clock::now();
        mc = curl_multi_poll(handles_->multi, nullptr, 0, 1000, nullptr);
        stalledFor_ += std::chrono::steady_clock::now() - start;
      }
      if (mc != CURLM_OK) {
        return std::unexpected(
            base::Error::IOError("GET " + Quote(url_) + ": " + curl_multi_strerror(mc)));
      }
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(handles_->multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == handles_->easy) {
        done_ = true;
        result_ = msg->data.result;
      }
    }
    return {};
  }

  base::Error transferError() const {
    std::string text = "GET " + Quote(url_) + ": " + curl_easy_strerror(result_);
    if (errorBuffer_[0] != '\0') text += ": " + std::string(errorBuffer_);
    return base::Error::IOError(text);
  }

  CurlClient& client_;
  std::unique_ptr<CurlClient::Handles> handles_;
  std::string url_;
  curl_slist* headerList_ = nullptr;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
  bool added_ = false;
  bool bodyStarted_ = false;
  bool headComplete_ = false;
  bool sawLocation_ = false;
  bool paused_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  size_t received_ = 0;     // bytes of heads and body so far
  bool connecting_ = true;  // from the start, or a connection started, until one is made
  std::chrono::seconds stallTimeout_{60};
  std::chrono::steady_clock::duration stalledFor_{};  // waited without data since the last
  long status_ = 0;
  std::string buffered_;
  size_t pos_ = 0;
};

CurlClient::CurlClient() : CurlClient(Options{}) {}

CurlClient::CurlClient(Options options) : options_(std::move(options)) { globalInit(); }

CurlClient::~CurlClient() = default;

std::unique_ptr<CurlClient::Handles> CurlClient::takeHandles() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      auto h = std::move(idle_.back());
      idle_.pop_back();
      return h;
    }
  }
  return std::make_unique<Handles>();
}

void CurlClient::putHandles(std::unique_ptr<Handles> handles) {
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(handles));
}

base::Result<std::unique_ptr<Response>> CurlClient::Get(const Request& request) {
  auto handles = takeHandles();
  if (!handles->multi || !handles->easy) {
    return std::unexpected(
        base::Error::IOError("GET " + Quote(request.url) + ": cannot create a transfer"));
  }
  auto response = std::make_unique<CurlResponse>(*this, std::move(handles), request.url);
  if (auto e = response->Start(request, options_); !e) return std::unexpected(e.error());
  return response;
}

Client& DefaultClient() {
  static CurlClient client;
  return client;
}

base::Status ParseURL(const std::string& url) {
  globalInit();
  CURLU* u = curl_url();
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  curl_url_cleanup(u);
  if (rc != CURLUE_OK)
    return std::unexpected(
        base::Error::InvalidArgument("parse " + Quote(url) + ": " + curl_url_strerror(rc)));
  return {};
}

}  // namespace zsync::http
