/*
 * Collects one metric cycle per run into a ring and posts a batch every batch_size runs, with
 * collecting and posting each run under its own circuit breaker. PostMetrics is the per-run path.
 * If the post breaker is open, it empties the ring and resets the counter; otherwise it collects
 * and, when the counter is a multiple of the batch size, posts. PostOperation fetches the metadata
 * and the client, drains the ring, builds the request, and writes it to CSV, logs it as a dry run,
 * or sends it to the service. A failed send puts the drained cycles back.
 */
#include "plugins/senlo/telemetry/telemetry.h"

#include <algorithm>

#include "agent/common/logger/logger.h"

namespace senlo::plugin::telemetry {

using circuitbreaker::CircuitBreaker;

// The batch size is clamped to between 1 and kMaxBatchSize, so zero from the config becomes 1. The
// ring holds batch size times the clamped batch count, for example 10 × 3 = 30 cycles.
Telemetry::Telemetry(TelemetryAgent& agent, const TelemetrySettings& settings, platform::Clock& clock)
    : agent_(agent),
      clock_(clock),
      batch_size_(static_cast<uint32_t>(std::clamp<int64_t>(settings.batch_size, 1, kMaxBatchSize))),
      output_(settings.output),
      namespace_(settings.metric_namespace),
      csv_(settings.csv),
      ring_(ring::NewRingChannel<collector::CyclePtr>(
          static_cast<int>(batch_size_ * std::clamp<int64_t>(settings.batch_count_in_ring, 1, kMaxBatchCountInRing)))) {
}

void Telemetry::Run() { PostMetrics(); }

void Telemetry::PostMetrics() {
  CircuitBreaker& post_breaker = agent_.Breakers().GetDefaultCircuitBreaker(kTelemetryPostBreaker);
  // While posts are refused, cached cycles are dropped rather than held back.
  if (post_breaker.State() == circuitbreaker::State::kOpen) {
    ResetCounterAndCache(post_breaker);
    return;
  }
  CollectWithCircuitBreaker();
  // With batch_size 5, counters 1 to 4 return here and 5 posts. A collection that throws adds no
  // cycle and no count, so the batch is due one run later.
  if (counter_.load() % batch_size_ != 0) return;
  PostResult result = PostWithCircuitBreaker();
  // Errors that came with a response were already logged by CallPost; this line covers the rest,
  // such as metadata or client failures.
  if (result.error && !result.response) logger::Printf("telemetry metrics post err: %v", *result.error);
  // On success this stores an empty error, which clears any earlier failure.
  agent_.SetLastPostError(std::move(result.error));
}

void Telemetry::CollectWithCircuitBreaker() {
  CircuitBreaker& breaker = agent_.Breakers().GetDefaultCircuitBreaker(kTelemetryCollectBreaker);
  try {
    (void)breaker.Execute([this]() -> Result<void> {
      AddOneCycleInRing(agent_.CollectMetrics());
      return {};
    });
  } catch (...) {
    // The breaker has recorded and logged the fault; a failed collection must not cost the batch.
  }
}

PostResult Telemetry::PostWithCircuitBreaker() {
  // The counter is reset only at kCounterResetBatches × batch_size, itself a multiple of the batch
  // size, so the modulo check keeps falling on batch boundaries.
  ResetCounterIfNeeded();
  CircuitBreaker& breaker = agent_.Breakers().GetDefaultCircuitBreaker(kTelemetryPostBreaker);
  std::optional<PostResponse> response;
  // `response` is filled by reference inside the operation, so it survives even when the breaker
  // reports a failure.
  Result<void> outcome = breaker.Execute([&] { return PostOperation(response); });
  if (outcome) return PostResult{.response = std::move(response)};
  return PostResult{.response = std::move(response), .error = std::move(outcome.error())};
}

Result<void> Telemetry::PostOperation(std::optional<PostResponse>& response) {
  Result<instancemetadata::InstanceMetadata> metadata = agent_.GetMetadata();
  if (!metadata) return Fail(std::move(metadata.error()));
  Result<std::shared_ptr<MonitoringPoster>> client = agent_.GetMonitoringClient();
  if (!client) {
    logger::Print("could not initialize monitoring client, ", client.error());
    return Fail(std::move(client.error()));
  }
  // This is checked before draining, so the cycles stay in the ring when no CSV file is open.
  if (output_ == Output::kCsv && csv_ == nullptr) return Fail("no CSV file is open for -csv");
  std::vector<collector::CyclePtr> cycles = DrainRing();
  // An empty ring counts as success for the breaker.
  if (cycles.empty()) {
    // The service refuses an empty batch; posting one would only count against the breaker.
    logger::Debugln("no metric cycles in ring, nothing to post");
    return {};
  }
  const MetricRequest request = GetRequest(*metadata, cycles, namespace_);
  switch (output_) {
    case Output::kCsv:
      // A CSV failure ends the process inside ToCsv, so this path reports success.
      csv_->ToCsv(request);
      return {};
    case Output::kDryRun:
      logger::Print("DryRun: Sending Metrics Request: ", request.String());
      logger::Print("DryRun: Sent metrics");
      return {};
    case Output::kPost:
      break;
  }
  // CallPost logs the outcome and the elapsed time.
  PostResult result = CallPost(clock_, **client, request);
  response = std::move(result.response);
  if (!result.error) return {};
  // Only a failed send re-queues the drained cycles. CSV and dry-run output consume them.
  AddBackCyclesInRing(cycles);
  return Fail(std::move(*result.error));
}

void Telemetry::AddOneCycleInRing(collector::CyclePtr cycle) {
  ring_->In().Send(std::move(cycle));
  // The ring has queued the cycle when Send returns, so Len() below already counts it.
  const uint32_t counter = counter_.fetch_add(1) + 1;
  logger::Debugf("collected metric cycle: counter %v, cycles in ring: %v", counter, ring_->Len());
}

void Telemetry::AddBackCyclesInRing(std::vector<collector::CyclePtr>& cycles) {
  logger::Println("post failed. adding metrics back to ring");
  for (collector::CyclePtr& cycle : cycles) ring_->In().Send(std::move(cycle));
}

void Telemetry::ResetCounterIfNeeded() {
  if (counter_.load() < kCounterResetBatches * batch_size_) return;
  logger::Println("resetting counter to 0");
  counter_.store(0);
}

void Telemetry::ResetCounterAndCache(CircuitBreaker& breaker) {
  // An empty ring returns early, and the counter is then left unchanged.
  if (ring_->Len() < 1) return;
  counter_.store(0);
  // Size() + 1 non-blocking receives; each one becomes a no-op once the ring is empty.
  const int attempts = ring_->Size() + 1;
  for (int i = 0; i < attempts; ++i) (void)ring_->Out().TryReceive();
  logger::Printf("err: %v, resetting counter to 0, cycles in ring: %v, ", breaker.OpenError(), ring_->Len());
}

std::vector<collector::CyclePtr> Telemetry::DrainRing() {
  std::vector<collector::CyclePtr> cycles;
  // The same bounded number of non-blocking receives as the cache reset, so draining never waits
  // on a send.
  const int attempts = ring_->Size() + 1;
  cycles.reserve(static_cast<size_t>(attempts));
  for (int i = 0; i < attempts; ++i) {
    if (std::optional<collector::CyclePtr> cycle = ring_->Out().TryReceive()) cycles.push_back(std::move(*cycle));
  }
  return cycles;
}

TelemetrySettings SettingsFor(const config::MonitoringConfig& config, const options::RunOptions& options,
                              CsvWriter* csv) {
  Output output = Output::kPost;
  // -csv takes precedence over -dev for the output, but -dev still selects the namespace: -csv
  // -dev writes CSV records under the dev namespace.
  if (options.csv) {
    output = Output::kCsv;
  } else if (options.dev) {
    output = Output::kDryRun;
  }
  return TelemetrySettings{
      .batch_size = config.GetTelemetryBatchSize(),
      .batch_count_in_ring = config.GetTelemetryBatchCountInRing(),
      .output = output,
      .metric_namespace = options.dev ? Namespace::kDev : Namespace::kProduction,
      .csv = csv,
  };
}

std::unique_ptr<Telemetry> NewTelemetry(TelemetryAgent& agent, const TelemetrySettings& settings,
                                        platform::Clock& clock) {
  return std::make_unique<Telemetry>(agent, settings, clock);
}

}  // namespace senlo::plugin::telemetry
