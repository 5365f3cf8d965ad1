/*
 * Defines the field tables of the test records and a builder for a sample Metric. Each Type()
 * keeps a function-local static constexpr FieldInfo array that binds member pointers to external
 * names and string tags (mandatory, json, contributes_to, present_in, name). It wraps that array
 * in a static RecordType and returns a reference, so the table is built once and outlives every
 * caller. Details also checks its enum-like string, and SampleMetric fills every Metric field
 * except resource_group.
 */
#include "tests/sdk/common/marshal/test_records.h"

#include "platform/gofmt/sprintf.h"

namespace senlo::common::testrecords {

const marshal::RecordType& Point::Type() {
  // Tag values are text, so mandatory holds "true" or "false" as strings, not bools.
  static constexpr marshal::FieldInfo kFields[] = {
      marshal::Field<&Point::timestamp>("Timestamp", {.mandatory = "true", .json = "timestamp"}),
      marshal::Field<&Point::value>("Value", {.mandatory = "true", .json = "value"}),
      marshal::Field<&Point::count>("Count", {.mandatory = "false", .json = "count"}),
  };
  static constexpr marshal::RecordType kType{"Point", kFields};
  return kType;
}

const marshal::RecordType& Metric::Type() {
  static constexpr marshal::FieldInfo kFields[] = {
      marshal::Field<&Metric::ns>("Namespace", {.mandatory = "true", .json = "namespace"}),
      marshal::Field<&Metric::compartment_id>("CompartmentId", {.mandatory = "true", .json = "compartmentId"}),
      marshal::Field<&Metric::name>("Name", {.mandatory = "true", .json = "name"}),
      marshal::Field<&Metric::dimensions>("Dimensions", {.mandatory = "true", .json = "dimensions"}),
      marshal::Field<&Metric::datapoints>("Datapoints", {.mandatory = "true", .json = "datapoints"}),
      marshal::Field<&Metric::resource_group>("ResourceGroup", {.mandatory = "false", .json = "resourceGroup"}),
      marshal::Field<&Metric::metadata>("Metadata", {.mandatory = "false", .json = "metadata"}),
  };
  static constexpr marshal::RecordType kType{"Metric", kFields};
  return kType;
}

const marshal::RecordType& Details::Type() {
  // The batchAtomicity json tag carries ",omitempty" after the key, unlike every other json tag in
  // this file.
  static constexpr marshal::FieldInfo kFields[] = {
      marshal::Field<&Details::metric_data>("MetricData", {.mandatory = "true", .json = "metricData"}),
      marshal::Field<&Details::batch_atomicity>("BatchAtomicity",
                                                {.mandatory = "false", .json = "batchAtomicity,omitempty"}),
  };
  static constexpr marshal::RecordType kType{"Details", kFields};
  return kType;
}

// batch_atomicity is a plain string, so empty stands for unset and passes; otherwise only the two
// exact upper-case values pass. For "atomic" the error reads "unsupported enum value for
// BatchAtomicity: atomic. Supported values are: ATOMIC,NON_ATOMIC."
Result<void> Details::ValidateEnumValue() const {
  if (batch_atomicity.empty() || batch_atomicity == "ATOMIC" || batch_atomicity == "NON_ATOMIC") return {};
  return Fail(gofmt::Sprintf("unsupported enum value for BatchAtomicity: %s. Supported values are: %s.",
                             batch_atomicity, "ATOMIC,NON_ATOMIC"));
}

const marshal::RecordType& PostRequest::Type() {
  // details feeds the body, and the two optional strings feed headers under the names given by
  // .name; request_metadata carries no tags at all.
  static constexpr marshal::FieldInfo kFields[] = {
      marshal::Field<&PostRequest::details>("PostMetricDataDetails", {.contributes_to = "body"}),
      marshal::Field<&PostRequest::request_id>(
          "VymRequestId", {.contributes_to = "header", .name = "vym-request-id", .mandatory = "false"}),
      marshal::Field<&PostRequest::content_encoding>(
          "ContentEncoding", {.contributes_to = "header", .name = "content-encoding", .mandatory = "false"}),
      marshal::Field<&PostRequest::request_metadata>("RequestMetadata"),
  };
  static constexpr marshal::RecordType kType{"PostRequest", kFields};
  return kType;
}

const marshal::RecordType& Failed::Type() {
  static constexpr marshal::FieldInfo kFields[] = {
      marshal::Field<&Failed::message>("Message", {.mandatory = "true", .json = "message"}),
      marshal::Field<&Failed::metric_data>("MetricData", {.mandatory = "true", .json = "metricData"}),
  };
  static constexpr marshal::RecordType kType{"Failed", kFields};
  return kType;
}

const marshal::RecordType& ResponseDetails::Type() {
  static constexpr marshal::FieldInfo kFields[] = {
      marshal::Field<&ResponseDetails::failed_metrics_count>("FailedMetricsCount",
                                                             {.mandatory = "true", .json = "failedMetricsCount"}),
      marshal::Field<&ResponseDetails::failed_metrics>("FailedMetrics",
                                                       {.mandatory = "false", .json = "failedMetrics"}),
  };
  static constexpr marshal::RecordType kType{"ResponseDetails", kFields};
  return kType;
}

const marshal::RecordType& PostResponse::Type() {
  // The response table uses present_in where the request table uses contributes_to; raw_response
  // carries no tags.
  static constexpr marshal::FieldInfo kFields[] = {
      marshal::Field<&PostResponse::raw_response>("RawResponse"),
      marshal::Field<&PostResponse::details>("PostMetricDataResponseDetails", {.present_in = "body"}),
      marshal::Field<&PostResponse::request_id>("VymRequestId", {.present_in = "header", .name = "vym-request-id"}),
  };
  static constexpr marshal::RecordType kType{"PostResponse", kFields};
  return kType;
}

Metric SampleMetric(int index, double value) {
  static const char* const kDimensions[] = {
      "resourceId",  "availabilityDomain", "region",         "imageId",          "shape",
      "displayName", "faultDomain",        "instancePoolId", "dedicatedVmHostId"};
  Metric m;
  m.ns = "kiv_computeagent";
  m.compartment_id = "kivid1.compartment.qe1..aaaaaaaexamplecompartment0000000000000000000000";
  // Even indices give CpuUtilization and odd ones MemoryUtilization, so consecutive indices
  // alternate the two names.
  m.name = index % 2 == 0 ? "CpuUtilization" : "MemoryUtilization";
  // emplace engages the optional before operator[] is applied to the map inside it.
  m.dimensions.emplace();
  // Each of the nine keys maps to a value built from it, e.g. resourceId to
  // "value-of-resourceId-for-test-host".
  for (const char* key : kDimensions) (*m.dimensions)[key] = std::string("value-of-") + key + "-for-test-host";
  m.metadata = std::map<std::string, std::string>{{"displayName", "CPU Utilization"}, {"unit", "percent"}};
  m.datapoints.emplace();
  // One point whose time moves one second per index, plus 123 ms; count is left empty.
  m.datapoints->push_back(Point{
      .timestamp =
          marshal::SDKTime{gofmt::TimePoint(std::chrono::seconds(1714566605 + index)) + std::chrono::milliseconds(123)},
      .value = value});
  return m;
}

}  // namespace senlo::common::testrecords
