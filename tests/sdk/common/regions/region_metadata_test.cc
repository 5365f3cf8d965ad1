/*
 * Tests the region-record helpers. The schema check lower-cases a record's values in place, and
 * the JSON parsers for one record or a list report errors in Go encoding/json wording. Of the
 * developer-tool configuration parsers, the services parser never reports an error and falls back
 * to defaults. The regions parser reports type errors and tells an absent list from a present one.
 */
#include "sdk/common/regions/region_metadata.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sdk/common/regions/developer_tool_config.h"
#include "tests/testing/matchers.h"

namespace senlo::common::regions {
namespace {

using ::senlo::testing::HasError;
using ::senlo::testing::IsOk;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// All four required keys with mixed-case values, so any lower-casing shows.
RegionMetadata Full() {
  return {{"regionIdentifier", "XQ-New-1"},
          {"realmKey", "QE40"},
          {"realmDomainComponent", "KivNew.Example"},
          {"regionKey", "NWX"}};
}

TEST(RegionMetadataSchemaTest, AcceptsCompleteRecordAndLowerCasesIt) {
  RegionMetadata record = Full();
  // Returns true and rewrites the values of the record passed in.
  ASSERT_TRUE(CheckRegionMetadataSchema(record));
  EXPECT_EQ(record, (RegionMetadata{{"regionIdentifier", "xq-new-1"},
                                    {"realmKey", "qe40"},
                                    {"realmDomainComponent", "kivnew.example"},
                                    {"regionKey", "nwx"}}));
}

// The cases show the check order: regionIdentifier, realmKey, realmDomainComponent, regionKey.
TEST(RegionMetadataSchemaTest, StopsAtFirstMissingOrEmptyKey) {
  // Keys before the faulty one are lower-cased, keys after it are not touched.
  const struct {
    const char* key;
    bool erase;  // Missing when true, empty otherwise.
    RegionMetadata want;
  } kCases[] = {
      {"regionIdentifier",
       true,
       {{"realmKey", "QE40"}, {"realmDomainComponent", "KivNew.Example"}, {"regionKey", "NWX"}}},
      {"realmKey",
       false,
       {{"regionIdentifier", "xq-new-1"},
        {"realmKey", ""},
        {"realmDomainComponent", "KivNew.Example"},
        {"regionKey", "NWX"}}},
      {"realmDomainComponent", true, {{"regionIdentifier", "xq-new-1"}, {"realmKey", "qe40"}, {"regionKey", "NWX"}}},
      {"regionKey",
       false,
       {{"regionIdentifier", "xq-new-1"},
        {"realmKey", "qe40"},
        {"realmDomainComponent", "kivnew.example"},
        {"regionKey", ""}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.key);
    RegionMetadata record = Full();
    if (c.erase) {
      record.erase(c.key);
    } else {
      // Assigning through operator[] keeps the key but makes its value empty.
      record[c.key] = "";
    }
    EXPECT_FALSE(CheckRegionMetadataSchema(record));
    EXPECT_EQ(record, c.want);
  }
}

TEST(RegionMetadataParseTest, Records) {
  // JSON null becomes an empty string, and keys outside the schema are kept.
  Result<RegionMetadata> one = ParseRegionMetadata(R"({"regionKey":"NWX","realmKey":null,"extra":"kept"})");
  ASSERT_THAT(one, IsOk());
  EXPECT_EQ(*one, (RegionMetadata{{"regionKey", "NWX"}, {"realmKey", ""}, {"extra", "kept"}}));

  Result<std::vector<RegionMetadata>> list = ParseRegionMetadataList(R"([{"regionKey":"a"},{}])");
  ASSERT_THAT(list, IsOk());
  // An empty object parses to an empty record.
  EXPECT_THAT(*list, ElementsAre(RegionMetadata{{"regionKey", "a"}}, RegionMetadata{}));
}

TEST(RegionMetadataParseTest, Errors) {
  EXPECT_THAT(ParseRegionMetadata("{not json"), HasError(::testing::StartsWith("invalid JSON: parse error")));
  EXPECT_THAT(ParseRegionMetadata(""), HasError("unexpected end of JSON input"));
  // 1e309 lies beyond the range of a double.
  EXPECT_THAT(ParseRegionMetadata(R"({"regionKey":1e309})"), HasError(HasSubstr("number overflow")));
  EXPECT_THAT(ParseRegionMetadata(R"(["a"])"),
              HasError("json: cannot unmarshal array into Go value of type RegionMetadata"));
  EXPECT_THAT(ParseRegionMetadata(R"({"realmKey":5})"),
              HasError("json: cannot unmarshal number into Go value of type string"));
  EXPECT_THAT(ParseRegionMetadataList(R"({"regionKey":"a"})"),
              HasError("json: cannot unmarshal object into Go value of type []RegionMetadata"));
  EXPECT_THAT(ParseRegionMetadataList(R"([{"regionKey":true}])"),
              HasError("json: cannot unmarshal bool into Go value of type string"));
}

TEST(DeveloperToolConfigTest, Services) {
  // Service names are lower-cased with '-' and '!' removed while '_' stays, so "Object-Storage!"
  // becomes "objectstorage", and a number becomes its text. A field of the wrong type is ignored,
  // and invalid JSON or a top-level array gives all defaults.
  const struct {
    const char* json;
    const char* provider;
    bool allow_only;
    // Uses the same set type as DeveloperToolServices::enabled, so EXPECT_EQ compares like with
    // like.
    std::set<std::string, std::less<>> enabled;
  } kCases[] = {
      {R"({"provider":"Harbor","allowOnlyDeveloperToolConfigurationRegions":true,"services":["Monitoring","Object-Storage!",7]})",
       "Harbor",
       true,
       {"monitoring", "objectstorage", "7"}},
      {R"({"provider":42,"allowOnlyDeveloperToolConfigurationRegions":"true","services":"monitoring"})", "", false, {}},
      {R"({"services":["telemetry_ingestion"]})", "", false, {"telemetry_ingestion"}},
      {"not json", "", false, {}},
      {R"(["monitoring"])", "", false, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.json);
    // Returns a plain value, not a Result, so bad input cannot fail the call.
    DeveloperToolServices services = ParseDeveloperToolServices(c.json);
    EXPECT_EQ(services.provider, c.provider);
    EXPECT_EQ(services.allow_only_developer_tool_regions, c.allow_only);
    EXPECT_EQ(services.enabled, c.enabled);
  }
}

TEST(DeveloperToolConfigTest, Regions) {
  // The result is a Result holding an optional list: an error for malformed input, nullopt when
  // "regions" is absent.
  auto with = ParseDeveloperToolRegions(R"({"provider":"Harbor","regions":[{"regionKey":"hbx"}]})");
  ASSERT_THAT(with, IsOk());
  ASSERT_TRUE(with->has_value());
  EXPECT_THAT(**with, ElementsAre(RegionMetadata{{"regionKey", "hbx"}}));

  auto without = ParseDeveloperToolRegions(R"({"provider":"Harbor"})");
  ASSERT_THAT(without, IsOk());
  EXPECT_FALSE(without->has_value());

  EXPECT_THAT(ParseDeveloperToolRegions("[1]"),
              HasError("json: cannot unmarshal array into Go value of type DeveloperToolConfiguration"));
  // An object where a list belongs is an error naming the struct field, whereas the services
  // parser ignores wrong types.
  EXPECT_THAT(ParseDeveloperToolRegions(R"({"regions":{}})"),
              HasError("json: cannot unmarshal object into Go struct field DeveloperToolConfiguration.regions of type "
                       "[]RegionMetadata"));
  EXPECT_THAT(ParseDeveloperToolRegions("{"), HasError(::testing::StartsWith("invalid JSON: parse error")));
}

}  // namespace
}  // namespace senlo::common::regions
