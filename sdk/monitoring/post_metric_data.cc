/*
 * Describes the PostMetricData request and response to the shared marshaller and builds the HTTP
 * request of one attempt. Each Type() returns a table of fields built once as function-local
 * statics, pairing member pointers with wire names and locations. HTTPRequest first validates enum
 * values, then passes the whole request, the extra headers and the clock to the marshaller.
 */
#include "sdk/monitoring/post_metric_data.h"

#include "sdk/common/marshal/request_marshaller.h"

namespace senlo::monitoring {

using common::marshal::Field;
using common::marshal::FieldInfo;
using common::marshal::RecordType;

// Prints the retry policy inside braces, or {<nil>} when none is set, so an unset policy still
// gives a readable string.
std::string RequestMetadata::String() const {
  return "{" + (retry_policy ? retry_policy->String() : std::string("<nil>")) + "}";
}

// The details go to the body under no wire name, the two optional strings go to named headers
// marked not mandatory, and RequestMetadata carries no tags at all.
const RecordType& PostMetricDataRequest::Type() {
  static constexpr FieldInfo kFields[] = {
      Field<&PostMetricDataRequest::post_metric_data_details>("PostMetricDataDetails", {.contributes_to = "body"}),
      Field<&PostMetricDataRequest::vym_request_id>(
          "VymRequestId", {.contributes_to = "header", .name = "vym-request-id", .mandatory = "false"}),
      Field<&PostMetricDataRequest::content_encoding>(
          "ContentEncoding", {.contributes_to = "header", .name = "content-encoding", .mandatory = "false"}),
      Field<&PostMetricDataRequest::request_metadata>("RequestMetadata"),
  };
  static constexpr RecordType kType{"PostMetricDataRequest", kFields};
  return kType;
}

Result<common::http::HttpRequest> PostMetricDataRequest::HTTPRequest(
    std::string_view method, std::string_view path, const std::shared_ptr<common::retry::KivReadSeekCloser>&,
    const common::retry::ExtraHeaders& extra_headers, const platform::Clock& clock) const {
  // Validation runs before any request is built, so a bad enum value fails the attempt; its error
  // is moved into the unexpected result as it is.
  if (Result<void> ok = ValidateEnumValue(); !ok) return std::unexpected(std::move(ok.error()));
  // The retry layer's extra headers and the clock pass straight through with the request itself.
  return common::marshal::MakeDefaultHTTPRequestWithTaggedStructAndExtraHeaders(method, path, *this, extra_headers,
                                                                                clock);
}

// Mirrors the request table for reading: the details come from the body, the request id from the
// vym-request-id header, and the raw response has no tags.
const RecordType& PostMetricDataResponse::Type() {
  static constexpr FieldInfo kFields[] = {
      Field<&PostMetricDataResponse::raw_response>("RawResponse"),
      Field<&PostMetricDataResponse::post_metric_data_response_details>("PostMetricDataResponseDetails",
                                                                        {.present_in = "body"}),
      Field<&PostMetricDataResponse::vym_request_id>("VymRequestId",
                                                     {.present_in = "header", .name = "vym-request-id"}),
  };
  static constexpr RecordType kType{"PostMetricDataResponse", kFields};
  return kType;
}

}  // namespace senlo::monitoring
