/*
 * Checks CallPost's log line and returned result for successes and failures. SlowPoster spends a
 * chosen span of fake time inside the post, so the logged elapsed time is exactly that span.
 */
#include "plugins/senlo/telemetry/post.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/plugins/senlo/telemetry/fakes.h"

namespace senlo::plugin::telemetry {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Takes `delay` of fake time, then answers.
class SlowPoster final : public MonitoringPoster {
 public:
  SlowPoster(testing::FakeClock& clock, std::chrono::nanoseconds delay, PostResult answer)
      : clock_(clock), delay_(delay), answer_(std::move(answer)) {}
  PostResult PostMetricData(const MetricRequest&) override {
    // Advancing the shared fake clock here is what CallPost measures as the post's duration.
    clock_.Advance(delay_);
    return answer_;
  }

 private:
  testing::FakeClock& clock_;
  std::chrono::nanoseconds delay_;
  PostResult answer_;
};

TEST(CallPostTest, LogsOutcomeAndElapsedTime) {
  const struct {
    std::chrono::nanoseconds delay;
    PostResult answer;
    const char* want_log;
  } kCases[] = {
      {849'600us, PostResult{.response = PostResponse{.status_code = 200, .vym_request_id = "abc"}},
       "Sent metrics status: 200; took: 850ms; with vym-request-id:abc; "},
      // A success without a request identifier logs an empty one.
      {2s, PostResult{.response = PostResponse{.status_code = 200}},
       "Sent metrics status: 200; took: 2s; with vym-request-id:; "},
      {1234ms, ServiceUnavailable(), "Failed to send metrics: took: 1.234s, Service Unavailable (503)"},
      {123'500ms, PostResult{.error = Error("connection reset")},
       "Failed to send metrics: took: 2m3.5s, connection reset"},
  };
  // Elapsed time is logged rounded and compact: 849,600 µs shows as 850ms, 1,234 ms as 1.234s, and
  // 123,500 ms as 2m3.5s.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want_log);
    CapturedLog log;
    testing::FakeClock clock;
    SlowPoster poster(clock, c.delay, c.answer);
    const PostResult got = CallPost(clock, poster, MetricRequest{});
    EXPECT_THAT(log.Text(), HasSubstr(c.want_log));
    // The result is passed through unchanged: error and response are present exactly when the
    // poster's answer had them.
    EXPECT_EQ(got.error.has_value(), c.answer.error.has_value());
    EXPECT_EQ(got.response.has_value(), c.answer.response.has_value());
  }
}

}  // namespace
}  // namespace senlo::plugin::telemetry
