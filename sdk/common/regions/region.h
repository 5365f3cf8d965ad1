#pragma once

// A region identifier ("xq-alder-1") and the endpoint host names built from it. A region whose
// text contains a "." is a dotted region: its text is a complete host suffix and takes no domain.
//
//   Region region = resolver.StringToRegion("ALD");           // "xq-alder-1"
//   region.Endpoint("auth");                                  // "auth.xq-alder-1.kivcloud.example"
//   region.EndpointForTemplate("telemetry", "https://telemetry.{region}.{secondLevelDomain}");
//
// A Region reads the realm tables of the resolver it came from; a Region made from bare text
// reads the process-wide resolver. The resolver must outlive the Region.

#include <string>
#include <string_view>

#include "platform/error.h"

namespace senlo::common::regions {

class RegionResolver;

class Region {
 public:
  // `id` read against the process-wide resolver.
  explicit Region(std::string id) : id_(std::move(id)) {}
  Region(std::string id, RegionResolver& resolver) : id_(std::move(id)), resolver_(&resolver) {}

  const std::string& String() const { return id_; }
  bool IsDotted() const { return id_.find('.') != std::string::npos; }

  // "service.region.domain", or "service.region" for a dotted region. No scheme.
  std::string Endpoint(std::string_view service) const;

  // Fills the first "{serviceEndpointPrefix}", "{region}" and "{secondLevelDomain}" of `templ`;
  // an empty template gives Endpoint(service). For a dotted region the result of
  // EndpointForTemplateDottedRegion without an endpoint service name, or empty on its error.
  std::string EndpointForTemplate(std::string_view service, std::string_view templ) const;

  // EndpointForTemplate for a plain region; for a dotted one "https://<name>.<region>", the name
  // being `endpoint_service_name` or else the first host label of `templ`.
  [[nodiscard]] Result<std::string> EndpointForTemplateDottedRegion(std::string_view service, std::string_view templ,
                                                                    std::string_view endpoint_service_name) const;

  // The realm key of this region; "cannot find realm for region : <id>" when unknown.
  [[nodiscard]] Result<std::string> RealmID() const;

  friend bool operator==(const Region& a, const Region& b) { return a.id_ == b.id_; }

 private:
  RegionResolver& Resolver() const;

  std::string id_;
  RegionResolver* resolver_ = nullptr;  // Null: the process-wide resolver.
};

}  // namespace senlo::common::regions
