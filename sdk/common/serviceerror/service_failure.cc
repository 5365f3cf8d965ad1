/*
 * Builds the library's error for an HTTP error status and re-labels one for the service and
 * operation that produced it. A ServiceFailure turns into an Error whose message is its
 * ErrorText() and whose detail is a copy of the record. PostProcessServiceError looks for such a
 * record in any Error, fills in the naming and link fields on a copy, and rebuilds the Error from
 * that copy, so the message always matches the record.
 */
#include "sdk/common/serviceerror/service_failure.h"

#include <memory>

#include "platform/ascii.h"
#include "platform/gofmt/sprintf.h"

namespace senlo::common::serviceerror {
namespace {

constexpr std::string_view kErrorReferencePath = "/iaas/Content/API/References/apierrors.htm";

}  // namespace

std::string ServiceFailure::ErrorText() const {
  std::string also;
  // With no operation reference link, `also` stays empty and the troubleshooting line ends right
  // after its own sentence.
  if (!operation_reference_link.empty()) {
    also = gofmt::Sprintf("\nAlso see %s for details on this operation's requirements.", operation_reference_link);
  }
  // The last argument repeats target_service for the closing "unable to resolve this %s issue"
  // sentence.
  return gofmt::Sprintf(
      "Error returned by %s Service. Http Status Code: %d. Error Code: %s. Vym request id: %s. Message: %s\n"
      "Operation Name: %s\n"
      "Timestamp: %s\n"
      "Client Version: %s\n"
      "Request Endpoint: %s\n"
      "Troubleshooting Tips: See %s for more information about resolving this error.%s\n"
      "To log the details of the request and the response, set the environment variable KIV_SDK_DEBUG to info "
      "or a higher level (debug, verbose) and repeat the call.\n"
      "If you are unable to resolve this %s issue, please contact Tarvin support and provide them this full error "
      "message.",
      target_service, status_code, code, vym_request_id, message, operation_name, timestamp.String(), client_version,
      request_target, error_troubleshooting_link, also, target_service);
}

Error ServiceFailure::ToError() const { return Error(ErrorText(), std::make_shared<const ServiceFailure>(*this)); }

const ServiceError* IsServiceError(const Error& error) { return error.Find<ServiceError>(); }

Error PostProcessServiceError(const Error& error, std::string_view service, std::string_view operation,
                              std::string_view reference_link) {
  // Find also looks through wrapped errors; any error without a ServiceFailure comes back as it
  // was.
  const ServiceFailure* failure = error.Find<ServiceFailure>();
  if (failure == nullptr) return error;
  ServiceFailure copy = *failure;
  copy.target_service = service;
  copy.operation_name = operation;
  copy.operation_reference_link = reference_link;
  // Host, path and an anchor built from the status twice and the lower-cased code: status 404 with
  // code "NotFound" ends in "#apierrors_404__404_notfound".
  copy.error_troubleshooting_link = gofmt::Sprintf("%s%s#apierrors_%v__%v_%s", kDocumentationHost, kErrorReferencePath,
                                                   copy.status_code, copy.status_code, platform::ToLower(copy.code));
  // A new Error built from the copy, so its message names the new service and operation.
  return copy.ToError();
}

}  // namespace senlo::common::serviceerror
