#include "sdk/common/transport/curl_dispatcher.h"

#include <cerrno>
#include <vector>

#include "platform/ascii.h"
#include "platform/curl_handles.h"
#include "platform/gofmt/sprintf.h"
#include "platform/mutex.h"
#include "sdk/common/http/status_text.h"
#include "sdk/common/transport/proxy.h"
#include "sdk/common/transport/redirect.h"

namespace senlo::common::transport {
namespace {

// From libcurl's code, and the system's error where it says more: a peer that resets the
// connection during the TLS handshake is a reset, not a handshake failure.
TransportFailure Classify(CURLcode code, long os_errno) {
  if (os_errno == ECONNRESET || os_errno == EPIPE) return TransportFailure::kConnectionReset;
  if (os_errno == ECONNREFUSED) return TransportFailure::kConnectRefused;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return TransportFailure::kTimeout;
    case CURLE_COULDNT_CONNECT:
      return TransportFailure::kConnectRefused;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return TransportFailure::kDns;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return TransportFailure::kConnectionReset;
    case CURLE_SSL_CONNECT_ERROR:
      return TransportFailure::kTlsHandshake;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return TransportFailure::kTls;
    case CURLE_ABORTED_BY_CALLBACK:
      return TransportFailure::kCanceled;
    default:
      return TransportFailure::kOther;
  }
}

// "POST" -> "Post", as error messages name the operation.
std::string MethodWord(std::string_view method) {
  std::string out = platform::ToLower(method);
  if (!out.empty()) out[0] = method[0];
  return out;
}

// A transfer error in the form the HTTP stack words them: `Post "https://h/p": <reason>`.
std::unexpected<Error> Failed(const http::HttpRequest& request, std::string_view url, TransportFailure failure,
                              std::string_view reason) {
  return Fail(TransportError(failure, gofmt::Sprintf("%s %q: %s", MethodWord(request.method), url, reason)));
}

// Appends `line` to `list`; a line libcurl cannot allocate is left out.
void Append(platform::CurlHeaders& list, const std::string& line) {
  if (curl_slist* head = curl_slist_append(list.get(), line.c_str())) {
    (void)list.release();  // `head` is the same list, or a new one when `list` was empty.
    list.reset(head);
  }
}

bool ValidHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    const bool ok = std::isalnum(u) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool ValidHeaderValue(std::string_view value) {
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7f) return false;
  }
  return true;
}

// One exchange: what its options point at, and what the callbacks write into. Lives until the
// transfer is over.
struct Exchange {
  std::string url;
  platform::CurlHeaders headers;
  std::optional<std::string> proxy;
  char error_text[CURL_ERROR_SIZE] = {0};
  http::HttpResponse response;
  std::string body;
  size_t max_body = 0;
  bool too_large = false;
  std::stop_token cancel;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const size_t n = size * count;
  if (x->body.size() + n > x->max_body) {
    x->too_large = true;
    return 0;  // Aborts the transfer.
  }
  x->body.append(data, n);
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line (after 100 Continue or a proxy's CONNECT answer) starts a new response.
    x->response.header = http::HeaderMap();
    const size_t space = line.find(' ');
    x->response.proto = std::string(line.substr(0, space));
    x->response.status = space == std::string_view::npos ? std::string() : std::string(line.substr(space + 1));
    if (x->response.proto == "HTTP/2") x->response.proto = "HTTP/2.0";
    return n;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  x->response.header.Add(line.substr(0, colon), std::string(value));
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Exchange*>(user)->cancel.stop_requested() ? 1 : 0;
}

class CurlDispatcher final : public http::HTTPRequestDispatcher, public TlsReconfigurable {
 public:
  CurlDispatcher(const CurlDispatcherOptions& options, ProxyEnvironment proxies)
      : options_(options), proxies_(std::move(proxies)) {
    platform::EnsureCurlGlobalInit();
    share_.reset(curl_share_init());
    curl_share_setopt(share_.get(), CURLSHOPT_LOCKFUNC, &CurlDispatcher::Lock);
    curl_share_setopt(share_.get(), CURLSHOPT_UNLOCKFUNC, &CurlDispatcher::Unlock);
    curl_share_setopt(share_.get(), CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    // Connections and TLS sessions stay with their handle: libcurl's shared connection cache is
    // unsafe between handles used on different threads at once, and a shared session is freed
    // by one thread while another resumes from it. A pooled handle keeps its connection anyway.
    for (const std::string& rule : options_.connect_to) Append(connect_to_, rule);
  }

  ~CurlDispatcher() override {
    platform::MutexLock lock(pool_mu_);
    idle_.clear();  // Easy handles go before the share they use.
  }

  Result<http::HttpResponse> Do(http::HttpRequest& request) override;

  Result<std::shared_ptr<http::HTTPRequestDispatcher>> WithTls(const TLSConfig& tls) override {
    CurlDispatcherOptions options = options_;
    options.tls = tls;
    options.proxy = ProxyMode::kNone;
    return std::make_shared<CurlDispatcher>(options, proxies_);
  }

 private:
  // libcurl takes a lock in one callback and releases it in another, which the lock analysis
  // cannot follow across functions.
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) SENLO_NO_THREAD_SAFETY_ANALYSIS {
    static_cast<CurlDispatcher*>(user)->share_locks_[data % kLocks].Lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) SENLO_NO_THREAD_SAFETY_ANALYSIS {
    static_cast<CurlDispatcher*>(user)->share_locks_[data % kLocks].Unlock();
  }

