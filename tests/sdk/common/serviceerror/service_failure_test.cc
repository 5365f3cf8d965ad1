#include "sdk/common/serviceerror/service_failure.h"

#include <gtest/gtest.h>

namespace senlo::common::serviceerror {
namespace {

ServiceFailure NotFound() {
  ServiceFailure f;
  f.status_code = 404;
  f.code = "NotAuthorizedOrNotFound";
  f.message = "x";
  f.vym_request_id = "req-1";
  f.timestamp = {.time = gofmt::TimePoint(std::chrono::seconds(1714557600)), .zone = "GMT"};
  f.request_target = "POST https://telemetry.example/20180401/metrics";
  f.client_version = "Tarvin-Kiv-Sdk-Cpp/65.93.2";
  return f;
}

TEST(ServiceFailureTest, PostProcessedMessage) {
  const Error raw = NotFound().ToError();
  const Error error = PostProcessServiceError(raw, "Monitoring", "PostMetricData", "https://docs.example/op");
  EXPECT_EQ(error.Message(),
            "Error returned by Monitoring Service. Http Status Code: 404. Error Code: NotAuthorizedOrNotFound. Vym "
            "request id: req-1. Message: x\n"
            "Operation Name: PostMetricData\n"
            "Timestamp: 2024-05-01 10:00:00 +0000 GMT\n"
            "Client Version: Tarvin-Kiv-Sdk-Cpp/65.93.2\n"
            "Request Endpoint: POST https://telemetry.example/20180401/metrics\n"
            "Troubleshooting Tips: See "
            "https://docs.tarvin-cloud.example/iaas/Content/API/References/apierrors.htm#apierrors_404__404_"
            "notauthorizedornotfound for more information about resolving this error.\n"
            "Also see https://docs.example/op for details on this operation's requirements.\n"
            "To log the details of the request and the response, set the environment variable KIV_SDK_DEBUG to info "
            "or a higher level (debug, verbose) and repeat the call.\n"
            "If you are unable to resolve this Monitoring issue, please contact Tarvin support and provide them this "
            "full error message.");
  const ServiceError* se = IsServiceError(error);
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->GetHTTPStatusCode(), 404);
  EXPECT_EQ(se->GetCode(), "NotAuthorizedOrNotFound");
  EXPECT_EQ(se->GetMessage(), "x");
  EXPECT_EQ(se->GetVymRequestID(), "req-1");
  const ServiceFailure* f = error.Find<ServiceFailure>();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->GetTargetService(), "Monitoring");
  EXPECT_EQ(f->GetOperationName(), "PostMetricData");
  EXPECT_EQ(f->GetOperationReferenceLink(), "https://docs.example/op");
  // The original is left alone.
  EXPECT_EQ(raw.Find<ServiceFailure>()->GetTargetService(), "");
}

TEST(ServiceFailureTest, WithoutReferenceLinkTheTipIsOneLine) {
  const Error error = PostProcessServiceError(NotFound().ToError(), "Monitoring", "PostMetricData", "");
  EXPECT_NE(error.Message().find("resolving this error.\nTo log"), std::string::npos);
  EXPECT_EQ(error.Message().find("Also see"), std::string::npos);
}

TEST(ServiceFailureTest, OtherErrorsPassUnchanged) {
  const Error plain("dial tcp: refused");
  EXPECT_EQ(IsServiceError(plain), nullptr);
  EXPECT_EQ(PostProcessServiceError(plain, "Monitoring", "PostMetricData", "l").Message(), "dial tcp: refused");
}

}  // namespace
}  // namespace senlo::common::serviceerror
