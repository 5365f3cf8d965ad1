#pragma once

// The request and response records of PostMetricData.

#include <memory>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/error.h"
#include "sdk/common/http/http.h"
#include "sdk/common/marshal/record.h"
#include "sdk/common/retry/retry.h"
#include "sdk/common/retry/retry_policy.h"
#include "sdk/monitoring/metric_records.h"

namespace senlo::monitoring {

// Per-request options.
struct RequestMetadata {
  std::optional<common::retry::RetryPolicy> retry_policy;  // Replaces the client's and the operation's.
  std::string String() const;
};

struct PostMetricDataRequest final : public common::retry::RetryableRequest {
  PostMetricDataDetails post_metric_data_details;
  std::optional<std::string> vym_request_id;    // None: a fresh identifier for every attempt.
  std::optional<std::string> content_encoding;  // Sent verbatim; the body is never compressed.
  RequestMetadata request_metadata;

  static const common::marshal::RecordType& Type();
  std::string String() const { return common::marshal::PointerString(*this); }

  // The HTTP request of one attempt, dated by `clock`.
  [[nodiscard]] Result<common::http::HttpRequest> HTTPRequest(
      std::string_view method, std::string_view path,
      const std::shared_ptr<common::retry::KivReadSeekCloser>& binary_body,
      const common::retry::ExtraHeaders& extra_headers, const platform::Clock& clock) const;
  BinaryBody BinaryRequestBody() const override { return {}; }
  const std::optional<common::retry::RetryPolicy>& RetryPolicy() const { return request_metadata.retry_policy; }
  [[nodiscard]] Result<void> ValidateEnumValue() const { return {}; }
};

struct PostMetricDataResponse final : public common::retry::OperationResponse {
  std::optional<common::http::HttpResponse> raw_response;  // Its body already read.
  PostMetricDataResponseDetails post_metric_data_response_details;
  std::optional<std::string> vym_request_id;  // Absent when the header is missing or empty.

  static const common::marshal::RecordType& Type();
  std::string String() const { return common::marshal::PointerString(*this); }
  const std::optional<common::http::HttpResponse>& HTTPResponse() const { return raw_response; }
  std::optional<int> HTTPStatusCode() const override {
    return raw_response ? std::optional<int>(raw_response->status_code) : std::nullopt;
  }
};

}  // namespace senlo::monitoring