  platform::CurlEasy Acquire() {
    {
      platform::MutexLock lock(pool_mu_);
      if (!idle_.empty()) {
        platform::CurlEasy easy = std::move(idle_.back());
        idle_.pop_back();
        return easy;
      }
    }
    return platform::CurlEasy(curl_easy_init());
  }

  void Release(platform::CurlEasy easy) {
    platform::MutexLock lock(pool_mu_);
    if (idle_.size() < static_cast<size_t>(kMaxIdleHandles)) idle_.push_back(std::move(easy));
  }

  // One exchange, no redirects followed; `timeout` 0 means none.
  Result<http::HttpResponse> Send(http::HttpRequest& request, std::chrono::milliseconds timeout);
  Result<platform::CurlHeaders> BuildHeaders(const http::HttpRequest& request) const;
  // Every option of one exchange; `x` must outlive the transfer.
  void SetOptions(CURL* h, const http::HttpRequest& request, std::chrono::milliseconds timeout, Exchange& x) const;
  void SetTls(CURL* easy) const;
  // The answer collected in `x`, or the error of the transfer that ended with `code`. A handle
  // whose transfer went well goes back to the pool.
  Result<http::HttpResponse> Answer(const http::HttpRequest& request, platform::CurlEasy easy, CURLcode code,
                                    Exchange& x);

  static constexpr size_t kLocks = 8;
  // Idle handles kept, each with the live connections of its own cache; the last one returned
  // is taken first, so its connection is the warmest.
  static constexpr long kMaxIdleHandles = 16;

