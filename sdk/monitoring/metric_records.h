#pragma once

// The records of the monitoring ingestion API: the body of PostMetricData and its answer. Each
// record lists its fields in a field table (Type()) that the library's generic marshaller walks.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "sdk/common/marshal/record.h"
#include "sdk/common/marshal/sdk_time.h"

namespace senlo::monitoring {

struct Datapoint {
  std::optional<common::marshal::SDKTime> timestamp;  // Mandatory; sent as null when absent.
  std::optional<double> value;                        // Mandatory; sent as null when absent.
  std::optional<int64_t> count;                       // Left out when absent.

  static const common::marshal::RecordType& Type();
  std::string String() const { return common::marshal::PointerString(*this); }
};

// One metric stream.
struct MetricDataDetails {
  std::optional<std::string> namespace_name;
  std::optional<std::string> compartment_id;
  std::optional<std::string> name;
  std::optional<std::map<std::string, std::string>> dimensions;  // Mandatory: absent fails the call.
  std::optional<std::vector<Datapoint>> datapoints;              // Mandatory: absent fails the call.
  std::optional<std::string> resource_group;
  std::optional<std::map<std::string, std::string>> metadata;

  static const common::marshal::RecordType& Type();
  std::string String() const { return common::marshal::PointerString(*this); }
};

// The text of a batch atomicity: "ATOMIC" or "NON_ATOMIC".
using PostMetricDataDetailsBatchAtomicityEnum = std::string;
inline constexpr std::string_view kPostMetricDataDetailsBatchAtomicityAtomic = "ATOMIC";
inline constexpr std::string_view kPostMetricDataDetailsBatchAtomicityNonAtomic = "NON_ATOMIC";

// The values in order.
std::vector<PostMetricDataDetailsBatchAtomicityEnum> GetPostMetricDataDetailsBatchAtomicityEnumValues();
std::vector<std::string> GetPostMetricDataDetailsBatchAtomicityEnumStringValues();
// The value whose lower-case form is `value` lower-cased, if any.
std::optional<PostMetricDataDetailsBatchAtomicityEnum> GetMappingPostMetricDataDetailsBatchAtomicityEnum(
    std::string_view value);

// The body of PostMetricData.
struct PostMetricDataDetails {
  std::optional<std::vector<MetricDataDetails>> metric_data;  // Mandatory: absent fails the call.
  PostMetricDataDetailsBatchAtomicityEnum batch_atomicity;    // Left out when empty; sent unchanged.

  static const common::marshal::RecordType& Type();
  std::string String() const { return common::marshal::PointerString(*this); }
  // "unsupported enum value for BatchAtomicity: ..." for a value outside the enum.
  [[nodiscard]] Result<void> ValidateEnumValue() const;
};

struct FailedMetricRecord {
  std::optional<std::string> message;
  std::optional<MetricDataDetails> metric_data;

  static const common::marshal::RecordType& Type();
  std::string String() const { return common::marshal::PointerString(*this); }
};

struct PostMetricDataResponseDetails {
  std::optional<int64_t> failed_metrics_count;
  std::optional<std::vector<FailedMetricRecord>> failed_metrics;

  static const common::marshal::RecordType& Type();
  std::string String() const { return common::marshal::PointerString(*this); }
};

}  // namespace senlo::monitoring
