// The ingestion service: signed metric posts, checked and kept.

#include "platform/ascii.h"
#include "tools/devcloud/crypto.h"
#include "tools/devcloud/internal.h"
#include "tools/devcloud/signature.h"

namespace senlo::devcloud {
namespace {

using nlohmann::json;

// Judge compares this whole text with the signature's header list. A post whose signature covers
// these headers in another order, or covers one more or one fewer, is refused with 401.
constexpr std::string_view kPostHeaders = "date (request-target) host content-length content-type x-content-sha256";
// Judge answers 404 for every other path, whatever the method.
constexpr std::string_view kMetricsPath = "/20180401/metrics";

// True only for a key holding a non-empty string. A missing key, a number, a null or "" all give
// false.
bool NonEmptyText(const json& object, const char* key) {
  return object.contains(key) && object[key].is_string() && !object[key].get<std::string>().empty();
}

// What is wrong with a PostMetricData body; "" when nothing.
std::string CheckBody(const json& body) {
  // Checks run in order and return at the first failure. A body with several problems reports only
  // the earliest one.
  if (!body.is_object()) return "body is not a JSON object";
  if (!body.contains("metricData") || !body["metricData"].is_array()) return "metricData is not a list";
  if (body["metricData"].empty()) return "metricData is empty";
  // batchAtomicity may be absent. When present, any value other than those two texts fails,
  // including a non-string.
  if (body.contains("batchAtomicity") && body["batchAtomicity"] != "ATOMIC" && body["batchAtomicity"] != "NON_ATOMIC") {
    return "batchAtomicity is neither ATOMIC nor NON_ATOMIC";
  }
  for (const json& details : body["metricData"]) {
    if (!details.is_object()) return "a metricData entry is not an object";
    for (const char* key : {"namespace", "compartmentId", "name"}) {
      if (!NonEmptyText(details, key)) return std::string("a metricData entry has no ") + key;
    }
    if (!details.contains("dimensions") || !details["dimensions"].is_object()) return "dimensions are not an object";
    // Every dimension value must be a string. An empty dimensions object passes.
    for (const auto& [key, value] : details["dimensions"].items()) {
      if (!value.is_string()) return "dimension " + key + " is not a text";
    }
    if (!details.contains("datapoints") || !details["datapoints"].is_array() || details["datapoints"].empty()) {
      return "datapoints are missing or empty";
    }
    for (const json& point : details["datapoints"]) {
      // point["timestamp"] is only read after NonEmptyText has shown it exists, because the ||
      // stops at the first true.
      if (!point.is_object() || !NonEmptyText(point, "timestamp") || !IsRfc3339(point["timestamp"])) {
        return "a datapoint has no RFC 3339 timestamp";
      }
      // Any JSON number passes, integer or not. Keep later reads it as a double.
      if (!point.contains("value") || !point["value"].is_number()) return "a datapoint has no numeric value";
    }
  }
  return "";
}

}  // namespace

// A linear search over the headers, which the handler stores lowercased, so the name must be
// passed lowercased. The first match wins, and an absent header gives "", the same as an empty
// value.
std::string IngestionPost::Header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return value;
  }
  return "";
}

// The first reason the service refuses to accept `req`, with the status it answers; 0 if none.
static std::pair<int, std::string> Judge(DevCloud::Impl& cloud, const httplib::Request& req, const json& body) {
  // The order of the checks decides the status. A post with both a bad signature and a bad body
  // gets 401, because the body is checked only after the signature verifies.
  if (req.path != kMetricsPath) return {404, "no such path"};
  if (std::string problem = CheckBodyHeaders(req); !problem.empty()) return {400, problem};
  if (std::string problem = CheckDate(req, cloud.clock->Now()); !problem.empty()) return {401, problem};
  const SignedRequest signed_request = ReadSignature(req);
  if (!signed_request.well_formed) return {401, "authorization header is not a signature"};
  if (signed_request.headers != kPostHeaders) return {401, "signed headers are not " + std::string(kPostHeaders)};
  std::string public_key;
  // The loop does not stop at a match, so when two configured keys share an id the last one is
  // used.
  for (const ApiKey& key : cloud.options.api_keys) {
    if (key.key_id == signed_request.key_id) public_key = key.public_key_pem;
  }
  // Only when no configured key matched is an id starting with "ST$" looked up as a session. The
  // text after those three characters is the session's token.
  if (public_key.empty() && signed_request.key_id.starts_with("ST$")) {
    // sessions is shared with the other servers' handlers and is guarded by mu.
    std::lock_guard lock(cloud.mu);
    const auto session = cloud.sessions.find(std::string_view(signed_request.key_id).substr(3));
    if (session == cloud.sessions.end()) return {401, "the security token is not one devcloud issued"};
    const auto& expires = session->second.expires;
    // A session without an expiry never expires. One that expires exactly now already counts as
    // expired.
    if (expires && *expires <= cloud.clock->Now()) {
      return {401, "the security token has expired"};
    }
    public_key = session->second.public_key_pem;
  }
  if (public_key.empty()) return {401, "unknown key id"};
  // The signing string is rebuilt from req over the signed header list, which by now equals
  // kPostHeaders.
  if (!SignatureVerifies(public_key, SigningString(req, signed_request.headers), signed_request.signature)) {
    return {401, "signature does not verify"};
  }
  if (std::string problem = CheckBody(body); !problem.empty()) return {400, problem};
  return {0, ""};
}

