/*
 * Parses, resolves and prints request URLs and encodes their path and query. ParseUrl splits off
 * fragment, query, scheme and authority in that order and keeps raw_path only when the given path
 * spelling differs from PathEscape's; EscapedPath prefers that spelling again. ResolveReference
 * builds on ParseUrl.
 */
#include "sdk/common/http/url.h"

#include "platform/ascii.h"
#include "platform/gofmt/quote.h"
#include "platform/path.h"

namespace senlo::common::http {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool IsUnreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

bool KeepInPath(char c) { return IsUnreserved(c) || std::string_view("$&+,/:;=@").find(c) != std::string_view::npos; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes a byte as '%' and two upper-case hex digits: a space becomes "%20".
void AppendEscaped(std::string& out, char c) {
  const auto byte = static_cast<unsigned char>(c);
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

// Decodes %XX escapes, and '+' to a space only for query text; a '%' with fewer than two bytes
// after it, or with a non-hex digit, fails with up to three bytes of the escape quoted, as in "%4"
// or "%zz".
Result<std::string> Unescape(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) {
        return Fail("invalid URL escape " + gofmt::Quote(text.substr(i, 3)));
      }
      const int hi = HexValue(text[i + 1]);
      const int lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return Fail("invalid URL escape " + gofmt::Quote(text.substr(i, 3)));
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

bool IsValidScheme(std::string_view scheme) {
  if (scheme.empty() || !((scheme[0] >= 'a' && scheme[0] <= 'z') || (scheme[0] >= 'A' && scheme[0] <= 'Z'))) {
    return false;
  }
  for (char c : scheme) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Rejects control bytes, spaces and DEL. A last colon with no ']' after it starts a port, which
// must be all digits: "h:443" and "[::1]:443" pass, "h:x" fails, and the colons inside "[::1]" are
// not taken for a port.
Result<void> CheckHost(std::string_view host) {
  for (char c : host) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return Fail("invalid character in host name");
  }
  const size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos) {
    for (char c : host.substr(colon + 1)) {
      if (c < '0' || c > '9') return Fail("invalid port " + gofmt::Quote(host.substr(colon)) + " after host");
    }
  }
  return {};
}

}  // namespace

std::string PathEscape(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (KeepInPath(c)) {
      out += c;
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

std::string QueryEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (IsUnreserved(c)) {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

Result<std::string> PathUnescape(std::string_view text) { return Unescape(text, false); }

// Keys come out in map order; a key with several values gives one pair per value, and a key with
// no values gives nothing.
std::string EncodeQuery(const QueryValues& values) {
  std::string out;
  for (const auto& [key, list] : values) {
    for (const std::string& v : list) {
      if (!out.empty()) out += '&';
      out += QueryEscape(key);
      out += '=';
      out += QueryEscape(v);
    }
  }
  return out;
}

// Empty pairs as in "a=1&&b=2" are skipped, a pair without '=' gets an empty value, and a repeated
// key appends: "a=1&a=2" gives a -> ["1","2"].
Result<QueryValues> ParseQuery(std::string_view raw_query) {
  QueryValues values;
  while (!raw_query.empty()) {
    const size_t amp = raw_query.find('&');
    std::string_view pair = raw_query.substr(0, amp);
    raw_query = amp == std::string_view::npos ? std::string_view() : raw_query.substr(amp + 1);
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    Result<std::string> key = Unescape(pair.substr(0, eq), true);
    if (!key) return std::unexpected(std::move(key.error()));
    Result<std::string> value = Unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    if (!value) return std::unexpected(std::move(value.error()));
    values[*key].push_back(std::move(*value));
  }
  return values;
}

// raw_path is used only while it still decodes to path, so a caller that changes path without
// clearing raw_path gets the standard escaping.
std::string Url::EscapedPath() const {
  if (!raw_path.empty()) {
    Result<std::string> decoded = PathUnescape(raw_path);
    if (decoded && *decoded == path) return raw_path;
  }
  return PathEscape(path);
}

std::string Url::RequestURI() const {
  std::string out = EscapedPath();
  if (out.empty()) out = "/";
  if (!raw_query.empty()) {
    out += '?';
    out += raw_query;
  }
  return out;
}

std::string Url::String() const {
  std::string out;
  if (!scheme.empty()) {
    out += scheme;
    out += "://";
  }
  out += host;
  std::string escaped = EscapedPath();
  if (!escaped.empty() && escaped.front() != '/' && !host.empty()) out += '/';
  out += escaped;
  if (!raw_query.empty()) {
    out += '?';
    out += raw_query;
  }
  return out;
}

Result<Url> ParseUrl(std::string_view text) {
  const auto failed = [&](std::string reason) {
    return Fail("parse " + gofmt::Quote(text) + ": " + std::move(reason));
  };
  Url url;
  // The fragment is cut before the query, so a '?' after '#' is no query; the query is cut before
  // the scheme, so "://" inside it is no scheme separator.
  std::string_view rest = text.substr(0, text.find('#'));
  const size_t query = rest.find('?');
  if (query != std::string_view::npos) {
    url.raw_query = std::string(rest.substr(query + 1));
    rest = rest.substr(0, query);
  }
  const size_t sep = rest.find("://");
  if (sep != std::string_view::npos) {
    if (!IsValidScheme(rest.substr(0, sep))) return failed("first path segment in URL cannot contain colon");
    url.scheme = std::string(rest.substr(0, sep));
    url.scheme = platform::ToLower(url.scheme);
    rest = rest.substr(sep + 3);
    const size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // Any userinfo up to the last '@' is dropped from the authority and never reaches host.
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    if (Result<void> ok = CheckHost(authority); !ok) return failed(ok.error().Message());
    url.host = std::string(authority);
  }
  Result<std::string> path = PathUnescape(rest);
  if (!path) return failed(path.error().Message());
  url.path = std::move(*path);
  // Example: "/a%2Fb" decodes to "/a/b", whose standard escaping "/a/b" differs, so raw_path keeps
  // "/a%2Fb" and the escaped slash survives into RequestURI.
  if (PathEscape(url.path) != rest) url.raw_path = std::string(rest);
  return url;
}

Result<Url> ResolveReference(const Url& base, std::string_view ref) {
  ref = ref.substr(0, ref.find('#'));
  if (ref.starts_with("//")) return ParseUrl(base.scheme + ":" + std::string(ref));
  const size_t sep = ref.find("://");
  if (sep != std::string_view::npos && sep < ref.find_first_of("/?")) return ParseUrl(ref);
  Result<Url> relative = ParseUrl(ref);
  if (!relative) return relative;
  Url out = base;
  // The base query stays only when ref has neither a '?' nor a path, so an empty ref gives the
  // base itself.
  if (ref.find('?') != std::string_view::npos || !relative->path.empty()) out.raw_query = relative->raw_query;
  if (relative->path.empty()) return out;
  std::string path = relative->path;
  // A relative path replaces the last segment of the base path: base "/a/b" and "c/d" give
  // "/a/c/d".
  if (!path.starts_with('/')) path = base.path.substr(0, base.path.rfind('/') + 1) + path;
  std::string cleaned = platform::CleanPath(path.starts_with('/') ? path : "/" + path);
  // A reference naming a directory keeps its trailing slash.
  const bool directory = path.ends_with('/') || path.ends_with("/.") || path.ends_with("/..");
  if (directory && cleaned != "/") cleaned += '/';
  // The reference's escaped spelling is kept only when joining and cleaning left its path
  // unchanged.
  out.raw_path = cleaned == relative->path ? relative->raw_path : std::string();
  out.path = std::move(cleaned);
  return out;
}

}  // namespace senlo::common::http
