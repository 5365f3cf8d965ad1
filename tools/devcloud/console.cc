// The console: the page, its JSON, and the control endpoint.

#include <charconv>

#include "tools/devcloud/internal.h"

namespace senlo::devcloud {
namespace {

using nlohmann::json;

// The text every refused control request appends, and what GET /control returns; it already ends
// in a newline, so Answer's extra one leaves a blank line at the end.
constexpr std::string_view kUsage =
    "devcloud control (POST):\n"
    "  /control/fault?service=metadata|auth|ingestion&kind=status|notjson|reset|hang|slow|hold|answer\n"
    "      [&status=300..599 (answer: 200..599)][&delay_ms=N][&count=N (default: until cleared)]\n"
    "      [&path=PREFIX][&body=TEXT (answer)]\n"
    "  /control/clear[?service=NAME]      ends the service's fault (all services without one)\n"
    "  /control/token?lifetime=SECONDS|none   lifetime of the tokens issued from now on\n";

// Copies the request's parameters into a map whose transparent comparator lets ParseFault look
// keys up by string_view; a key given twice keeps the value the loop meets last, since each
// assignment overwrites.
std::map<std::string, std::string, std::less<>> Params(const httplib::Request& req) {
  std::map<std::string, std::string, std::less<>> out;
  for (const auto& [key, value] : req.params) out[key] = value;
  return out;
}

void Answer(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", "text/plain");
}

}  // namespace

void DevCloud::Impl::AddConsoleRoutes() {
  console.Get("/", [this](const httplib::Request&, httplib::Response& res) {
    // StateJson takes mu itself. The loop below turns each "</" into "<\/", which is a valid JSON
    // escape for the same text because "<" can only occur inside a JSON string, and resumes three
    // characters on, past the inserted backslash: "a</b</c" becomes "a<\/b<\/c".
    std::string state = StateJson();
    // Inline script must not meet a closing tag inside the data.
    for (size_t at = state.find("</"); at != std::string::npos; at = state.find("</", at + 3))
      state.insert(at + 1, "\\");
    std::string page = kConsolePage;
    const std::string_view marker = "/*STATE*/null";
    page.replace(page.find(marker), marker.size(), state);
    // no-store makes a reload show the current counts rather than a cached copy.
    res.set_header("Cache-Control", "no-store");
    res.set_content(page, "text/html; charset=utf-8");
  });
  // The same document the page embeds, also uncached.
  console.Get("/api/state", [this](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(StateJson(), "application/json");
  });
  console.Get("/control",
              [](const httplib::Request&, httplib::Response& res) { Answer(res, 200, std::string(kUsage)); });
  // An unknown service or a bad parameter changes nothing and gets 400 with the reason and the
  // usage. A valid request replaces the service's whole fault sequence, so faults set earlier
  // through SetFaults are gone; service=auth&kind=status&status=503&count=2 answers "auth: status
  // 503, next 2 requests".
  console.Post("/control/fault", [this](const httplib::Request& req, httplib::Response& res) {
    const std::optional<Service> service = ServiceNamed(req.get_param_value("service"));
    if (!service) return Answer(res, 400, "service must be metadata, auth or ingestion\n" + std::string(kUsage));
    const Result<Fault> fault = ParseFault(Params(req));
    if (!fault) return Answer(res, 400, fault.error().Message() + "\n" + std::string(kUsage));
    faults.Set(*service, *fault);
    Log("control: " + std::string(ServiceName(*service)) + " fault: " + Describe(*fault));
    Answer(res, 200, std::string(ServiceName(*service)) + ": " + Describe(*fault));
  });
  // Without a service parameter all three services are cleared; with a name that is not known
  // nothing is cleared and the answer is 400. Clearing also releases requests held by hang or hold
  // faults.
  console.Post("/control/clear", [this](const httplib::Request& req, httplib::Response& res) {
    if (!req.has_param("service")) {
      for (Service s : {Service::kMetadata, Service::kAuth, Service::kIngestion}) faults.Clear(s);
      Log("control: all faults cleared");
      return Answer(res, 200, "all faults cleared");
    }
    const std::optional<Service> service = ServiceNamed(req.get_param_value("service"));
    if (!service) return Answer(res, 400, "service must be metadata, auth or ingestion");
    faults.Clear(*service);
    Log("control: " + std::string(ServiceName(*service)) + " fault cleared");
    Answer(res, 200, std::string(ServiceName(*service)) + ": fault cleared");
  });
  // A missing lifetime reads as the empty string and is refused; "none" alone gives nullopt, which
  // per Options means tokens without "exp". "3600" is accepted, while "3600s" is refused because
  // parsing stops before the "s", and "0" is below the range.
  console.Post("/control/token", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string text = req.get_param_value("lifetime");
    std::optional<std::chrono::seconds> lifetime;
    if (text != "none") {
      long seconds = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
      // The upper bound is 7 × 86400 = 604800 seconds, the number in the message.
      if (text.empty() || ec != std::errc() || end != text.data() + text.size() || seconds < 1 ||
          seconds > 7L * 86400) {
        return Answer(res, 400, "lifetime must be a number of seconds from 1 to 604800, or none");
      }
      lifetime = std::chrono::seconds(seconds);
    }
    {
      // token_lifetime is guarded by mu, as in SetTokenLifetime; tokens issued earlier keep their
      // expiry.
      std::lock_guard lock(mu);
      token_lifetime = lifetime;
    }
    Log("control: token lifetime " + (lifetime ? std::to_string(lifetime->count()) + " s" : std::string("none")));
    Answer(res, 200, "token lifetime " + (lifetime ? std::to_string(lifetime->count()) + " s" : std::string("none")));
  });
}

// Builds the console's document under mu, so counters and series are read as one snapshot;
// faults.Describe takes the fault board's own lock while mu is held. Each service row pairs its
// URL, http only for metadata, with its request counter: metadata_total, federation_total,
// posts_total.
std::string DevCloud::Impl::StateJson() const {
  json services = json::object();
  std::lock_guard lock(mu);
  const std::pair<Service, std::pair<std::string, size_t>> rows[] = {
      {Service::kMetadata, {"http://127.0.0.1:" + std::to_string(metadata_port), metadata_total}},
      {Service::kAuth, {"https://127.0.0.1:" + std::to_string(auth_port), federation_total}},
      {Service::kIngestion, {"https://127.0.0.1:" + std::to_string(ingestion_port), posts_total}}};
  for (const auto& [service, row] : rows) {
    services[std::string(ServiceName(service))] = {
        {"url", row.first}, {"requests", row.second}, {"fault", faults.Describe(service)}};
  }
  // Each metric becomes {"name", "unit", "total", "points"}, its points as [timestamp, value]
  // pairs in stored order, e.g. [[t1, v1], [t2, v2]].
  json metrics = json::array();
  for (const auto& [name, s] : series) {
    json points = json::array();
    for (const auto& [timestamp, value] : s.points) points.push_back(json::array({timestamp, value}));
    metrics.push_back({{"name", name}, {"unit", s.unit}, {"total", s.total}, {"points", std::move(points)}});
  }
  return json{{"region", options.region}, {"accepted", accepted},          {"refused", refused},
              {"faulted", faulted},       {"points", points_total},        {"lastRefusal", last_refusal},
              {"dimensions", dimensions}, {"metrics", std::move(metrics)}, {"services", std::move(services)}}
      .dump();
}

}  // namespace senlo::devcloud
