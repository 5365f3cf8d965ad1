#include "sdk/common/transport/redirect.h"

#include <sstream>

#include "platform/ascii.h"
#include "sdk/common/http/dump.h"

namespace senlo::common::transport {
namespace {

// "https://h:443" for https://h and https://h:443 alike; compare with EqualFold.
std::string Origin(const http::Url& url) {
  std::string host = url.host;
  const size_t colon = host.rfind(':');
  // A colon counts as a port separator only when no ']' follows it, so "[::1]" gets the default
  // port, but "[::1]:8443" keeps its own.
  const bool has_port = colon != std::string::npos && host.find(']', colon) == std::string::npos;
  if (!has_port) host += url.scheme == "https" ? ":443" : ":80";
  return url.scheme + "://" + host;
}

// The header names in the signature's headers="..." parameter.
std::vector<std::string> SignedHeaderNames(std::string_view authorization) {
  constexpr std::string_view kKey = "headers=\"";
  const size_t start = authorization.find(kKey);
  if (start == std::string_view::npos) return {};
  std::string_view list = authorization.substr(start + kKey.size());
  // The list ends at the next quote; names are split on whitespace.
  list = list.substr(0, list.find('"'));
  std::vector<std::string> names;
  std::istringstream words{std::string(list)};
  for (std::string name; words >> name;) names.push_back(std::move(name));
  return names;
}

void DropSignature(http::HeaderMap& header) {
  // Signed headers go first, because their names are read from Authorization, which is deleted
  // last.
  for (const std::string& name : SignedHeaderNames(header.Get("Authorization"))) header.Del(name);
  // Secret header names are collected before any deletion, so Entries() is not changed while it is
  // being walked.
  std::vector<std::string> secrets;
  for (const http::HeaderMap::Entry& e : header.Entries()) {
    if (http::IsSecretHeader(e.name)) secrets.push_back(e.name);
  }
  for (const std::string& name : secrets) header.Del(name);
  header.Del("Authorization");
}

}  // namespace

std::optional<http::HttpRequest> RedirectedRequest(const http::HttpRequest& sent, const http::HttpResponse& answer) {
  const int status = answer.status_code;
  if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) return std::nullopt;
  const std::string_view location = answer.header.Get("Location");
  if (location.empty()) return std::nullopt;
  Result<http::Url> target = http::ResolveReference(sent.url, location);
  if (!target) return std::nullopt;

  http::HttpRequest next = sent;
  next.url = std::move(*target);
  // A new host clears the explicit Host override so the target's own host is sent; a relative
  // Location keeps it.
  if (!next.url.host.empty() && next.url.host != sent.url.host) next.host.clear();
  // After the status filter above, "<= 303" means 301, 302 or 303.
  if (status <= 303 && sent.method != "GET" && sent.method != "HEAD") {
    next.method = "GET";
    next.body = http::HttpBody();
    next.content_length = 0;
  }
  if (!platform::EqualFold(Origin(next.url), Origin(sent.url))) DropSignature(next.header);
  return next;
}

}  // namespace senlo::common::transport
