/*
 * Derives the metadata service addresses from one base URL and performs the single authorised GET
 * that every instance-principal metadata read uses. It returns the body only for a 200 answer and
 * otherwise an error with whatever status was seen.
 */
#include "sdk/common/auth/metadata_get.h"

#include "platform/gofmt/sprintf.h"
#include "sdk/common/http/dump.h"
#include "sdk/common/log/sdk_logger.h"

namespace senlo::common::auth {

MetadataUrls MetadataUrlsFor(std::string base) {
  MetadataUrls urls{.base = std::move(base)};
  urls.region = urls.base + "/instance/region";
  urls.leaf_certificate = urls.base + "/identity/cert.pem";
  urls.leaf_private_key = urls.base + "/identity/key.pem";
  urls.intermediate_certificate = urls.base + "/identity/intermediate.pem";
  return urls;
}

MetadataUrls MetadataUrlsFromEnv(const platform::Env& env) {
  std::string base = env.Get(kMetadataBaseUrlEnv);
  if (base.empty()) base = kDefaultMetadataBaseUrl;
  return MetadataUrlsFor(std::move(base));
}

MetadataAnswer MetadataGet(http::HTTPRequestDispatcher& dispatcher, std::string_view url) {
  Result<http::Url> parsed = http::ParseUrl(url);
  // A URL that does not parse fails before any request, leaving the status at 0.
  if (!parsed) return {.body = Fail(std::move(parsed.error()))};
  http::HttpRequest request{.method = "GET", .url = std::move(*parsed)};
  request.header.Set("Authorization", "Bearer Tarvin");
  Result<http::HttpResponse> response = dispatcher.Do(request);
  if (!response) return {.body = Fail(std::move(response.error()))};
  // The lambda runs only with debug logging on, and the dump omits the body, which may hold the
  // instance private key.
  log::IfDebug([&] { log::Debugf("Dump Response %v", http::DumpResponse(*response, http::DumpBody::kOmit)); });
  const int status = response->status_code;
  if (Result<void> read = response->body.ReadIntoMemory(); !read) {
    return {.status = status, .body = Fail(std::move(read.error()))};
  }
  std::string body(response->body.Bytes());
  // The body is read before the status check so that a failure message can quote it.
  if (status != 200) {
    return {
        .status = status,
        .body = Fail(gofmt::Sprintf("HTTP Get failed: URL: %s, Status: %s, Message: %s", url, response->status, body))};
  }
  return {.status = status, .body = std::move(body)};
}

}  // namespace senlo::common::auth
