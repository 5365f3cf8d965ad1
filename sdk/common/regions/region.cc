#include "sdk/common/regions/region.h"

#include "platform/gofmt/sprintf.h"
#include "sdk/common/log/sdk_logger.h"
#include "sdk/common/regions/region_resolver.h"

namespace senlo::common::regions {
namespace {

constexpr std::string_view kDottedEndpointTemplate = "https://{endpoint_service_name}.{region}";

// Only the first occurrence is replaced; a missing placeholder leaves the text unchanged.
void ReplaceFirst(std::string& text, std::string_view from, std::string_view to) {
  if (size_t at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
}

std::string DottedEndpoint(std::string_view name, std::string_view region) {
  std::string endpoint(kDottedEndpointTemplate);
  ReplaceFirst(endpoint, "{endpoint_service_name}", name);
  ReplaceFirst(endpoint, "{region}", region);
  return endpoint;
}

}  // namespace

// A Region built from bare text has no resolver of its own and falls back to the process-wide one.
RegionResolver& Region::Resolver() const { return resolver_ != nullptr ? *resolver_ : ProcessRegionResolver(); }

std::string Region::Endpoint(std::string_view service) const {
  if (IsDotted()) return gofmt::Sprintf("%s.%s", service, id_);
  return gofmt::Sprintf("%s.%s.%s", service, id_, Resolver().SecondLevelDomain(id_));
}

std::string Region::EndpointForTemplate(std::string_view service, std::string_view templ) const {
  if (IsDotted()) {
    Result<std::string> endpoint = EndpointForTemplateDottedRegion(service, templ, "");
    if (!endpoint) {
      log::Debugf("%v", endpoint.error());
      return "";
    }
    return *endpoint;
  }
  // An empty template falls back to the plain form, which has no scheme, while a filled template
  // keeps whatever scheme it starts with.
  if (templ.empty()) return Endpoint(service);
  std::string endpoint(templ);
  ReplaceFirst(endpoint, "{serviceEndpointPrefix}", service);
  ReplaceFirst(endpoint, "{region}", id_);
  ReplaceFirst(endpoint, "{secondLevelDomain}", Resolver().SecondLevelDomain(id_));
  return endpoint;
}

Result<std::string> Region::EndpointForTemplateDottedRegion(std::string_view service, std::string_view templ,
                                                            std::string_view endpoint_service_name) const {
  // EndpointForTemplate and this method call each other only for a region of the other kind, so
  // the hand-off happens at most once.
  if (!IsDotted()) return EndpointForTemplate(service, templ);
  if (!endpoint_service_name.empty()) {
    std::string endpoint = DottedEndpoint(endpoint_service_name, id_);
    log::Debugf("Constructing endpoint from service name %s and region %s. Endpoint: %s", endpoint_service_name, id_,
                endpoint);
    return endpoint;
  }
  if (!templ.empty()) {
    const size_t scheme_end = templ.find("//");
    if (scheme_end == std::string_view::npos) {
      return Fail("invalid serviceEndpointTemplates. ServiceEndpointTemplate should start with https://");
    }
    std::string_view host = templ.substr(scheme_end + 2);
    host = host.substr(0, host.find("//"));
    const size_t dot = host.find('.');
    if (dot == std::string_view::npos) return Fail("Endpoint service name not present in endpoint template");
    std::string endpoint = DottedEndpoint(host.substr(0, dot), id_);
    log::Debugf("Constructing endpoint from service endpoint template %s and region %s. Endpoint: %s", templ, id_,
                endpoint);
    return endpoint;
  }
  return Fail(
      "EndpointForTemplateDottedRegion function requires endpointServiceName or serviceEndpointTemplate, no "
      "endpointServiceName or serviceEndpointTemplate provided");
}

Result<std::string> Region::RealmID() const {
  if (std::optional<std::string> realm = Resolver().RealmOf(id_)) return *realm;
  return Fail(gofmt::Sprintf("cannot find realm for region : %s", id_));
}

}  // namespace senlo::common::regions
