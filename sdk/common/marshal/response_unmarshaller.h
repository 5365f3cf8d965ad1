#pragma once

// Filling response records from HTTP responses (see record.h for the field tables): header
// fields from headers, header collections from prefixed headers, the body field from the JSON
// body (or the raw stream, or plain text).

#include "platform/error.h"
#include "sdk/common/http/http.h"
#include "sdk/common/marshal/record.h"

namespace senlo::common::marshal {

// A "text/event-stream" response is left unread. Stops at the first failing field.
[[nodiscard]] Result<void> UnmarshalResponse(http::HttpResponse& response, const RecordType& type, void* record);
template <internal::Record R>
[[nodiscard]] Result<void> UnmarshalResponse(http::HttpResponse& response, R& record) {
  return UnmarshalResponse(response, R::Type(), &record);
}
// A null record fails with "can not unmarshal to response a pointer to nil structure".
template <internal::Record R>
[[nodiscard]] Result<void> UnmarshalResponse(http::HttpResponse& response, R* record) {
  if (record == nullptr) return Fail("can not unmarshal to response a pointer to nil structure");
  return UnmarshalResponse(response, R::Type(), record);
}

}  // namespace senlo::common::marshal
