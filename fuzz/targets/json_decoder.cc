// The JSON decoder, into the records the agent sends and the ones it receives.
#include "fuzz/fuzz_target.h"
#include "sdk/common/auth/federation_records.h"
#include "sdk/common/marshal/json_codec.h"
#include "sdk/monitoring/metric_records.h"

SENLO_FUZZ_TARGET(json_decoder) {
  senlo::monitoring::PostMetricDataDetails details;
  if (senlo::common::marshal::DecodeJson(data, details)) (void)senlo::common::marshal::EncodeJsonBody(details);
  senlo::monitoring::PostMetricDataResponseDetails answer;
  (void)senlo::common::marshal::DecodeJson(data, answer);
  senlo::common::auth::X509FederationRequest request;
  (void)senlo::common::marshal::DecodeJson(data, request);
}
