#include "sdk/common/http/dump.h"

#include <algorithm>
#include <vector>

namespace senlo::common {
namespace {

void AppendHeaders(std::string& out, const HeaderMap& header) {
  std::vector<const HeaderMap::Entry*> sorted;
  sorted.reserve(header.Size());
  for (const HeaderMap::Entry& e : header.Entries()) sorted.push_back(&e);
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

}  // namespace

bool IsSecretHeader(std::string_view name) {
  return EqualFold(name, "Authorization") || EqualFold(name, "Vym-Obo-Token");
}

std::string DumpRequest(const HttpRequest& request, DumpBody body) {
  std::string out = request.method;
  out += ' ';
  out += request.url.RequestURI();
  out += " HTTP/1.1\r\nHost: ";
  out += request.host.empty() ? request.url.host : request.host;
  out += "\r\n";
  AppendHeaders(out, request.header);
  out += "\r\n";
  if (body == DumpBody::kInclude) out += request.body.Bytes();
  return out;
}

std::string DumpResponse(const HttpResponse& response, DumpBody body) {
  std::string out = response.proto;
  out += ' ';
  out += response.status;
  out += "\r\n";
  AppendHeaders(out, response.header);
  out += "\r\n";
  if (body == DumpBody::kInclude) out += response.body.Bytes();
  return out;
}

}  // namespace senlo::common
