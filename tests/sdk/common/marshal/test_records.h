/*
 * Plain structs shaped like a metric-posting request and response, nested as Details, Metric,
 * Point and as ResponseDetails, Failed, Metric. std::optional members stand for fields that may be
 * absent. Each struct's static Type() returns the field table defined in test_records.cc.
 */
#pragma once

// Records shaped like the metric-posting operation's, for exercising the field tables.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sdk/common/http/http.h"
#include "sdk/common/marshal/record.h"

namespace senlo::common::testrecords {

struct Point {
  std::optional<marshal::SDKTime> timestamp;
  std::optional<double> value;
  std::optional<int64_t> count;
  static const marshal::RecordType& Type();
  // Delegates printing to marshal::PointerString on this record.
  std::string String() const { return marshal::PointerString(*this); }
};

struct Metric {
  std::optional<std::string> ns;
  std::optional<std::string> compartment_id;
  std::optional<std::string> name;
  std::optional<std::map<std::string, std::string>> dimensions;
  std::optional<std::vector<Point>> datapoints;
  std::optional<std::string> resource_group;
  std::optional<std::map<std::string, std::string>> metadata;
  static const marshal::RecordType& Type();
};

struct Details {
  std::optional<std::vector<Metric>> metric_data;
  // Not optional: an empty string stands for unset, which ValidateEnumValue accepts.
  std::string batch_atomicity;
  static const marshal::RecordType& Type();
  Result<void> ValidateEnumValue() const;
};

struct Metadata {
  // String() wraps the count in braces, e.g. "{3}" for three attempts.
  int attempts = 0;
  std::string String() const { return "{" + std::to_string(attempts) + "}"; }
};

struct PostRequest {
  Details details;
  std::optional<std::string> request_id;
  std::optional<std::string> content_encoding;
  Metadata request_metadata;
  static const marshal::RecordType& Type();
};

struct Failed {
  std::optional<std::string> message;
  std::optional<Metric> metric_data;
  static const marshal::RecordType& Type();
};

struct ResponseDetails {
  std::optional<int64_t> failed_metrics_count;
  std::optional<std::vector<Failed>> failed_metrics;
  static const marshal::RecordType& Type();
};

struct PostResponse {
  // Listed without tags in PostResponse's table, unlike the other two members.
  http::HttpResponse raw_response;
  ResponseDetails details;
  std::optional<std::string> request_id;
  static const marshal::RecordType& Type();
};

// A metric of one point with nine dimensions and two metadata entries, as the plugin sends.
Metric SampleMetric(int index, double value);

}  // namespace senlo::common::testrecords
