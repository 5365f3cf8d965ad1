/*
 * Fetches and caches the raw metadata documents behind the instance and identity clients.
 * BaseClient::Get reads the configured file, serves cached bytes until expiry_, or refreshes by
 * trying the v2 path with an authorization header and then the v1 path without one. FetchAndDecode
 * turns the bytes into a fresh record. Client and IdentityClient each hold their own mutex across
 * that whole call, since BaseClient keeps unlocked state.
 */
#include "agent/kiv/instancemetadata/client.h"

#include <sys/stat.h>

#include <cerrno>

#include "agent/common/logger/logger.h"
#include "platform/errno_text.h"
#include "platform/file_read.h"
#include "platform/gofmt/sprintf.h"

namespace senlo::instancemetadata {
namespace {

// Produces "operation path: " followed by the errno's text.
std::string SystemError(std::string_view operation, std::string_view path, int error) {
  return gofmt::Sprintf("%s %s: %s", operation, path, platform::ErrnoText(error));
}

}  // namespace

// expiry_ starts at now, and an empty metadata_ forces the first fetch regardless.
BaseClient::BaseClient(std::string imds_endpoint, ClientSettings settings)
    : imds_endpoint_(std::move(imds_endpoint)), settings_(std::move(settings)), expiry_(settings_.clock->Monotonic()) {}

BaseClient::Fetched BaseClient::Get() {
  if (!settings_.metadata_file.empty()) return ReadFile();
  // A cache hit needs both non-empty bytes and an unexpired deadline, so an empty document from
  // the service is fetched again on every call.
  if (!metadata_.empty() && settings_.clock->Monotonic() < expiry_) return {metadata_, std::nullopt};
  Result<void> refreshed = Refresh();
  // On failure the last good bytes come back with the error, so callers can still decode stale
  // data.
  if (!refreshed) return {metadata_, std::move(refreshed.error())};
  return {metadata_, std::nullopt};
}

BaseClient::Fetched BaseClient::ReadFile() {
  const std::string& path = settings_.metadata_file;
  struct stat status {};
  // Checked first so a missing file gets its own log line; the error carries the errno's text.
  if (::stat(path.c_str(), &status) != 0) {
    Error error(SystemError("stat", path, errno));
    logger::Printf("metadata file doesn't exist, %v", path);
    return {metadata_, std::move(error)};
  }
  Result<std::string> bytes = platform::ReadRegularFile(path, kMaxDocumentBytes);
  if (!bytes) {
    logger::Printf("failed to read instance metadata from file %s", path);
    return {metadata_, std::move(bytes.error())};
  }
  // Only a successful read replaces metadata_; the file path never sets expiry_ because the file
  // is reread on every call.
  metadata_ = std::move(*bytes);
  return {metadata_, std::nullopt};
}

Result<void> BaseClient::Refresh() {
  // v1 is tried only when v2 fails, and then only v1's error is returned.
  if (Request("v2", /*authorize=*/true)) return {};
  return Request("v1", /*authorize=*/false);
}

Result<void> BaseClient::Request(std::string_view version, bool authorize) {
  const std::string url = gofmt::Sprintf("http://%s/vym/%s/%s", settings_.host, version, imds_endpoint_);
  Result<common::http::Url> parsed = common::http::ParseUrl(url);
  if (!parsed) {
    logger::Printf("failed to create request for %v", url);
    return Fail(std::move(parsed.error()));
  }
  common::http::HttpRequest request;
  request.url = std::move(*parsed);
  if (authorize) request.header.Set("Authorization", "Bearer Tarvin");
  Result<common::http::HttpResponse> response = settings_.dispatcher->Do(request);
  if (!response) {
    logger::Printf("failed to get response from %v, err: %v", url, response.error());
    return Fail(std::move(response.error()));
  }
  // Any non-200 status fails and keeps the old bytes and expiry, so the next Get tries again.
  if (response->status_code != 200) {
    std::string message = gofmt::Sprintf("failed to get metadata from %v , status %v", url, response->status);
    logger::Println(message);
    return Fail(std::move(message));
  }
  logger::Printf("fetched metadata from %v , status %v", url, response->status);
  if (Result<void> read = response->body.ReadIntoMemory(); !read) return Fail(std::move(read.error()));
  // The size is checked only after the whole body is in memory.
  if (response->body.Bytes().size() > kMaxDocumentBytes) {
    return Fail(gofmt::Sprintf("metadata document from %v larger than %d bytes", url, kMaxDocumentBytes));
  }
  metadata_.assign(response->body.Bytes());
  // The lifetime counts from the successful fetch on the monotonic clock, so wall-clock changes do
  // not shorten or extend it.
  expiry_ = settings_.clock->Monotonic() + kCacheLifetime;
  return {};
}

namespace {

// Get of both clients: fetch, then decode into a new record unless nothing was ever read. A
// document that decodes is the whole truth: a key the service stopped sending (the instance left
// its pool, a tag was removed) is empty, not carried over from an older document.
template <class Record>
Result<Record> FetchAndDecode(BaseClient& base) {
  BaseClient::Fetched fetched = base.Get();
  // Fails only when nothing was ever read; with stale bytes the fetch error is dropped and the old
  // document is decoded.
  if (fetched.error && fetched.bytes.empty()) return Fail(std::move(*fetched.error));
  Record record;
  if (Result<void> decoded = DecodeOver(fetched.bytes, record); !decoded) {
    logger::Println(decoded.error().Message());
    return Fail(std::move(decoded.error()));
  }
  return record;
}

}  // namespace

Client::Client(ClientSettings settings) : base_("instance/", std::move(settings)) {}

Result<InstanceMetadata> Client::Get() {
  // The lock spans the whole fetch, network request included, so concurrent Gets on one client
  // serialize.
  platform::MutexLock lock(mu_);
  return FetchAndDecode<InstanceMetadata>(base_);
}

IdentityClient::IdentityClient(ClientSettings settings) : base_("identity/", std::move(settings)) {}

Result<IdentityMetadata> IdentityClient::Get() {
  platform::MutexLock lock(mu_);
  return FetchAndDecode<IdentityMetadata>(base_);
}

std::unique_ptr<Client> NewClient(ClientSettings settings) { return std::make_unique<Client>(std::move(settings)); }

std::unique_ptr<IdentityClient> NewIdentityClient(ClientSettings settings) {
  return std::make_unique<IdentityClient>(std::move(settings));
}

}  // namespace senlo::instancemetadata
