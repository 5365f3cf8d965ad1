#pragma once

// Requests and responses in HTTP/1.1 wire form for debug logs. Credentials never appear: the
// "Authorization" and "Vym-Obo-Token" headers are left out of every dump, and a body that is
// marked secret, or that carries a token, a private key or a passphrase, is replaced by
// kRedactedBody.

#include <string>

#include "sdk/common/http/http.h"

namespace senlo::common::http {

// kRedact: a body, if any, is shown as kRedactedBody (the exchange carries credentials).
enum class DumpBody { kInclude, kOmit, kRedact };

inline constexpr std::string_view kRedactedBody = "<body redacted: it may carry a credential>";

// Headers whose values are secrets; dumps leave them out.
bool IsSecretHeader(std::string_view name);

// Whether a body's text carries a security token, a private key or a passphrase.
bool CarriesCredential(std::string_view body);
// The body as a dump may show it: itself, or kRedactedBody.
std::string_view BodyForLog(std::string_view body);

// Request line, Host, the headers in name order, a blank line and, when asked, the bytes of a
// byte body (a stream body is never read).
std::string DumpRequest(const HttpRequest& request, DumpBody body);
// Status line, the headers in name order, a blank line and, when asked, the body.
std::string DumpResponse(const HttpResponse& response, DumpBody body);

}  // namespace senlo::common::http
