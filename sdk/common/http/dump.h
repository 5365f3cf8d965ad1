#pragma once

// Requests and responses in HTTP/1.1 wire form for debug logs. Credentials never appear: the
// "Authorization" and "Vym-Obo-Token" headers are left out of every dump.

#include <string>

#include "sdk/common/http/http.h"

namespace senlo::common {

enum class DumpBody { kInclude, kOmit };

// Headers whose values are secrets; dumps leave them out.
bool IsSecretHeader(std::string_view name);

// Request line, Host, the headers in name order, a blank line and, when asked, the bytes of a
// byte body (a stream body is never read).
std::string DumpRequest(const HttpRequest& request, DumpBody body);
// Status line, the headers in name order, a blank line and, when asked, the body.
std::string DumpResponse(const HttpResponse& response, DumpBody body);

}  // namespace senlo::common
