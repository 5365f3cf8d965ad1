/*
 * Sends one prepared request and turns failure statuses into service failures. HttpDo keeps an
 * in-memory copy of a small request body for logging and dumps the request at debug level. It then
 * dispatches; for a status from 300 to 599 it dumps the failed exchange at info level and builds
 * the error with NewServiceFailureFromResponse, while other statuses are dumped at debug level and
 * returned without error. NewServiceFailureFromResponse fills the failure from the response
 * headers and the clock first, then overrides each field that the JSON error body carries. The
 * dump helpers choose, by log level, body size and the secret flag, whether a body is shown,
 * redacted or omitted.
 */
#include "sdk/common/client/http_do.h"

#include <algorithm>

#include "platform/gofmt/sprintf.h"
#include "sdk/common/http/dump.h"
#include "sdk/common/log/sdk_logger.h"
#include "sdk/common/marshal/json_codec.h"
#include "sdk/common/marshal/record.h"
#include "sdk/common/marshal/sdk_time.h"
#include "sdk/common/version/version.h"

namespace senlo::common::client {
namespace {

// The keys of a JSON error body; keys present replace what the response headers gave.
struct ErrorBody {
  // Every key is optional, so a key missing from the body leaves the value taken from the headers.
  std::optional<std::string> code, message, original_message, original_message_template;
  std::optional<std::map<std::string, std::string>> message_arguments;
  std::optional<std::string> vym_request_id, target_service, operation_name;
  std::optional<marshal::SDKTime> timestamp;
  std::optional<std::string> request_target, client_version, operation_reference_link, error_troubleshooting_link;

