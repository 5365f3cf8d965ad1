#pragma once

// The identity document of a realm that trusts the metadata service's CA bundles.

#include <array>
#include <string>

namespace senlo::clients {

// The document whose customer, identity, internal and transitional CA bundles are `bundles`,
// JSON as the metadata service sends it.
inline std::string IdentityDocument(const std::array<std::string, 4>& bundles) {
  const auto quoted = [](std::string text) {
    for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) text.replace(at, 1, "\\n");
    return "\"" + text + "\"";
  };
  return R"({"customer-ca-bundle.pem":)" + quoted(bundles[0]) + R"(,"identity-ca-bundle.pem":)" + quoted(bundles[1]) +
         R"(,"internal-ca-bundle.pem":)" + quoted(bundles[2]) + R"(,"transitional-ca-bundle.pem":)" +
         quoted(bundles[3]) + "}";
}

}  // namespace senlo::clients
