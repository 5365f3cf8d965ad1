/*
 * Checks the built-in region and realm tables as a whole. Each region needs a lowercase
 * dash-separated identifier ending in a number, such as xq-alder-1, and a three-letter short code,
 * both unique across the 73 regions. Realms must have unique keys and domains ending in .example,
 * and every realm a region names must exist.
 */
#include "sdk/common/regions/region_tables.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>

namespace senlo::common::regions {
namespace {

TEST(RegionTablesTest, SeventyThreeRegionsInSeventeenRealms) {
  const std::regex kId("[a-z]+(-[a-z]+)*-[0-9]+");
  const std::regex kCode("[a-z]{3}");
  std::set<std::string_view> codes, ids, used_realms;
  for (const BuiltInRegion& region : BuiltInRegions()) {
    SCOPED_TRACE(region.id);
    EXPECT_TRUE(std::regex_match(region.id.begin(), region.id.end(), kId));
    EXPECT_TRUE(std::regex_match(region.short_code.begin(), region.short_code.end(), kCode));
    EXPECT_TRUE(codes.insert(region.short_code).second) << "duplicate short code";
    EXPECT_TRUE(ids.insert(region.id).second) << "duplicate identifier";
    used_realms.insert(region.realm);
  }
  EXPECT_EQ(ids.size(), 73u);

  std::map<std::string_view, std::string_view> domains;
  for (const BuiltInRealm& realm : BuiltInRealms()) {
    EXPECT_TRUE(domains.emplace(realm.key, realm.domain).second) << realm.key;
    EXPECT_TRUE(realm.domain.ends_with(".example")) << realm.domain;
  }
  ASSERT_EQ(domains.size(), 17u);
  // There are exactly 17 unique keys and qe1 through qe17 are all found, so these are the only
  // realm keys: none is missing and none is extra.
  for (int i = 1; i <= 17; ++i) EXPECT_TRUE(domains.contains("qe" + std::to_string(i))) << i;
  EXPECT_EQ(used_realms.size(), 17u);
  for (std::string_view realm : used_realms) EXPECT_TRUE(domains.contains(realm)) << realm;
  // The default realm key must itself be in the table and map to the default domain.
  EXPECT_EQ(domains[kDefaultRealmKey], kDefaultRealmDomain);
}

}  // namespace
}  // namespace senlo::common::regions
