// HTTP answers into records. Input: "Name: value" header lines, an empty line, then the body.
#include "sdk/common/marshal/response_unmarshaller.h"

#include "fuzz/fuzz_target.h"
#include "sdk/common/auth/federation_records.h"
#include "sdk/common/http/http.h"
#include "sdk/monitoring/post_metric_data.h"

namespace {
// Builds a status-200 response: the text before the first blank line is header lines split at ":
// ", and the rest is the body. A line without ": " sets a header with an empty value. For example,
// "A: 1\n\nbody" gives header A=1 and the body "body".
senlo::common::http::HttpResponse Response(std::string_view data) {
  senlo::common::http::HttpResponse response;
  response.status_code = 200;
  // Without a blank line, the whole input is treated as headers and the body is empty.
  auto [head, body] = senlo::fuzz::SplitOnce(data, "\n\n");
  while (!head.empty()) {
    auto [line, rest] = senlo::fuzz::SplitOnce(head, "\n");
    auto [name, value] = senlo::fuzz::SplitOnce(line, ": ");
    response.header.Set(name, std::string(value));
    head = rest;
  }
  response.body = senlo::common::http::HttpBody::FromBytes(std::string(body));
  return response;
}
}  // namespace

SENLO_FUZZ_TARGET(response_unmarshaller) {
  {
    // Each record type decodes its own freshly built response.
    senlo::common::http::HttpResponse response = Response(data);
    senlo::monitoring::PostMetricDataResponse record;
    (void)senlo::common::marshal::UnmarshalResponse(response, record);
  }
  {
    senlo::common::http::HttpResponse response = Response(data);
    senlo::common::auth::X509FederationResponse record;
    (void)senlo::common::marshal::UnmarshalResponse(response, record);
  }
}
