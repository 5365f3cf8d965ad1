/*
 * Tests RegionResolver on top of ResolverFixture, which supplies a temporary home, a fake
 * environment and a counting region-info source. Text is first matched against the built-in
 * tables. It is then searched through further sources: the developer-tool file before the
 * environment record, that record before the metadata service, plus the regions config file.
 * Records for new regions are added to the tables. The environment record and config file are read
 * once, the developer-tool file on every consultation, and the service only while enabled and
 * until a fetch succeeds.
 */
#include "sdk/common/regions/region_resolver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sdk/common/regions/developer_tool_config.h"
#include "sdk/common/regions/region_tables.h"
#include "tests/sdk/common/regions/region_test_support.h"

namespace senlo::common::regions {
namespace {

// A complete record in mixed case; once lower-cased it maps nwx to xq-newtown-1 in realm qe40 with
// domain kivnew.example.
constexpr char kNewRecord[] =
    R"({"realmKey":"QE40","realmDomainComponent":"KivNew.Example","regionKey":"NWX","regionIdentifier":"XQ-NEWTOWN-1"})";

// Joins the four values into a record object without escaping, so callers pass plain text only.
// Record("aaa", "xq-aaa-1", "qe50", "kivaaa.example") gives
// {"regionKey":"aaa","regionIdentifier":"xq-aaa-1","realmKey":"qe50","realmDomainComponent":"kivaaa.example"}.
std::string Record(std::string_view key, std::string_view id, std::string_view realm, std::string_view domain) {
  return "{\"regionKey\":\"" + std::string(key) + "\",\"regionIdentifier\":\"" + std::string(id) +
         "\",\"realmKey\":\"" + std::string(realm) + "\",\"realmDomainComponent\":\"" + std::string(domain) + "\"}";
}

// Uses the fixture's home_, env_, resolver_ and region_info_; cases that need a resolver each
// build their own ResolverFixture.
class RegionResolverTest : public ::testing::Test, public ResolverFixture {
 protected:
  std::string Resolve(std::string_view text) { return resolver_->StringToRegion(text).String(); }
  // Both files go to the paths under the temporary home that the resolver reads by default.
  void WriteRegionsConfig(std::string_view json) { home_.WriteFile(".kiv/regions-config.json", json); }
  void WriteDeveloperTool(std::string_view json) { home_.WriteFile(".kiv/developer-tool-configuration.json", json); }
};

TEST_F(RegionResolverTest, BuiltInNamesInAnyCase) {
  // Short codes and ids match in any letter case and come back lower-cased, e.g. "xb-Vireo-1"
  // gives "xb-vireo-1".
  const struct {
    const char* text;
    const char* want;
  } kCases[] = {
      {"ald", "xq-alder-1"},        {"ALD", "xq-alder-1"},        {"Ald", "xq-alder-1"}, {"xq-alder-1", "xq-alder-1"},
      {"XQ-ALDER-1", "xq-alder-1"}, {"xg-topaz-1", "xg-topaz-1"}, {"VIR", "xb-vireo-1"}, {"xb-Vireo-1", "xb-vireo-1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Resolve(c.text), c.want);
  }
  // Nothing was needed beyond the built-in tables.
  EXPECT_EQ(region_info_->calls, 0);
}

TEST_F(RegionResolverTest, EveryBuiltInRegionResolvesWithItsDomain) {
  // Walks the whole built-in table: each short code resolves to its id, whose realm matches the
  // table and whose domain is non-empty.
  for (const BuiltInRegion& region : BuiltInRegions()) {
    SCOPED_TRACE(region.id);
    EXPECT_EQ(Resolve(region.short_code), region.id);
    EXPECT_EQ(resolver_->RealmOf(region.id), std::string(region.realm));
    EXPECT_FALSE(resolver_->SecondLevelDomain(region.id).empty());
  }
}

TEST_F(RegionResolverTest, UnknownRegionComesBackAsGivenWithDefaultDomain) {
  // Unknown text comes back unchanged, letter case included, and has no realm.
  EXPECT_EQ(Resolve("XQ-Nowhere-9"), "XQ-Nowhere-9");
  EXPECT_EQ(resolver_->RealmOf("XQ-Nowhere-9"), std::nullopt);
  EXPECT_EQ(resolver_->SecondLevelDomain("XQ-Nowhere-9"), kDefaultRealmDomain);
  // The default-realm variable replaces the built-in default domain, but only for regions without
  // a realm of their own.
  env_.Set(kDefaultRealmEnv, "realm.example");
  EXPECT_EQ(resolver_->SecondLevelDomain("XQ-Nowhere-9"), "realm.example");
  env_.Set(kDefaultRealmEnv, "");  // Set counts, even empty.
  EXPECT_EQ(resolver_->SecondLevelDomain("XQ-Nowhere-9"), "");
  // A known region ignores the variable.
  EXPECT_EQ(resolver_->SecondLevelDomain("xg-topaz-1"), "kivgov.example");
}

TEST_F(RegionResolverTest, EnvironmentRecordIsConsultedOnce) {
  env_.Set(kRegionMetadataEnv, kNewRecord);
  // The record is lower-cased before matching, so "nwx" meets its NWX key.
  EXPECT_EQ(Resolve("nwx"), "xq-newtown-1");
  EXPECT_EQ(resolver_->RealmOf("xq-newtown-1"), "qe40");
  EXPECT_EQ(resolver_->StringToRegion("NWX").Endpoint("auth"), "auth.xq-newtown-1.kivnew.example");

  // The variable is not read again, so this second record never loads: "sec" stays unknown and
  // xq-second-1 has no realm.
  env_.Set(kRegionMetadataEnv, Record("sec", "xq-second-1", "qe41", "kivsecond.example"));
  EXPECT_EQ(Resolve("sec"), "sec");
  EXPECT_EQ(resolver_->RealmOf("xq-second-1"), std::nullopt);
}

TEST_F(RegionResolverTest, EnvironmentRecordThatDoesNotMatchStillTeachesItsRegion) {
  env_.Set(kRegionMetadataEnv, kNewRecord);
  // The record does not match "other-9", yet its region is still added to the tables.
  EXPECT_EQ(Resolve("other-9"), "other-9");
  EXPECT_EQ(Resolve("NWX"), "xq-newtown-1");  // Now from the short-code table.
}

TEST_F(RegionResolverTest, IncompleteRecordsAreIgnored) {
  // An empty realmKey, a missing realmKey, a non-string id, invalid JSON and an empty variable
  // each leave nwx unknown.
  const char* kBad[] = {
      R"({"realmKey":"","realmDomainComponent":"d.example","regionKey":"nwx","regionIdentifier":"xq-newtown-1"})",
      R"({"realmDomainComponent":"d.example","regionKey":"nwx","regionIdentifier":"xq-newtown-1"})",
      R"({"realmKey":"qe40","realmDomainComponent":"d.example","regionKey":"nwx","regionIdentifier":5})",
      "not json",
      "",
  };
  for (const char* bad : kBad) {
    SCOPED_TRACE(bad);
    // A fresh fixture per case, since one resolver reads the variable only once.
    ResolverFixture fresh;
    fresh.env_.Set(kRegionMetadataEnv, bad);
    EXPECT_EQ(fresh.resolver_->StringToRegion("nwx").String(), "nwx");
    EXPECT_EQ(fresh.resolver_->RealmOf("xq-newtown-1"), std::nullopt);
  }
}

TEST_F(RegionResolverTest, MatchIsCaseSensitiveOnTheGivenText) {
  // Unknown text keeps its letter case through the search; records are lower-cased.
  env_.Set(kRegionMetadataEnv, kNewRecord);
  // The first search compares the upper-case text with the lower-cased record and misses, yet adds
  // its region, so the second call hits the case-insensitive table.
  EXPECT_EQ(Resolve("XQ-NEWTOWN-1"), "XQ-NEWTOWN-1");
  EXPECT_EQ(Resolve("XQ-NEWTOWN-1"), "xq-newtown-1");  // Learnt by the first search.
}

TEST_F(RegionResolverTest, RegionsConfigFileIsReadOnce) {
  WriteRegionsConfig("[" + Record("aaa", "xq-aaa-1", "qe50", "kivaaa.example") + "," +
                     Record("bbb", "xq-bbb-1", "qe51", "kivbbb.example") + "]");
  EXPECT_EQ(Resolve("bbb"), "xq-bbb-1");
  EXPECT_EQ(resolver_->SecondLevelDomain("xq-aaa-1"), "kivaaa.example");

  // The file was already read, so this rewrite is ignored and "ccc" stays unknown.
  WriteRegionsConfig("[" + Record("ccc", "xq-ccc-1", "qe52", "kivccc.example") + "]");
  EXPECT_EQ(Resolve("ccc"), "ccc");
}

TEST_F(RegionResolverTest, LaterRecordsSeeTheReplacedText) {
  WriteRegionsConfig("[" + Record("one", "xq-one-1", "qe50", "a.example") + "," +
                     Record("xq-one-1", "xq-two-1", "qe50", "a.example") + "]");
  // Records apply in file order to the text as rewritten so far: "one" becomes xq-one-1, the
  // second record's key, which then gives xq-two-1.
  EXPECT_EQ(Resolve("one"), "xq-two-1");
}

TEST_F(RegionResolverTest, KnownRegionIsNotRedefinedButStillMatches) {
  // A record reusing a built-in id still rewrites matching text, but the built-in realm qe1 is
  // kept and zzz is not learnt.
  WriteRegionsConfig("[" + Record("zzz", "xq-alder-1", "qe9", "other.example") + "]");
  EXPECT_EQ(Resolve("zzz"), "xq-alder-1");
  EXPECT_EQ(resolver_->RealmOf("xq-alder-1"), "qe1");
  EXPECT_EQ(Resolve("zzz"), "zzz");  // The record was not added, so its short code is unknown.
}

TEST_F(RegionResolverTest, DeveloperToolFileIsReadOnEveryConsultation) {
  // The file is read again on each search, so the rewritten file's region hbb is found.
  WriteDeveloperTool(R"({"provider":"Harbor","regions":[)" + Record("hba", "hb-alpha-1", "qe60", "harbor.example") +
                     "]}");
  EXPECT_EQ(Resolve("hba"), "hb-alpha-1");
  WriteDeveloperTool(R"({"provider":"Harbor","regions":[)" + Record("hbb", "hb-beta-1", "qe60", "harbor.example") +
                     "]}");
  EXPECT_EQ(Resolve("hbb"), "hb-beta-1");
  EXPECT_EQ(resolver_->SecondLevelDomain("hb-beta-1"), "harbor.example");
  EXPECT_EQ(Resolve("ald"), "xq-alder-1");  // Built-in regions stay.
}

TEST_F(RegionResolverTest, DeveloperToolPathFromEnvironment) {
  // kDeveloperToolConfigFileEnv points the resolver at a file outside the default place.
  const std::string path =
      home_.WriteFile("elsewhere/dev.json", R"({"regions":[)" + Record("hba", "hb-alpha-1", "qe60", "h.example") + "]}")
          .string();
  env_.Set(kDeveloperToolConfigFileEnv, path);
  EXPECT_EQ(Resolve("hba"), "hb-alpha-1");
}

TEST_F(RegionResolverTest, DeveloperToolMatchSkipsEnvironmentAndMetadataService) {
  WriteDeveloperTool(R"({"regions":[)" + Record("hba", "hb-alpha-1", "qe60", "h.example") + "]}");
  // Both later sources are made available to show neither is touched once the file matches.
  env_.Set(kRegionMetadataEnv, kNewRecord);
  resolver_->EnableInstanceMetadataServiceLookup();
  EXPECT_EQ(Resolve("hba"), "hb-alpha-1");
  EXPECT_EQ(region_info_->calls, 0);
  // The variable was not consulted, so it still is on the next search.
  EXPECT_EQ(Resolve("nwx"), "xq-newtown-1");
}

TEST_F(RegionResolverTest, OnlyDeveloperToolRegionsWhenVariableIsExactlyTrue) {
  WriteDeveloperTool(R"({"provider":"Harbor","regions":[)" + Record("hba", "hb-alpha-1", "qe60", "h.example") + "]}");
  // Only the exact text "true" limits the search to the file's regions.
  env_.Set(kAllowOnlyDeveloperToolRegionsEnv, "true");
  EXPECT_EQ(Resolve("hba"), "hb-alpha-1");
  EXPECT_EQ(Resolve("HBA"), "HBA");  // The file's regions meet the text as given.
  // The tables were emptied before the file's regions went in.
  EXPECT_EQ(Resolve("ALD"), "ALD");
  EXPECT_EQ(resolver_->RealmOf("xq-alder-1"), std::nullopt);
  EXPECT_EQ(resolver_->SecondLevelDomain("xq-alder-1"), kDefaultRealmDomain);
}

TEST_F(RegionResolverTest, OtherSpellingsOfTrueDoNotRestrictButStillEmptyTablesInSearch) {
  WriteDeveloperTool(R"({"regions":[)" + Record("hba", "hb-alpha-1", "qe60", "h.example") + "]}");
  // "True" is not the exact text, so nothing is restricted up front and built-ins still match
  // first.
  env_.Set(kAllowOnlyDeveloperToolRegionsEnv, "True");
  EXPECT_EQ(Resolve("ald"), "xq-alder-1");  // Built-in lookup first.
  EXPECT_EQ(Resolve("hba"), "hb-alpha-1");  // The search empties the tables (any letter case).
  EXPECT_EQ(Resolve("ald"), "ald");
}

TEST_F(RegionResolverTest, RestrictionFromFileTakesEffectAfterServicesCheck) {
  WriteDeveloperTool(R"({"provider":"Harbor","allowOnlyDeveloperToolConfigurationRegions":true,"regions":[)" +
                     Record("hba", "hb-alpha-1", "qe60", "h.example") + "]}");
  EXPECT_EQ(Resolve("ald"), "xq-alder-1");
  // Reading the services also loads the file's allowOnlyDeveloperToolConfigurationRegions flag.
  EXPECT_TRUE(resolver_->CheckForEnabledServices("monitoring"));
  // Restricted now, but the tables are kept: the variable is not set.
  EXPECT_EQ(Resolve("ald"), "ald");
  // Even the full id of a built-in region goes unresolved while restricted.
  EXPECT_EQ(Resolve("xq-alder-1"), "xq-alder-1");
  EXPECT_EQ(Resolve("hba"), "hb-alpha-1");
  // The variable, when set, overrides the file.
  env_.Set(kAllowOnlyDeveloperToolRegionsEnv, "false");
  EXPECT_EQ(Resolve("ald"), "xq-alder-1");
}

TEST_F(RegionResolverTest, MetadataServiceOnlyWhileEnabled) {
  EXPECT_EQ(Resolve("nwx"), "nwx");
  EXPECT_EQ(region_info_->calls, 0);

  resolver_->EnableInstanceMetadataServiceLookup();
  // The source's next fetch fails, and the text stays unknown.
  region_info_->answers.push_back(Fail("connection refused"));
  EXPECT_EQ(Resolve("nwx"), "nwx");
  EXPECT_EQ(region_info_->calls, 1);

  // A failure leaves the lookup on.
  region_info_->answers.push_back(std::string(kNewRecord));
  EXPECT_EQ(Resolve("nwx"), "xq-newtown-1");
  EXPECT_EQ(region_info_->calls, 2);
  // The learnt region keeps the record's domain.
  EXPECT_EQ(resolver_->SecondLevelDomain("xq-newtown-1"), "kivnew.example");

  // A success turns it off until enabled again.
  EXPECT_EQ(Resolve("unknown-1"), "unknown-1");
  EXPECT_EQ(region_info_->calls, 2);
  resolver_->EnableInstanceMetadataServiceLookup();
  EXPECT_EQ(Resolve("unknown-1"), "unknown-1");
  EXPECT_EQ(region_info_->calls, 3);
}

TEST_F(RegionResolverTest, UnusableMetadataDocumentStillTurnsLookupOff) {
  // Invalid JSON and a record missing keys: the fetch itself succeeded, so the lookup turns off
  // all the same.
  const char* kBodies[] = {"not json", R"({"regionKey":"nwx"})"};
  for (const char* body : kBodies) {
    SCOPED_TRACE(body);
    ResolverFixture fresh;
    fresh.resolver_->EnableInstanceMetadataServiceLookup();
    fresh.region_info_->answers.push_back(std::string(body));
    EXPECT_EQ(fresh.resolver_->StringToRegion("nwx").String(), "nwx");
    EXPECT_EQ(fresh.resolver_->StringToRegion("nwx").String(), "nwx");
    // The second resolve made no further call.
    EXPECT_EQ(fresh.region_info_->calls, 1);
  }
}

TEST_F(RegionResolverTest, EnvironmentMatchSkipsMetadataService) {
  env_.Set(kRegionMetadataEnv, kNewRecord);
  resolver_->EnableInstanceMetadataServiceLookup();
  // The environment record matches, so the service is never called.
  EXPECT_EQ(Resolve("nwx"), "xq-newtown-1");
  EXPECT_EQ(region_info_->calls, 0);
}

TEST_F(RegionResolverTest, RestrictedUnknownRegionComesBackAsGiven) {
  // With the restriction and a region missing from the file, the text is returned as given.
  WriteDeveloperTool(R"({"provider":"Harbor","regions":[]})");
  env_.Set(kAllowOnlyDeveloperToolRegionsEnv, "true");
  EXPECT_EQ(Resolve("Somewhere-1"), "Somewhere-1");
}

TEST_F(RegionResolverTest, EnabledServices) {
  // With no file, no services list, an empty list or invalid JSON, every service counts as
  // enabled. Listed names drop hyphens and case while the asked name keeps its hyphens, so a
  // listed "telemetry-ingestion" matches "telemetryingestion" but not "telemetry-ingestion".
  const struct {
    const char* file;  // Null: no file.
    const char* service;
    bool want;
  } kCases[] = {
      {nullptr, "monitoring", true},
      {R"({"provider":"Harbor"})", "monitoring", true},
      {R"({"services":[]})", "monitoring", true},
      {"not json", "monitoring", true},
      {R"({"services":["objectstorage","compute"]})", "monitoring", false},
      {R"({"services":["Monitoring"]})", "MONITORING", true},
      {R"({"services":["telemetry-ingestion"]})", "telemetryingestion", true},
      {R"({"services":["telemetry-ingestion"]})", "telemetry-ingestion", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file ? c.file : "no file");
    ResolverFixture fresh;
    // With no file written, the resolver finds none under the home.
    if (c.file) fresh.home_.WriteFile(".kiv/developer-tool-configuration.json", c.file);
    EXPECT_EQ(fresh.resolver_->CheckForEnabledServices(c.service), c.want);
  }
}

TEST_F(RegionResolverTest, EnabledServicesAreComputedOnce) {
  WriteDeveloperTool(R"({"services":["objectstorage"]})");
  // The set is built from the file on the first call and kept, so the rewrite below changes
  // nothing.
  EXPECT_FALSE(resolver_->CheckForEnabledServices("monitoring"));
  WriteDeveloperTool(R"({"services":["monitoring"]})");
  EXPECT_FALSE(resolver_->CheckForEnabledServices("monitoring"));
  EXPECT_TRUE(resolver_->CheckForEnabledServices("objectstorage"));
}

}  // namespace
}  // namespace senlo::common::regions