void DevCloud::Impl::AddIngestionRoutes() {
  const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    // Headers are stored lowercased so that Header can match them by lowercase name.
    IngestionPost post{.method = req.method, .path = req.path, .host = req.get_header_value("Host"), .body = req.body};
    for (const auto& [name, value] : req.headers) post.headers.emplace_back(platform::ToLower(name), value);
    {
      std::lock_guard lock(mu);
      // The id counts the posts finished so far plus one, so the first post gets "dc-1".
      // posts_total grows only at the end of the handler.
      post.request_id = "dc-" + std::to_string(posts_total + 1);
    }
    // The id header is set before any fault or error answer is written, so those answers carry it
    // as well.
    res.set_header("vym-request-id", post.request_id);
    // With exceptions off, invalid JSON parses to a discarded value. CheckBody then reports that
    // the body is not an object.
    const json body = json::parse(req.body, nullptr, /*allow_exceptions=*/false);
    // Judged even when a fault answers, so a test sees whether the request itself was sound.
    const auto [status, problem] =
        req.method == "POST" ? Judge(*this, req, body) : std::pair<int, std::string>{405, "method " + req.method};
    post.problems = problem;
    // A fault's answer takes precedence over the judged status. post.problems still records what
    // Judge found.
    if (ApplyFault(Service::kIngestion, req, res)) {
      post.faulted = true;
    } else if (status != 0) {
      // The four named cases map to codes. The only other non-zero status Judge gives, 400,
      // becomes InvalidParameter.
      AnswerError(res, status,
                  status == 401   ? "NotAuthenticated"
                  : status == 404 ? "NotFound"
                  : status == 405 ? "MethodNotAllowed"
                                  : "InvalidParameter",
                  problem);
    } else {
      post.accepted = true;
      res.status = 200;
      res.set_content(R"({"failedMetricsCount":0})", "application/json");
    }
    post.answered = res.status;
    // The counters, Keep and posts are all guarded by mu. The lock is held to the end of the
    // handler, including the Log call.
    std::lock_guard lock(mu);
    ++posts_total;
    // Each post counts toward exactly one of faulted, accepted or refused. A faulted post is never
    // kept, even when it was sound.
    if (post.faulted) {
      ++faulted;
    } else if (post.accepted) {
      ++accepted;
      Keep(body);
    } else {
      ++refused;
      last_refusal = std::to_string(res.status) + ": " + post.problems;
    }
    // body["metricData"] is read only for accepted posts, where CheckBody has shown it is a
    // non-empty array.
    Log("ingestion: " + req.method + " " + req.path + " " + std::to_string(res.status) + " " + post.request_id +
        (post.accepted  ? ", " + std::to_string(body["metricData"].size()) + " metric entries accepted"
         : post.faulted ? ", injected fault"
                        : ", " + post.problems));
    // The oldest record is dropped once more than options.records are held. notify_all wakes the
    // threads waiting on recorded.
    PushBounded(posts, std::move(post), options.records);
    recorded.notify_all();
  };
  // One handler takes POST, PUT and GET on every path, so wrong methods and paths get the cloud's
  // JSON errors from Judge.
  ingestion->Post(".*", handler);
  ingestion->Put(".*", handler);
  ingestion->Get(".*", handler);
}

// Keep is only called on a body that passed CheckBody, so every key read without a check exists
// and has the expected type.
void DevCloud::Impl::Keep(const json& body) {
  for (const json& details : body["metricData"]) {
    // Each entry overwrites dimensions, so only the last entry's dimensions remain.
    dimensions = details["dimensions"];
    const std::string name = details["name"];
    // Once kMaxSeries names are kept, an entry with a new name is skipped whole. Its points then
    // add to neither a series nor points_total.
    if (!series.contains(name) && series.size() >= kMaxSeries) continue;
    Series& s = series[name];
    if (details.contains("metadata") && details["metadata"].is_object() && details["metadata"].contains("unit") &&
        details["metadata"]["unit"].is_string()) {
      // The unit is replaced only when metadata.unit is a string. Otherwise the earlier unit
      // stays.
      s.unit = details["metadata"]["unit"];
    }
    for (const json& point : details["datapoints"]) {
      ++s.total;
      ++points_total;
      // A series keeps at most options.points_per_metric points and drops the oldest first.
      // s.total still counts every point.
      PushBounded(s.points, std::make_pair(point["timestamp"].get<std::string>(), point["value"].get<double>()),
                  options.points_per_metric);
    }
  }
}

}  // namespace senlo::devcloud
