#pragma once

// The regions and realms the library knows without asking anyone: every region has a three-letter
// short code and a realm, and every realm a second-level domain. Regions learnt at run time from
// region metadata extend these lists in a RegionResolver, never here.

#include <span>
#include <string_view>

namespace senlo::common::regions {

struct BuiltInRegion {
  std::string_view short_code;  // Three lower-case letters.
  std::string_view id;          // The region identifier, such as "xq-alder-1".
  std::string_view realm;       // The realm key, "qe" and a number.
};

struct BuiltInRealm {
  std::string_view key;
  std::string_view domain;  // Second-level domain of every endpoint in the realm.
};

// The realm key every region falls back to when its own realm is unknown.
inline constexpr std::string_view kDefaultRealmKey = "qe1";
// The domain of kDefaultRealmKey, kept apart so it survives the tables being emptied.
inline constexpr std::string_view kDefaultRealmDomain = "kivcloud.example";

std::span<const BuiltInRegion> BuiltInRegions();
std::span<const BuiltInRealm> BuiltInRealms();

}  // namespace senlo::common::regions
