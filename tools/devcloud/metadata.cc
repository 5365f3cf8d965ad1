// The instance metadata service: plain HTTP, v2 only with the bearer header, v1 without.

#include "tools/devcloud/internal.h"

namespace senlo::devcloud {
namespace {

using nlohmann::json;

constexpr std::string_view kBearer = "Bearer Tarvin";

}  // namespace

// Serialises the instance document compactly. Only the ids and the region key and name vary: they
// come from the instance fields and the options, and every other value is a fixed literal.
std::string DevCloud::Impl::InstanceDocument() const {
  return json{
      {"id", instance_id},
      {"compartmentId", compartment_id},
      {"availabilityDomain", "Xq:DEV-AD-1"},
      {"faultDomain", "FAULT-DOMAIN-1"},
      {"image", "kivid1.image.qe1..devcloud"},
      {"region", options.region_key},
      {"canonicalRegionName", options.region},
      {"shape", "Standard.Dev"},
      {"state", "Running"},
      {"displayName", "devcloud-instance"},
      {"hostname", "devcloud-instance"},
      {"instancePoolId", "kivid1.instancepool.qe1..devcloud"},
      {"agentConfig",
       {{"monitoringDisabled", false},
        {"managementDisabled", false},
        {"allPluginsDisabled", false},
        {"pluginsConfig", json::array({{{"name", "Halmet"}, {"desiredState", "ENABLED"}}})}}},
      {"regionInfo", {{"realmKey", "qe1"}, {"regionKey", options.region_key}, {"regionIdentifier", options.region}}}}
      .dump();
}

void DevCloud::Impl::AddMetadataRoutes() {
  // The pattern captures the version as group 1 and the rest of the path, leading slash included,
  // as group 2, so "/vym/v2/instance/" gives "v2" and "/instance/".
  metadata.Get(R"(/vym/(v1|v2)(/.*))", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string authorization = req.get_header_value("Authorization");
    size_t number = 0;
    {
      // Kept on arrival, so a request held by a fault is seen while it waits.
      std::lock_guard lock(mu);
      // The number is taken and the record pushed under one lock. That keeps each number equal to
      // its record's position in the whole sequence of requests, which the status update at the
      // end relies on.
      number = metadata_total++;
      PushBounded(metadata_requests, MetadataRequest{.path = req.path, .authorization = authorization},
                  options.records);
    }
    const bool v2 = req.matches[1].str() == "v2";
    const std::string path = req.matches[2].str();
    // A true result means the fault has already written the response, so no document is built. The
    // request is still logged and its status recorded below.
    if (!ApplyFault(Service::kMetadata, req, res)) {
      const KeyPair identity = Instance();
      const std::map<std::string, std::pair<std::string, std::string>, std::less<>> documents = {
          {"/instance/", {InstanceDocument(), "application/json"}},
          {"/instance/region", {options.region_key, "text/plain"}},
          {"/instance/regionInfo", {RegionInfoJson(), "application/json"}},
          {"/identity/",
           {json{{"cert.pem", identity.cert_pem},
                 {"key.pem", identity.key_pem},
                 {"intermediate.pem", intermediate.cert_pem}}
                .dump(),
            "application/json"}},
          {"/identity/cert.pem", {identity.cert_pem, "text/plain"}},
          {"/identity/key.pem", {identity.key_pem, "text/plain"}},
          {"/identity/intermediate.pem", {intermediate.cert_pem, "text/plain"}},
      };
      const auto document = documents.find(path);
      // The bearer check comes before the lookup, so a v2 request without the exact header gets
      // 401 even for an unknown path. v1 is served only the two directory documents, so v1
      // "/identity/key.pem" gets 404.
      if (v2 && authorization != kBearer) {
        res.status = 401;
        res.set_content("v2 requests need the header Authorization: Bearer Tarvin\n", "text/plain");
      } else if (document == documents.end() || (!v2 && path != "/instance/" && path != "/identity/")) {
        res.status = 404;
        res.set_content("no such metadata document: " + req.path + "\n", "text/plain");
      } else {
        res.status = 200;
        res.set_content(document->second.first, document->second.second);
      }
    }
    Log("metadata: GET " + req.path + " " + std::to_string(res.status));
    std::lock_guard lock(mu);
    // Older records can have left the bounded list while this request was held. With 10 requests
    // so far and 4 records kept, first is 6: request 7 lands at index 1, and request 5, no longer
    // kept, is skipped.
    if (const size_t first = metadata_total - metadata_requests.size(); number >= first) {
      metadata_requests[number - first].status = res.status;
    }
  });
}

}  // namespace senlo::devcloud