  // A static field table maps each member to its JSON key. Only "code" and "message" are marked
  // omitempty.
  static const marshal::RecordType& Type() {
    static constexpr marshal::FieldInfo kFields[] = {
        marshal::Field<&ErrorBody::code>("Code", {.json = "code,omitempty"}),
        marshal::Field<&ErrorBody::message>("Message", {.json = "message,omitempty"}),
        marshal::Field<&ErrorBody::original_message>("OriginalMessage", {.json = "originalMessage"}),
        marshal::Field<&ErrorBody::original_message_template>("OriginalMessageTemplate",
                                                              {.json = "originalMessageTemplate"}),
        marshal::Field<&ErrorBody::message_arguments>("MessageArgument", {.json = "messageArguments"}),
        marshal::Field<&ErrorBody::vym_request_id>("VymRequestID", {.json = "vym-request-id"}),
        marshal::Field<&ErrorBody::target_service>("TargetService", {.json = "target-service"}),
        marshal::Field<&ErrorBody::operation_name>("OperationName", {.json = "operation-name"}),
        marshal::Field<&ErrorBody::timestamp>("Timestamp", {.json = "timestamp"}),
        marshal::Field<&ErrorBody::request_target>("RequestTarget", {.json = "request-target"}),
        marshal::Field<&ErrorBody::client_version>("ClientVersion", {.json = "client-version"}),
        marshal::Field<&ErrorBody::operation_reference_link>("OperationReferenceLink",
                                                             {.json = "operation-reference-link"}),
        marshal::Field<&ErrorBody::error_troubleshooting_link>("ErrorTroubleshootingLink",
                                                               {.json = "error-troubleshooting-link"}),
    };
    static constexpr marshal::RecordType kType{"servicefailure", kFields};
    return kType;
  }
};

// An absent value leaves the target as it was.
void Assign(std::string& to, const std::optional<std::string>& from) {
  if (from) to = *from;
}

// Uses the response's Date when it parses. A Date ending in " GMT" gives zone "GMT", and one
// ending in "+0100" keeps "UTC" as its name, with the parsed offset.
serviceerror::ZonedTime FailureTime(const http::HttpResponse& response, const platform::Clock& clock) {
  Result<marshal::SDKTime> parsed = marshal::ParseHeaderTime(response.header.Get("Date"));
  if (parsed) {
    const std::string_view date = response.header.Get("Date");
    // The zone's own name when the text ends in one ("GMT"), else the numeric offset's.
    std::string zone = "UTC";
    if (const size_t space = date.rfind(' '); space != std::string_view::npos) {
      const std::string_view last = date.substr(space + 1);
      if (!last.empty() && last.find_first_of("+-0123456789") == std::string_view::npos) zone = last;
    }
    return {.time = parsed->time, .utc_offset = parsed->utc_offset, .zone = zone};
  }
  // An unreadable or missing Date falls back to the clock's current time, with the default offset
  // and zone.
  return {.time = std::chrono::time_point_cast<std::chrono::nanoseconds>(clock.Now())};
}

// Whether a body is over the dump limit: by its declared length, or by the bytes in memory
// when the length was not declared (a chunked answer) or understated.
bool TooBig(int64_t content_length, const http::HttpBody& body) {
  // For example, content_length -1 (undeclared) with 2,000,000 bytes in memory gives a maximum of
  // 2,000,000, which is above 1,024,000, so the body counts as too big.
  return std::max(content_length, static_cast<int64_t>(body.Bytes().size())) > kMaxBodyLenForDebug;
}

// The body only at verbose level, and never one over the limit.
http::DumpBody VerboseBody(int64_t content_length, const http::HttpBody& body, bool secret) {
  // Below verbose no body is shown at all. A secret exchange is redacted whatever its size, before
  // the size check is reached.
  if (log::CurrentLogLevel() < log::kLogVerbose) return http::DumpBody::kOmit;
  if (secret) return http::DumpBody::kRedact;
  if (!TooBig(content_length, body)) return http::DumpBody::kInclude;
  log::Debugf("not dumping body too big\n");
  return http::DumpBody::kOmit;
}

void DumpFailedExchange(const http::HttpRequest& request, std::string_view request_body,
                        const http::HttpResponse& response, bool secret) {
  // Below verbose level the request is dumped here without a body, then its logged body is added
  // only when the copy is non-empty and the request is not over the limit.
  if (log::CurrentLogLevel() < log::kLogVerbose) {
    const bool too_big = TooBig(request.content_length, request.body);
    if (too_big) log::Logf("not dumping body too big\n");
    log::Logf("Dump Request %s", http::DumpRequest(request, http::DumpBody::kOmit));
    if (!request_body.empty() && !too_big) {
      log::Logf("Dump Request Body: \n%s", secret ? http::kRedactedBody : http::BodyForLog(request_body));
    }
  }
  // The response's headers are always dumped. Its body is included or redacted at this level
  // unless it is over the limit.
  if (TooBig(response.content_length, response.body)) {
    log::Logf("not dumping body too big\n");
    log::Logf("Dump Response %s", http::DumpResponse(response, http::DumpBody::kOmit));
    return;
  }
  log::Logf("Dump Response %s",
            http::DumpResponse(response, secret ? http::DumpBody::kRedact : http::DumpBody::kInclude));
}

}  // namespace

serviceerror::ServiceFailure NewServiceFailureFromResponse(const http::HttpRequest& request,
                                                           const http::HttpResponse& response,
                                                           const platform::Clock& clock) {
  // Header- and clock-derived fields come first so the JSON body can override them.
  serviceerror::ServiceFailure failure;
  failure.timestamp = FailureTime(response, clock);
  failure.status_code = response.status_code;
  failure.vym_request_id = std::string(response.header.Get("vym-request-id"));
  failure.client_version = version::ClientVersion();
  failure.request_target = gofmt::Sprintf("%s %s", request.method, request.url.String());
  // A streamed body is not read, so the caller can still consume it, and the message states why no
  // details are present.
  if (response.body.IsStream()) {
    failure.message = "The body of the response was not readable, due to :unread stream";
    return failure;
  }
  const std::string_view body = response.body.Bytes();
  ErrorBody decoded;
  // On a parse failure the message quotes the whole raw body.
  if (Result<void> ok = marshal::DecodeJson(body, decoded); !ok) {
    log::Debugf("Error response could not be parsed due to: %s", ok.error().Message());
    failure.message = gofmt::Sprintf("Failed to parse json from response body due to: %s. With response body %s.",
                                     ok.error().Message(), body);
    return failure;
  }
  Assign(failure.code, decoded.code);
  Assign(failure.message, decoded.message);
  Assign(failure.original_message, decoded.original_message);
  Assign(failure.original_message_template, decoded.original_message_template);
  // The arguments map replaces the previous one whole; it is not merged.
  if (decoded.message_arguments) failure.message_argument = *decoded.message_arguments;
  Assign(failure.vym_request_id, decoded.vym_request_id);
  Assign(failure.target_service, decoded.target_service);
  Assign(failure.operation_name, decoded.operation_name);
  // The body's timestamp replaces the Date-derived one, but without a zone name.
  if (decoded.timestamp) {
    failure.timestamp = {.time = decoded.timestamp->time, .utc_offset = decoded.timestamp->utc_offset};
  }
  Assign(failure.request_target, decoded.request_target);
  Assign(failure.client_version, decoded.client_version);
  Assign(failure.operation_reference_link, decoded.operation_reference_link);
  Assign(failure.error_troubleshooting_link, decoded.error_troubleshooting_link);
  return failure;
}

CallOutcome HttpDo(http::HTTPRequestDispatcher& dispatcher, http::HttpRequest& request, const platform::Clock& clock,
                   bool secret_bodies) {
  // The logging copy shares the request's bytes: in-memory bodies are immutable.
  std::shared_ptr<const std::string> logging_copy;
  // Only bodies whose declared length is within the limit are read into memory; an undeclared
  // length of -1 also passes. A failed read leaves no logging copy.
  if (!request.body.IsNone() && request.content_length <= kMaxBodyLenForDebug) {
    if (request.body.ReadIntoMemory()) logging_copy = request.body.SharedBytes();
  }
  // The dump is built only when debug logging is on.
  log::IfDebug([&] {
    log::Debugf("Dump Request %s",
                http::DumpRequest(request, VerboseBody(request.content_length, request.body, secret_bodies)));
  });
  // A transport failure is logged and returned with no response.
  Result<http::HttpResponse> response = dispatcher.Do(request);
  if (!response) {
    log::Logf("%v\n", response.error());
    return {std::nullopt, std::move(response.error())};
  }
  // A redirect still standing after the dispatcher's own following is no success either.
  if (response->status_code >= 300 && response->status_code <= 599) {
    // The exchange is dumped before the response is moved into the outcome.
    log::IfInfo([&] {
      DumpFailedExchange(request, logging_copy ? *logging_copy : std::string_view(), *response, secret_bodies);
    });
    // The response is returned together with its failure, so callers such as CallWithDetails can
    // both inspect the status and record history.
    Error failure = NewServiceFailureFromResponse(request, *response, clock).ToError();
    return {std::move(*response), std::move(failure)};
  }
  log::IfDebug([&] {
    log::Debugf("Dump Response %s",
                http::DumpResponse(*response, VerboseBody(response->content_length, response->body, secret_bodies)));
  });
  return {std::move(*response), std::nullopt};
}

}  // namespace senlo::common::client
