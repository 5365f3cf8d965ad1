#pragma once

// The plugin's recurring job: each run collects one cycle into a bounded ring; every batch-size
// runs it drains the ring and posts it (or writes it as CSV, or only logs it), all through the
// "telemetryCollect" and "telemetryPost" breakers of the controller's registry. A failed post hands
// its cycles back, so nothing collected is lost except by the ring's bound (batch size x batches
// kept): when posting fails for long, only the newest cycles survive. While "telemetryPost" is
// open, runs collect nothing and empty the ring. A batch that finds the ring empty (its collection
// failed, or an overlapping run drained it) sends nothing.
//
// Run() may overlap itself (the scheduler never lets it, but a direct caller may): the counter is
// atomic, the ring and the breakers are thread-safe, and overlapping drains each post what they
// received.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "agent/common/circuitbreaker/circuit_breakers.h"
#include "agent/common/ring/ring_channel.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/mutex.h"
#include "plugins/senlo/collector/data_point.h"
#include "plugins/senlo/config/config.h"
#include "plugins/senlo/options/run_options.h"
#include "plugins/senlo/telemetry/csv_writer.h"
#include "plugins/senlo/telemetry/post.h"
#include "plugins/senlo/telemetry/request.h"

namespace senlo::plugin::telemetry {

inline constexpr std::string_view kTelemetryCollectBreaker = "telemetryCollect";
inline constexpr std::string_view kTelemetryPostBreaker = "telemetryPost";
inline constexpr int64_t kMaxBatchSize = 30;
inline constexpr int64_t kMaxBatchCountInRing = 5;
inline constexpr uint32_t kCounterResetBatches = 100;  // The counter restarts at 100 x batch size.

// What the job needs from the lifecycle controller, which implements it.
class TelemetryAgent {
 public:
  virtual ~TelemetryAgent() = default;
  virtual circuitbreaker::CircuitBreakers& Breakers() = 0;
  // One collection cycle over the configured telemetry section.
  virtual collector::CyclePtr CollectMetrics() = 0;
  // The instance document, read through the (lazily built) metadata client.
  [[nodiscard]] virtual Result<instancemetadata::InstanceMetadata> GetMetadata() = 0;
  // The (lazily built, periodically rebuilt) monitoring client.
  [[nodiscard]] virtual Result<std::shared_ptr<MonitoringPoster>> GetMonitoringClient() = 0;
  // Keeps the outcome of the latest post attempt (none after a success) for the status report.
  // Called from the job's thread; overlapping runs may call it at once.
  virtual void SetLastPostError(std::optional<Error> error) = 0;
};

// Where a due batch goes: -csv wins over -dev, which wins over posting.
enum class Output { kPost, kCsv, kDryRun };

struct TelemetrySettings {
  int64_t batch_size = 0;           // Cycles per post; clamped to 1..30.
  int64_t batch_count_in_ring = 0;  // Batches the ring keeps; clamped to 1..5.
  Output output = Output::kPost;
  Namespace metric_namespace = Namespace::kProduction;  // kDev with -dev.
  CsvWriter* csv = nullptr;                             // Required with Output::kCsv; must outlive the job.
};

class Telemetry {
 public:
  // `agent` and `clock` must outlive the job.
  Telemetry(TelemetryAgent& agent, const TelemetrySettings& settings, platform::Clock& clock);

  // One run; called by the scheduler.
  void Run();

  uint32_t BatchSize() const { return batch_size_; }
  // Cycles collected since the counter was last reset.
  uint32_t Counter() const { return counter_.load(); }
  int CyclesInRing() const { return ring_->Len(); }
  int RingSize() const { return ring_->Size(); }

 private:
  void PostMetrics();
  void CollectWithCircuitBreaker();
  PostResult PostWithCircuitBreaker();
  Result<void> PostOperation(std::optional<PostResponse>& response);
  void AddOneCycleInRing(collector::CyclePtr cycle);
  void AddBackCyclesInRing(std::vector<collector::CyclePtr>& cycles);
  void ResetCounterIfNeeded();
  void ResetCounterAndCache(circuitbreaker::CircuitBreaker& breaker);
  std::vector<collector::CyclePtr> DrainRing();

  TelemetryAgent& agent_;
  platform::Clock& clock_;
  const uint32_t batch_size_;
  const Output output_;
  const Namespace namespace_;
  CsvWriter* const csv_;
  // Atomic because runs may overlap (see above).
  std::atomic<uint32_t> counter_{0};
  const std::unique_ptr<ring::RingChannel<collector::CyclePtr>> ring_;
};

// The job's settings for this run: the batch sizes of `config`, and where batches go by the
// command line (-csv wins over -dev; -dev also picks the development namespace).
TelemetrySettings SettingsFor(const config::MonitoringConfig& config, const options::RunOptions& options,
                              CsvWriter* csv);

// The job of one controller start (newTelemetry).
std::unique_ptr<Telemetry> NewTelemetry(TelemetryAgent& agent, const TelemetrySettings& settings,
                                        platform::Clock& clock);

}  // namespace senlo::plugin::telemetry
