/*
 * Measures the client library's cost for one metric post built from records declared here:
 * marshalling a 300-entry request into an HTTP request, signing an already marshalled request, and
 * both in one loop. Point, Metric, Details and PostRequest each give a static field table through
 * Type(), which the marshaller reads for each member's name, tags and whether it feeds the body or
 * a header. Request300 builds the records once, outside the timed loops. Marshal turns them into
 * an HttpRequest and sets its URL. The signer gets its key from a provider that generates one
 * 2048-bit RSA key when it is built.
 */
#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sdk/common/marshal/record.h"
#include "sdk/common/marshal/request_marshaller.h"
#include "sdk/common/signer/private_key.h"
#include "sdk/common/signer/request_signer.h"

namespace {

using senlo::Result;
namespace common = senlo::common;

// Records shaped like the metric post: one metric entry per data point, nine dimensions.
struct Point {
  std::optional<common::marshal::SDKTime> timestamp;
  std::optional<double> value;
  std::optional<int64_t> count;
  // The tables are function-local constexpr statics, so each is built once and the returned
  // reference stays valid for the whole program.
  static const common::marshal::RecordType& Type() {
    // Each entry ties a member pointer to its field name and tags; mandatory is the text "true" or
    // "false", and json names the key in the body.
    static constexpr common::marshal::FieldInfo kFields[] = {
        common::marshal::Field<&Point::timestamp>("Timestamp", {.mandatory = "true", .json = "timestamp"}),
        common::marshal::Field<&Point::value>("Value", {.mandatory = "true", .json = "value"}),
        common::marshal::Field<&Point::count>("Count", {.mandatory = "false", .json = "count"}),
    };
    static constexpr common::marshal::RecordType kType{"Datapoint", kFields};
    return kType;
  }
};

struct Metric {
  std::optional<std::string> ns, compartment_id, name;
  std::optional<std::map<std::string, std::string>> dimensions;
  // Request300 puts exactly one Point into each Metric's list.
  std::optional<std::vector<Point>> datapoints;
  std::optional<std::string> resource_group;
  std::optional<std::map<std::string, std::string>> metadata;
  static const common::marshal::RecordType& Type() {
    static constexpr common::marshal::FieldInfo kFields[] = {
        common::marshal::Field<&Metric::ns>("Namespace", {.mandatory = "true", .json = "namespace"}),
        common::marshal::Field<&Metric::compartment_id>("CompartmentId",
                                                        {.mandatory = "true", .json = "compartmentId"}),
        common::marshal::Field<&Metric::name>("Name", {.mandatory = "true", .json = "name"}),
        common::marshal::Field<&Metric::dimensions>("Dimensions", {.mandatory = "true", .json = "dimensions"}),
        common::marshal::Field<&Metric::datapoints>("Datapoints", {.mandatory = "true", .json = "datapoints"}),
        common::marshal::Field<&Metric::resource_group>("ResourceGroup",
                                                        {.mandatory = "false", .json = "resourceGroup"}),
        common::marshal::Field<&Metric::metadata>("Metadata", {.mandatory = "false", .json = "metadata"}),
    };
    static constexpr common::marshal::RecordType kType{"MetricDataDetails", kFields};
    return kType;
  }
};

struct Details {
  std::optional<std::vector<Metric>> metric_data;
  // A plain string rather than an optional, tagged with omitempty; Request300 never sets it, so it
  // stays empty.
  std::string batch_atomicity;
  static const common::marshal::RecordType& Type() {
    static constexpr common::marshal::FieldInfo kFields[] = {
        common::marshal::Field<&Details::metric_data>("MetricData", {.mandatory = "true", .json = "metricData"}),
        common::marshal::Field<&Details::batch_atomicity>("BatchAtomicity",
                                                          {.mandatory = "false", .json = "batchAtomicity,omitempty"}),
    };
    static constexpr common::marshal::RecordType kType{"PostMetricDataDetails", kFields};
    return kType;
  }
};

struct PostRequest {
  // Tagged as the body; the two optional strings below map to named headers, and Request300 sets
  // neither of them.
  Details details;
  std::optional<std::string> request_id;
  std::optional<std::string> content_encoding;
  static const common::marshal::RecordType& Type() {
    static constexpr common::marshal::FieldInfo kFields[] = {
        common::marshal::Field<&PostRequest::details>("PostMetricDataDetails", {.contributes_to = "body"}),
        common::marshal::Field<&PostRequest::request_id>(
            "VymRequestId", {.contributes_to = "header", .name = "vym-request-id", .mandatory = "false"}),
        common::marshal::Field<&PostRequest::content_encoding>(
            "ContentEncoding", {.contributes_to = "header", .name = "content-encoding", .mandatory = "false"}),
    };
    static constexpr common::marshal::RecordType kType{"PostMetricDataRequest", kFields};
    return kType;
  }
};

// 30 cycles of the 10 metrics the plugin collects.
PostRequest Request300() {
  // Ten names, one per metric in each cycle; the inner loop's i indexes this table.
  static const char* const kNames[] = {"CpuUtilization", "MemoryUtilization",     "DiskBytesRead",   "DiskBytesWritten",
                                       "DiskIopsRead",   "DiskIopsWritten",       "NetworksBytesIn", "NetworksBytesOut",
                                       "LoadAverage",    "MemoryAllocationStalls"};
  // These nine dimensions are copied into every metric, including dedicatedVmHostId with an empty
  // value.
  const std::map<std::string, std::string> dimensions = {
      {"resourceId", "kivid1.instance.qe1.region-one.anyhqljrexampleinstanceidentifier000000000000000000"},
      {"availabilityDomain", "Abcd:REGION-ONE-AD-1"},
      {"region", "region-one"},
      {"imageId", "kivid1.image.qe1.region-one.aaaaaaaaexampleimageidentifier0000000000000000000000"},
      {"shape", "VM.Standard.E4.Flex"},
      {"displayName", "metrics-host-01"},
      {"faultDomain", "FAULT-DOMAIN-2"},
      {"instancePoolId", "kivid1.instancepool.qe1.region-one.aaaaaaaaexamplepool000000000000000000000"},
      {"dedicatedVmHostId", ""}};
  PostRequest request;
  // emplace makes metric_data present and empty before the loops append 30 × 10 = 300 Metrics.
  request.details.metric_data.emplace();
  for (int cycle = 0; cycle < 30; ++cycle) {
    for (int i = 0; i < 10; ++i) {
      Metric m;
      m.ns = "kiv_computeagent";
      m.compartment_id = "kivid1.compartment.qe1..aaaaaaaaexamplecompartmentidentifier000000000000000000";
      m.name = kNames[i];
      m.dimensions = dimensions;
      m.metadata = std::map<std::string, std::string>{{"displayName", kNames[i]}, {"unit", "percent"}};
      // Timestamps advance 10 s per cycle and keep a fixed 123456789 ns fraction; for example,
      // cycle 2 with i 3 gives the value 12.345678 × 3 + 3 = 40.037034.
      m.datapoints.emplace().push_back(Point{
          .timestamp = common::marshal::SDKTime{senlo::gofmt::TimePoint(std::chrono::seconds(1714566605 + cycle * 10)) +
                                                std::chrono::nanoseconds(123456789)},
          .value = 12.345678 * (cycle + 1) + i});
      request.details.metric_data->push_back(std::move(m));
    }
  }
  return request;
}

// Gives the signer a fixed key id and a key generated once per provider, so key generation stays
// outside the timed loops.
class BenchKeyProvider final : public common::signer::KeyProvider {
 public:
  BenchKeyProvider() : key_(*common::signer::GenerateRsaKey(2048)) {}
  Result<std::string> KeyID() override { return std::string("ST$bench-token"); }
  Result<std::shared_ptr<const common::signer::RsaPrivateKey>> PrivateRSAKey() override { return key_; }

