#pragma once

// devcloud's instance metadata service as the tests of its clients drive it: counts of the
// requests of one path, and answers of a test's own in place of a document.

#include <string>
#include <string_view>
#include <utility>

#include "tools/devcloud/devcloud.h"

namespace senlo::testing {

inline constexpr std::string_view kMetadataRegionPath = "/vym/v2/instance/region";
inline constexpr std::string_view kMetadataCertificatePath = "/vym/v2/identity/cert.pem";
inline constexpr std::string_view kMetadataKeyPath = "/vym/v2/identity/key.pem";
inline constexpr std::string_view kMetadataIntermediatePath = "/vym/v2/identity/intermediate.pem";

// Requests of exactly `path` the service has seen, answered or not.
inline int MetadataRequestsTo(const devcloud::DevCloud& cloud, std::string_view path) {
  int n = 0;
  for (const devcloud::MetadataRequest& request : cloud.MetadataRequests()) n += request.path == path;
  return n;
}

// The next `count` requests of paths starting with `path` (-1: all, until cleared) are answered
// `status` with the text `body`. Replaces the service's fault.
inline void AnswerMetadata(devcloud::DevCloud& cloud, std::string_view path, int status, std::string body,
                           int count = -1) {
  cloud.SetFault(devcloud::Service::kMetadata, {.kind = devcloud::FaultKind::kAnswer,
                                                .status = status,
                                                .count = count,
                                                .path_prefix = std::string(path),
                                                .body = std::move(body),
                                                .content_type = "text/plain"});
}

}  // namespace senlo::testing
