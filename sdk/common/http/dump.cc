/*
 * Renders requests and responses as HTTP/1.1 text for logs, with secret headers dropped and bodies
 * shown, left out or replaced by kRedactedBody. Header lines are sorted by name, so a dump does
 * not depend on insertion order. Only a byte body's bytes are used, so a stream body dumps as
 * nothing.
 */
#include "sdk/common/http/dump.h"

#include <algorithm>
#include <vector>

#include "platform/ascii.h"

namespace senlo::common::http {
namespace {

void AppendHeaders(std::string& out, const HeaderMap& header) {
  std::vector<const HeaderMap::Entry*> sorted;
  sorted.reserve(header.Size());
  for (const HeaderMap::Entry& e : header.Entries()) sorted.push_back(&e);
  // Names are canonical, so a byte-wise sort puts "Content-Type" before "Vym-Request-Id"; each
  // value of a name then gets its own line.
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->name < b->name; });
  for (const HeaderMap::Entry* e : sorted) {
    if (IsSecretHeader(e->name)) continue;
    for (const std::string& v : e->values) {
      out += e->name;
      out += ": ";
      out += v;
      out += "\r\n";
    }
  }
}

void AppendBody(std::string& out, std::string_view body, DumpBody mode) {
  if (mode == DumpBody::kOmit || body.empty()) return;
  out += mode == DumpBody::kRedact ? kRedactedBody : BodyForLog(body);
}

// Case-insensitive substring test that tries every start position, so "private key-----" in lower
// case still matches.
bool ContainsFolded(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return false;
  for (size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (platform::EqualFold(text.substr(i, part.size()), part)) return true;
  }
  return false;
}

}  // namespace

bool CarriesCredential(std::string_view body) {
  // A PEM private key of any kind, a JSON "token" (the federation answer) or a passphrase.
  return ContainsFolded(body, "PRIVATE KEY-----") || ContainsFolded(body, "\"token\"") ||
         ContainsFolded(body, "passphrase") || ContainsFolded(body, "pass_phrase");
}

std::string_view BodyForLog(std::string_view body) { return CarriesCredential(body) ? kRedactedBody : body; }

bool IsSecretHeader(std::string_view name) {
  return platform::EqualFold(name, "Authorization") || platform::EqualFold(name, "Vym-Obo-Token");
}

// The Host line is written from HostHeader ahead of the sorted headers, so it comes first whatever
// the header map holds.
std::string DumpRequest(const HttpRequest& request, DumpBody body) {
  std::string out = request.method;
  out += ' ';
  out += request.url.RequestURI();
  out += " HTTP/1.1\r\nHost: ";
  out += HostHeader(request);
  out += "\r\n";
  AppendHeaders(out, request.header);
  out += "\r\n";
  AppendBody(out, request.body.Bytes(), body);
  return out;
}

std::string DumpResponse(const HttpResponse& response, DumpBody body) {
  std::string out = response.proto;
  out += ' ';
  out += response.status;
  out += "\r\n";
  AppendHeaders(out, response.header);
  out += "\r\n";
  AppendBody(out, response.body.Bytes(), body);
  return out;
}

}  // namespace senlo::common::http
