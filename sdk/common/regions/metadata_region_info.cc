/*
 * Fetches the region document from the metadata service with one GET through an injected
 * dispatcher and returns the response body as text. Transport failures, body-reading failures and
 * non-200 answers each get their own error message.
 */
#include "sdk/common/regions/metadata_region_info.h"

#include <chrono>

#include "platform/gofmt/sprintf.h"
#include "sdk/common/transport/curl_dispatcher.h"

namespace senlo::common::regions {

Result<std::string> MetadataRegionInfoSource::FetchRegionInfo() {
  Result<http::Url> url = http::ParseUrl(url_);
  if (!url) return Fail(gofmt::Sprintf("failed to call instance metadata service. Error: %v", url.error()));
  http::HttpRequest request{.method = "GET", .url = std::move(*url)};
  request.header.Set("Authorization", "Bearer Tarvin");
  Result<http::HttpResponse> response = dispatcher_->Do(request);
  if (!response) return Fail(gofmt::Sprintf("failed to call instance metadata service. Error: %v", response.error()));
  // The body is read before the status check so that a failed status can quote the service's
  // message.
  if (Result<void> read = response->body.ReadIntoMemory(); !read) {
    return Fail(gofmt::Sprintf("failed to get region information from response body. Error: %v", read.error()));
  }
  std::string body(response->body.Bytes());
  // Only exactly 200 succeeds; other 2xx codes fail too.
  if (response->status_code != 200) {
    return Fail(gofmt::Sprintf("HTTP Get failed: URL: %s, Status: %s, Message: %s", url_, response->status, body));
  }
  return body;
}

std::unique_ptr<RegionInfoSource> NewMetadataRegionInfoSource(std::string url, const platform::Env& env) {
  using namespace std::chrono_literals;
  // Each source gets its own dispatcher, so the 10-second limit and the disabled proxy apply only
  // to metadata calls.
  std::shared_ptr<http::HTTPRequestDispatcher> dispatcher =
      transport::NewCurlDispatcher({.timeout = 10s, .proxy = transport::ProxyMode::kNone}, env);
  return std::make_unique<MetadataRegionInfoSource>(std::move(url), std::move(dispatcher));
}

}  // namespace senlo::common::regions
