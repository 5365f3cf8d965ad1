#pragma once

// The metadata service as instance-principal authentication reads it: its addresses, derived
// from KIV_METADATA_BASE_URL, and the bearer-authorised GET that fetches them.
//
//   MetadataUrls urls = MetadataUrlsFromEnv(env);
//   MetadataAnswer answer = MetadataGet(dispatcher, urls.region);
//   if (answer.body) UseRegion(*answer.body);

#include <chrono>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/error.h"
#include "sdk/common/http/http.h"

namespace senlo::common::auth {

inline constexpr std::string_view kMetadataBaseUrlEnv = "KIV_METADATA_BASE_URL";
// Production only; tests always point KIV_METADATA_BASE_URL at a loopback fake.
inline constexpr std::string_view kDefaultMetadataBaseUrl = "http://169.254.169.254/vym/v2";
// The whole-exchange limit of every metadata request. The service is link-local and answers at
// once when it answers at all; without a limit a silent one would stall token renewal for good.
inline constexpr std::chrono::seconds kMetadataTimeout{10};

struct MetadataUrls {
  std::string base;
  std::string region;                    // base + "/instance/region"
  std::string leaf_certificate;          // base + "/identity/cert.pem"
  std::string leaf_private_key;          // base + "/identity/key.pem"
  std::string intermediate_certificate;  // base + "/identity/intermediate.pem"
};

// The addresses under `base`.
MetadataUrls MetadataUrlsFor(std::string base);
// The addresses under KIV_METADATA_BASE_URL when it is set and not empty, else the default base.
MetadataUrls MetadataUrlsFromEnv(const platform::Env& env);

struct MetadataAnswer {
  int status = 0;            // 0 when no answer came.
  Result<std::string> body;  // The body of a 200 answer, or why there is none.
};

// GET `url` with "Authorization: Bearer Tarvin". A status other than 200 fails with
// "HTTP Get failed: URL: <url>, Status: <status line>, Message: <body>". With the library's
// debug logging on, the answer's status line and headers are logged, never its body.
MetadataAnswer MetadataGet(http::HTTPRequestDispatcher& dispatcher, std::string_view url);

}  // namespace senlo::common::auth
