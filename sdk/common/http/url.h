#pragma once

// URLs of requests: scheme, host (with port), path, query. The path is held decoded; `raw_path`
// keeps a particular escaped spelling when it differs from the standard escaping.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace senlo::common::http {

struct Url {
  std::string scheme;     // "https"; empty for a relative URL.
  std::string host;       // "name" or "name:port".
  std::string path;       // Decoded.
  std::string raw_path;   // Escaped spelling of `path`, or empty for the standard one.
  std::string raw_query;  // Without the "?".

  // `raw_path` when it is a valid spelling of `path`, else the standard escaping of `path`.
  std::string EscapedPath() const;
  // The escaped path ("/" when empty), then "?" and the query when there is one.
  std::string RequestURI() const;
  // "scheme://host/path?query".
  std::string String() const;
};

// Parses an absolute ("https://host:1/p?q") or relative ("/p?q") URL; a fragment is dropped.
// Errors read `parse "<text>": <reason>`.
[[nodiscard]] Result<Url> ParseUrl(std::string_view text);

// `ref` (as a Location header gives it: absolute, "//host/p", "/p", "p", "?q") resolved against
// `base`; dot segments are removed from the result's path.
[[nodiscard]] Result<Url> ResolveReference(const Url& base, std::string_view ref);

// Escaping as paths and query components need it (upper-case hex digits).
std::string PathEscape(std::string_view path);   // Keeps "/".
std::string QueryEscape(std::string_view text);  // Space becomes "+".
// Decodes %XX escapes; an invalid escape fails with `invalid URL escape "%zz"`.
[[nodiscard]] Result<std::string> PathUnescape(std::string_view text);

// Query parameters as key -> values; Encode writes keys in ascending order ("a=1&b=x+y").
using QueryValues = std::map<std::string, std::vector<std::string>, std::less<>>;
std::string EncodeQuery(const QueryValues& values);
[[nodiscard]] Result<QueryValues> ParseQuery(std::string_view raw_query);

}  // namespace senlo::common::http