  const CurlDispatcherOptions options_;
  const ProxyEnvironment proxies_;
  platform::Mutex share_locks_[kLocks];  // One per kind of shared data; libcurl takes them.
  platform::CurlShare share_;
  platform::CurlHeaders connect_to_;  // The connect_to rules as a list; null when none.
  platform::Mutex pool_mu_;           // Leaf lock.
  std::vector<platform::CurlEasy> idle_ SENLO_GUARDED_BY(pool_mu_);
};

Result<platform::CurlHeaders> CurlDispatcher::BuildHeaders(const http::HttpRequest& request) const {
  platform::CurlHeaders list;
  for (const http::HeaderMap::Entry& e : request.header.Entries()) {
    if (!ValidHeaderName(e.name)) {
      return Fail(TransportError(TransportFailure::kBadRequest,
                                 gofmt::Sprintf("net/http: invalid header field name %q", e.name)));
    }
    // libcurl writes Content-Length; Host comes from HostHeader below.
    if (platform::EqualFold(e.name, "Content-Length") || platform::EqualFold(e.name, "Host")) continue;
    for (const std::string& v : e.values) {
      if (!ValidHeaderValue(v)) {
        return Fail(TransportError(TransportFailure::kBadRequest,
                                   gofmt::Sprintf("net/http: invalid header field value for %q", e.name)));
      }
      Append(list, v.empty() ? e.name + ";" : e.name + ": " + v);
    }
  }
  // Always explicit: libcurl would drop a default port ("h:443" -> "h") from the host line
  // that was signed.
  Append(list, "Host: " + http::HostHeader(request));
  // Headers libcurl would otherwise add on its own.
  if (!request.header.Has("Content-Type")) Append(list, "Content-Type:");
  if (!request.header.Has("Accept")) Append(list, "Accept:");
  if (!request.header.Has("Expect")) Append(list, "Expect:");
  return list;
}

void CurlDispatcher::SetTls(CURL* easy) const {
  const TLSConfig& tls = options_.tls;
  curl_easy_setopt(easy, CURLOPT_SSLVERSION,
                   tls.min_version == TlsVersion::kTls13 ? CURL_SSLVERSION_TLSv1_3 : CURL_SSLVERSION_TLSv1_2);
  if (tls.root_ca_pem) {
    curl_blob roots{const_cast<char*>(tls.root_ca_pem->data()), tls.root_ca_pem->size(), CURL_BLOB_COPY};
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &roots);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);  // The given roots replace the system's.
  }
  if (tls.client_cert_pem && tls.client_key_pem) {
    curl_blob cert{const_cast<char*>(tls.client_cert_pem->data()), tls.client_cert_pem->size(), CURL_BLOB_COPY};
    curl_blob key{const_cast<char*>(tls.client_key_pem->data()), tls.client_key_pem->size(), CURL_BLOB_COPY};
    curl_easy_setopt(easy, CURLOPT_SSLCERT_BLOB, &cert);
    curl_easy_setopt(easy, CURLOPT_SSLCERTTYPE, "PEM");
    curl_easy_setopt(easy, CURLOPT_SSLKEY_BLOB, &key);
    curl_easy_setopt(easy, CURLOPT_SSLKEYTYPE, "PEM");
  }
  if (!tls.cipher_list.empty()) curl_easy_setopt(easy, CURLOPT_SSL_CIPHER_LIST, tls.cipher_list.c_str());
}

Result<http::HttpResponse> CurlDispatcher::Do(http::HttpRequest& request) {
  // The time limit covers the redirects too.
  const auto start = std::chrono::steady_clock::now();
  const auto remaining = [&] {
    if (options_.timeout.count() <= 0) return std::chrono::milliseconds(0);
    const auto left = options_.timeout -
                      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return std::max(left, std::chrono::milliseconds(1));
  };
  Result<http::HttpResponse> response = Send(request, remaining());
  std::optional<http::HttpRequest> hop;
  for (int redirects = 0; redirects < kMaxRedirects && response; ++redirects) {
    std::optional<http::HttpRequest> next = RedirectedRequest(hop ? *hop : request, *response);
    if (!next) break;
    hop = std::move(next);
    response = Send(*hop, remaining());
  }
  return response;
}

