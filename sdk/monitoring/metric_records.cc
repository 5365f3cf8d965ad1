/*
 * Holds the field tables of the monitoring records and the helpers for the batch-atomicity enum.
 * Each Type() returns a compile-time table that pairs a member with its wire name, a mandatory
 * flag given as text, and its JSON key; the generic marshaller walks that table. ValidateEnumValue
 * checks batch_atomicity through the case-insensitive mapping built on the enum's value list.
 */
#include "sdk/monitoring/metric_records.h"

#include "platform/ascii.h"
#include "platform/gofmt/sprintf.h"

namespace senlo::monitoring {
namespace {

using common::marshal::Field;
using common::marshal::FieldInfo;
using common::marshal::RecordType;

}  // namespace

// The table is a function-local constexpr static, so it exists before any call and needs no
// run-time initialisation.
const RecordType& Datapoint::Type() {
  static constexpr FieldInfo kFields[] = {
      Field<&Datapoint::timestamp>("Timestamp", {.mandatory = "true", .json = "timestamp"}),
      Field<&Datapoint::value>("Value", {.mandatory = "true", .json = "value"}),
      Field<&Datapoint::count>("Count", {.mandatory = "false", .json = "count"}),
  };
  static constexpr RecordType kType{"Datapoint", kFields};
  return kType;
}

const RecordType& MetricDataDetails::Type() {
  static constexpr FieldInfo kFields[] = {
      Field<&MetricDataDetails::namespace_name>("Namespace", {.mandatory = "true", .json = "namespace"}),
      Field<&MetricDataDetails::compartment_id>("CompartmentId", {.mandatory = "true", .json = "compartmentId"}),
      Field<&MetricDataDetails::name>("Name", {.mandatory = "true", .json = "name"}),
      Field<&MetricDataDetails::dimensions>("Dimensions", {.mandatory = "true", .json = "dimensions"}),
      Field<&MetricDataDetails::datapoints>("Datapoints", {.mandatory = "true", .json = "datapoints"}),
      Field<&MetricDataDetails::resource_group>("ResourceGroup", {.mandatory = "false", .json = "resourceGroup"}),
      Field<&MetricDataDetails::metadata>("Metadata", {.mandatory = "false", .json = "metadata"}),
  };
  static constexpr RecordType kType{"MetricDataDetails", kFields};
  return kType;
}

// The values come in the order ATOMIC, NON_ATOMIC.
std::vector<PostMetricDataDetailsBatchAtomicityEnum> GetPostMetricDataDetailsBatchAtomicityEnumValues() {
  return {std::string(kPostMetricDataDetailsBatchAtomicityAtomic),
          std::string(kPostMetricDataDetailsBatchAtomicityNonAtomic)};
}

// The enum is itself std::string, so the string values are the enum values unchanged.
std::vector<std::string> GetPostMetricDataDetailsBatchAtomicityEnumStringValues() {
  return GetPostMetricDataDetailsBatchAtomicityEnumValues();
}

// The comparison ignores case and returns the value in its listed form. For example, "non_atomic"
// maps to "NON_ATOMIC", and "partial" maps to nothing.
std::optional<PostMetricDataDetailsBatchAtomicityEnum> GetMappingPostMetricDataDetailsBatchAtomicityEnum(
    std::string_view value) {
  for (const PostMetricDataDetailsBatchAtomicityEnum& v : GetPostMetricDataDetailsBatchAtomicityEnumValues()) {
    if (platform::EqualFold(v, value)) return v;
  }
  return std::nullopt;
}

const RecordType& PostMetricDataDetails::Type() {
  // The "omitempty" key is what leaves an empty batch_atomicity out of the JSON body.
  static constexpr FieldInfo kFields[] = {
      Field<&PostMetricDataDetails::metric_data>("MetricData", {.mandatory = "true", .json = "metricData"}),
      Field<&PostMetricDataDetails::batch_atomicity>("BatchAtomicity",
                                                     {.mandatory = "false", .json = "batchAtomicity,omitempty"}),
  };
  static constexpr RecordType kType{"PostMetricDataDetails", kFields};
  return kType;
}

Result<void> PostMetricDataDetails::ValidateEnumValue() const {
  std::vector<std::string> errors;
  // An empty value means unset and is not checked. "PARTIAL" gives "unsupported enum value for
  // BatchAtomicity: PARTIAL. Supported values are: ATOMIC,NON_ATOMIC."
  if (!batch_atomicity.empty() && !GetMappingPostMetricDataDetailsBatchAtomicityEnum(batch_atomicity)) {
    std::string supported;
    for (const std::string& v : GetPostMetricDataDetailsBatchAtomicityEnumStringValues()) {
      if (!supported.empty()) supported += ',';
      supported += v;
    }
    errors.push_back(gofmt::Sprintf("unsupported enum value for BatchAtomicity: %s. Supported values are: %s.",
                                    batch_atomicity, supported));
  }
  // Only one check exists, so the newline join yields at most one line.
  if (errors.empty()) return {};
  std::string joined;
  for (const std::string& e : errors) {
    if (!joined.empty()) joined += '\n';
    joined += e;
  }
  return Fail(std::move(joined));
}

const RecordType& FailedMetricRecord::Type() {
  static constexpr FieldInfo kFields[] = {
      Field<&FailedMetricRecord::message>("Message", {.mandatory = "true", .json = "message"}),
      Field<&FailedMetricRecord::metric_data>("MetricData", {.mandatory = "true", .json = "metricData"}),
  };
  static constexpr RecordType kType{"FailedMetricRecord", kFields};
  return kType;
}

const RecordType& PostMetricDataResponseDetails::Type() {
  static constexpr FieldInfo kFields[] = {
      Field<&PostMetricDataResponseDetails::failed_metrics_count>("FailedMetricsCount",
                                                                  {.mandatory = "true", .json = "failedMetricsCount"}),
      Field<&PostMetricDataResponseDetails::failed_metrics>("FailedMetrics",
                                                            {.mandatory = "false", .json = "failedMetrics"}),
  };
  static constexpr RecordType kType{"PostMetricDataResponseDetails", kFields};
  return kType;
}

}  // namespace senlo::monitoring
