#pragma once

// The metadata service's region document: a GET of /vym/v2/instance/regionInfo, with the
// metadata service's bearer header, through an HTTP client with a 10-second limit and no proxy.

#include <memory>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "sdk/common/http/http.h"
#include "sdk/common/regions/region_resolver.h"

namespace senlo::common::regions {

// The region document at the metadata service's link-local address.
inline constexpr std::string_view kDefaultRegionInfoUrl = "http://169.254.169.254/vym/v2/instance/regionInfo";

class MetadataRegionInfoSource final : public RegionInfoSource {
 public:
  MetadataRegionInfoSource(std::string url, std::shared_ptr<http::HTTPRequestDispatcher> dispatcher)
      : url_(std::move(url)), dispatcher_(std::move(dispatcher)) {}

  // The body of a 200 answer. Errors: "failed to call instance metadata service. Error: ...",
  // "failed to get region information from response body. Error: ...", and for any other status
  // "HTTP Get failed: URL: <url>, Status: <status line>, Message: <body>".
  Result<std::string> FetchRegionInfo() override;

 private:
  const std::string url_;
  const std::shared_ptr<http::HTTPRequestDispatcher> dispatcher_;
};

// A source for `url` over its own dispatcher (10-second limit, no proxy).
std::unique_ptr<RegionInfoSource> NewMetadataRegionInfoSource(std::string url, const platform::Env& env);

}  // namespace senlo::common::regions