Result<http::HttpResponse> CurlDispatcher::Send(http::HttpRequest& request, std::chrono::milliseconds timeout) {
  Exchange x{.url = request.url.String(), .max_body = options_.max_response_bytes, .cancel = request.cancel};
  if (request.url.scheme != "http" && request.url.scheme != "https") {
    return Failed(request, x.url, TransportFailure::kBadRequest,
                  gofmt::Sprintf("unsupported protocol scheme %q", request.url.scheme));
  }
  if (request.url.host.empty())
    return Failed(request, x.url, TransportFailure::kBadRequest, "http: no Host in request URL");
  if (Result<void> ok = request.body.ReadIntoMemory(); !ok) {
    return Failed(request, x.url, TransportFailure::kOther, ok.error().Message());
  }
  Result<platform::CurlHeaders> headers = BuildHeaders(request);
  if (!headers) return Fail(std::move(headers.error()));
  x.headers = std::move(*headers);
  if (options_.proxy == ProxyMode::kFromEnvironment) x.proxy = proxies_.ProxyFor(request.url);

  platform::CurlEasy easy = Acquire();
  if (!easy) return Failed(request, x.url, TransportFailure::kOther, "can not create a transfer handle");
  curl_easy_reset(easy.get());
  SetOptions(easy.get(), request, timeout, x);
  const CURLcode code = curl_easy_perform(easy.get());
  return Answer(request, std::move(easy), code, x);
}

void CurlDispatcher::SetOptions(CURL* h, const http::HttpRequest& request, std::chrono::milliseconds timeout,
                                Exchange& x) const {
  curl_easy_setopt(h, CURLOPT_URL, x.url.c_str());
  curl_easy_setopt(h, CURLOPT_SHARE, share_.get());
  // Without NOSIGNAL, libcurl times out name lookups with SIGALRM, unsafe in a threaded process.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, x.error_text);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // Do follows them, keeping the signature at home.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  if (options_.tcp_keepalive.count() > 0) {
    const long seconds = std::max<long>(1, static_cast<long>(options_.tcp_keepalive.count() / 1000));
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, seconds);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, seconds);
  }
  curl_easy_setopt(h, CURLOPT_EXPECT_100_TIMEOUT_MS, static_cast<long>(options_.expect_continue_timeout.count()));
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(options_.idle_timeout.count()));
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, std::max<long>(1, options_.max_idle_connections / kMaxIdleHandles));
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION,
                   options_.http_version == HttpVersion::kHttp11Only ? CURL_HTTP_VERSION_1_1 : CURL_HTTP_VERSION_2TLS);
  curl_easy_setopt(h, CURLOPT_PROXY, x.proxy ? x.proxy->c_str() : "");  // "" also ignores libcurl's own env lookup.
  SetTls(h);
  if (connect_to_) curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to_.get());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, x.headers.get());

  const std::string_view body = request.body.Bytes();
  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method == "GET" && body.empty()) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &x);
}

Result<http::HttpResponse> CurlDispatcher::Answer(const http::HttpRequest& request, platform::CurlEasy easy,
                                                  CURLcode code, Exchange& x) {
  CURL* h = easy.get();
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  long os_errno = 0;
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_SHARE, nullptr);
  if (code != CURLE_OK) {
    // The handle may hold a broken connection; drop it rather than pool it.
    if (x.too_large) {
      return Failed(request, x.url, TransportFailure::kTooLarge,
                    gofmt::Sprintf("response body larger than %d bytes", options_.max_response_bytes));
    }
    if (code == CURLE_ABORTED_BY_CALLBACK)
      return Failed(request, x.url, TransportFailure::kCanceled, "context canceled");
    const std::string reason = x.error_text[0] != '\0' ? std::string(x.error_text) : curl_easy_strerror(code);
    return Failed(request, x.url, Classify(code, os_errno), reason);
  }
  Release(std::move(easy));
  http::HttpResponse response = std::move(x.response);
  response.status_code = static_cast<int>(status);
  if (response.status.find(' ') == std::string::npos) {
    response.status = std::to_string(status) + " " + std::string(http::StatusText(static_cast<int>(status)));
  }
  response.content_length = http::ParseContentLength(response.header.Get("Content-Length"));
  response.body = http::HttpBody::FromBytes(std::move(x.body));
  return response;
}

}  // namespace

std::unique_ptr<http::HTTPRequestDispatcher> NewCurlDispatcher(const CurlDispatcherOptions& options,
                                                               const platform::Env& env) {
  return std::make_unique<CurlDispatcher>(options, ProxyEnvironment::FromEnv(env));
}

}  // namespace senlo::common::transport
