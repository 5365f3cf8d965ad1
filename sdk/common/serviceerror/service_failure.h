#pragma once

// The library's error of an HTTP error status. A failed call returns an Error whose message is
// the record's ErrorText() and whose detail is the record:
//
//   if (const ServiceError* se = IsServiceError(result.error())) Use(se->GetHTTPStatusCode());

#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/gofmt/time.h"

namespace senlo::common::serviceerror {

// Host of the maker's documentation, used in reference and troubleshooting links.
inline constexpr std::string_view kDocumentationHost = "https://docs.tarvin-cloud.example";

// How callers recognise a service failure.
class ServiceError : public ErrorDetail {
 public:
  virtual const std::string& GetCode() const = 0;
  virtual int GetHTTPStatusCode() const = 0;
  virtual const std::string& GetMessage() const = 0;
  virtual const std::string& GetVymRequestID() const = 0;
};

// A time with the zone it was read in, printed as "2024-05-01 10:00:00 +0000 GMT".
struct ZonedTime {
  gofmt::TimePoint time{};
  std::chrono::seconds utc_offset{0};
  std::string zone = "UTC";
  std::string String() const { return gofmt::FormatTimeString(time, utc_offset, zone); }
};

struct ServiceFailure final : public ServiceError {
  int status_code = 0;
  std::string code;
  std::string message;
  std::string original_message;
  std::string original_message_template;
  std::map<std::string, std::string> message_argument;
  std::string vym_request_id;
  std::string target_service;
  std::string operation_name;
  ZonedTime timestamp;
  std::string request_target;  // Method, a space, the full URL.
  std::string client_version;
  std::string operation_reference_link;
  std::string error_troubleshooting_link;

  const std::string& GetCode() const override { return code; }
  int GetHTTPStatusCode() const override { return status_code; }
  const std::string& GetMessage() const override { return message; }
  const std::string& GetVymRequestID() const override { return vym_request_id; }
  const std::string& GetOriginalMessage() const { return original_message; }
  const std::string& GetOriginalMessageTemplate() const { return original_message_template; }
  const std::map<std::string, std::string>& GetMessageArgument() const { return message_argument; }
  const std::string& GetTargetService() const { return target_service; }
  const std::string& GetOperationName() const { return operation_name; }
  const ZonedTime& GetTimestamp() const { return timestamp; }
  const std::string& GetRequestTarget() const { return request_target; }
  const std::string& GetClientVersion() const { return client_version; }
  const std::string& GetOperationReferenceLink() const { return operation_reference_link; }
  const std::string& GetErrorTroubleshootingLink() const { return error_troubleshooting_link; }

  // The eight-line message.
  std::string ErrorText() const;
  // An Error carrying a copy of this record.
  Error ToError() const;
};

// The service error carried by `error` (or by an error it wraps), or null.
const ServiceError* IsServiceError(const Error& error);

// A service failure named for the service and operation, with the reference link and the
// troubleshooting link of its status and code; any other error unchanged.
Error PostProcessServiceError(const Error& error, std::string_view service, std::string_view operation,
                              std::string_view reference_link);

}  // namespace senlo::common::serviceerror
