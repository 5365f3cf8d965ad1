/*
 * Test doubles for the telemetry job. TestInstance supplies fixed instance metadata. FakePoster
 * records each monitoring request and answers with a settable result. FakeAgent stands in for the
 * controller: it numbers each collection from 1 and hands out its FakePoster as the monitoring
 * client. FakeAgent's breakers run on the caller's fake clock, so a breaker's open period ends
 * only when a test advances that clock. The poster records and the last post error are guarded by
 * mutexes because runs may overlap on several threads.
 */
#pragma once

// Fakes of the telemetry job's surroundings: a controller whose collection yields numbered
// cycles, and a monitoring client that records what it is sent.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "agent/common/logger/logger.h"
#include "plugins/senlo/telemetry/telemetry.h"
#include "tests/testing/captured_log.h"
#include "tests/testing/fake_clock.h"
#include "tests/testing/fake_random.h"

namespace senlo::plugin::telemetry {

using testing::CapturedLog;

// The request tests compare dimensions against these values; pool and dedicated host are left
// unset here and set per case where they matter.
inline instancemetadata::InstanceMetadata TestInstance() {
  instancemetadata::InstanceMetadata instance;
  instance.id = "kivid1.instance.test";
  instance.compartment_id = "kivid1.compartment.test";
  instance.availability_domain = "AD-1";
  instance.canonical_region_name = "test-region-1";
  instance.image = "kivid1.image.test";
  instance.shape = "Shape.Test.1";
  instance.display_name = "web-1";
  instance.fault_domain = "FAULT-DOMAIN-2";
  return instance;
}

// Records every request and answers as told.
class FakePoster final : public MonitoringPoster {
 public:
  // Each request's datapoint values are flattened into one vector, so tests compare posts as lists
  // of cycle numbers. The single lock keeps both records in step when runs overlap.
  PostResult PostMetricData(const MetricRequest& request) override {
    std::lock_guard lock(mu_);
    std::vector<double> values;
    for (const auto& details : request.metric_data) {
      for (const auto& point : details.datapoints) values.push_back(point.value);
    }
    posts_.push_back(values);
    requests_.push_back(request);
    return answer_;
  }
  void Answer(PostResult answer) {
    std::lock_guard lock(mu_);
    answer_ = std::move(answer);
  }
  // The datapoint values of each request, in order.
  std::vector<std::vector<double>> Posts() const {
    std::lock_guard lock(mu_);
    return posts_;
  }
  std::vector<MetricRequest> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  mutable std::mutex mu_;
  // The default answer is a 200 with request id "req-1", which the healthy-path log expectations
  // rely on.
  PostResult answer_{.response = PostResponse{.status_code = 200, .vym_request_id = "req-1"}};
  std::vector<std::vector<double>> posts_;
  std::vector<MetricRequest> requests_;
};

// Carries both a response and an error, so it models a service that answered with a failure rather
// than a transport fault.
inline PostResult ServiceUnavailable() {
  return PostResult{.response = PostResponse{.status_code = 503}, .error = Error("Service Unavailable (503)")};
}

// Cycle n (from 1) holds `points_per_cycle` data points of value n.
class FakeAgent final : public TelemetryAgent {
 public:
  explicit FakeAgent(testing::FakeClock& clock, int points_per_cycle = 1)
      : clock_(clock), breakers_(clock, random_), points_per_cycle_(points_per_cycle) {}

  circuitbreaker::CircuitBreakers& Breakers() override { return breakers_; }
  collector::CyclePtr CollectMetrics() override {
    const int n = ++collections_;
    // The count is bumped before the fault check, so a faulting collection still uses up its
    // number: with a fault on 2, the next cycle is 3. An empty throw_on_ never faults.
    if (throw_on_ && throw_on_(n)) throw std::runtime_error("collector fault");
    auto cycle = std::make_shared<collector::Cycle>();
    for (int i = 0; i < points_per_cycle_; ++i) cycle->push_back(collector::MakeDataPoint("CpuUtilization", n, clock_));
    return cycle;
  }
  Result<instancemetadata::InstanceMetadata> GetMetadata() override {
    if (metadata_error) return Fail(*metadata_error);
    return TestInstance();
  }
  Result<std::shared_ptr<MonitoringPoster>> GetMonitoringClient() override {
    if (client_error) return Fail(*client_error);
    // Each call returns another owner of the same poster, so the test can still read what the job
    // posted.
    return std::shared_ptr<MonitoringPoster>(poster);
  }

  void SetLastPostError(std::optional<Error> error) override {
    std::lock_guard lock(mu_);
    last_post_err_ = std::move(error);
  }
  std::optional<Error> LastPostError() const {
    std::lock_guard lock(mu_);
    return last_post_err_;
  }

  std::optional<Error> metadata_error;
  std::optional<Error> client_error;
  std::shared_ptr<FakePoster> poster = std::make_shared<FakePoster>();
  std::function<bool(int collection)> throw_on_;

 private:
  testing::FakeClock& clock_;
  // Declared before breakers_ because the breakers' constructor takes it, and members are built in
  // declaration order.
  testing::FakeRandom random_;
  circuitbreaker::CircuitBreakers breakers_;
  int points_per_cycle_;
  // Atomic because overlapping runs may collect at the same time.
  std::atomic<int> collections_{0};
  mutable std::mutex mu_;
  std::optional<Error> last_post_err_;
};

}  // namespace senlo::plugin::telemetry