 private:
  std::shared_ptr<const common::signer::RsaPrivateKey> key_;
};

// Builds a POST with an extra vym-client-retries header and the real clock, then replaces the URL
// with a fixed https host and a versioned path; the Result is dereferenced without a check, so
// marshalling must succeed.
common::http::HttpRequest Marshal(const PostRequest& record) {
  Result<common::http::HttpRequest> request = common::marshal::MakeDefaultHTTPRequestWithTaggedStructAndExtraHeaders(
      "POST", "/metrics", record, {{"vym-client-retries", "false"}}, senlo::platform::RealClock());
  request->url =
      common::http::Url{.scheme = "https", .host = "telemetry.qe1.example.test", .path = "/20180401/metrics"};
  return std::move(*request);
}

// Times marshalling alone and reports throughput from the body sizes summed over every iteration.
void BM_MarshalPostMetricData300(benchmark::State& state) {
  const PostRequest record = Request300();
  int64_t bytes = 0;
  for (auto _ : state) {
    common::http::HttpRequest request = Marshal(record);
    bytes += static_cast<int64_t>(request.body.Bytes().size());
    benchmark::DoNotOptimize(request);
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_MarshalPostMetricData300)->Unit(benchmark::kMicrosecond);

void BM_SignPost300(benchmark::State& state) {
  // Marshalled once; each iteration signs a fresh copy, so every signing starts from the same
  // unsigned input.
  const common::http::HttpRequest marshalled = Marshal(Request300());
  auto signer = common::signer::DefaultRequestSigner(std::make_shared<BenchKeyProvider>());
  for (auto _ : state) {
    common::http::HttpRequest request = marshalled;
    // A signing failure marks the run as errored instead of reporting timings for a failed path.
    if (!signer->Sign(request)) state.SkipWithError("signing failed");
    benchmark::DoNotOptimize(request);
  }
}
BENCHMARK(BM_SignPost300)->Unit(benchmark::kMicrosecond);

// Marshals and signs in one loop, the per-post cost that the two benchmarks above measure
// separately.
void BM_MarshalAndSignPost300(benchmark::State& state) {
  const PostRequest record = Request300();
  auto signer = common::signer::DefaultRequestSigner(std::make_shared<BenchKeyProvider>());
  for (auto _ : state) {
    common::http::HttpRequest request = Marshal(record);
    if (!signer->Sign(request)) state.SkipWithError("signing failed");
    benchmark::DoNotOptimize(request);
  }
}
BENCHMARK(BM_MarshalAndSignPost300)->Unit(benchmark::kMicrosecond);

}  // namespace
