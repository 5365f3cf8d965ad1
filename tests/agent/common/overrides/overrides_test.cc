/*
 * Checks how client endpoint overrides are found and loaded. OverridesLocations lists a fixed
 * system path first, then one in the working directory and one beside the executable when those
 * are known. LoadOverrides tries candidates in order and stops at the first that decodes. A failed
 * decode can leave behind fields it had already set, and when none loads one line names every
 * candidate.
 */
#include "agent/common/overrides/overrides.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/common/logger/logger.h"
#include "tests/testing/captured_log.h"
#include "tests/testing/temp_dir.h"

namespace senlo::overrides {
namespace {

using ::testing::ElementsAre;

class OverridesTest : public ::testing::Test {
 protected:
  testing::CapturedLog log_;
  testing::TempDir dir_;
};

TEST_F(OverridesTest, CandidatesInOrder) {
  EXPECT_THAT(OverridesLocations(std::filesystem::path("/work"), std::filesystem::path("/opt/senlo/senlo")),
              ElementsAre("/etc/tarvin-cloud-agent/client-endpoint-overrides.yml",
                          "/work/client-endpoint-overrides.yml", "/opt/senlo/client-endpoint-overrides.yml"));
  // With neither directory known only the fixed path remains.
  EXPECT_THAT(OverridesLocations(std::nullopt, std::nullopt),
              ElementsAre("/etc/tarvin-cloud-agent/client-endpoint-overrides.yml"));
}

TEST_F(OverridesTest, FirstLoadingCandidateWinsOverPartialDecodes) {
  // metadataIp decodes before singleStack fails on a list, so the IP stays in the config while the
  // boolean stays false.
  const auto bad = dir_.WriteFile("a.yml", "metadataIp: 127.0.0.9\nsingleStack: [1, 2]\n");
  // The unknown key does not stop this file from loading.
  const auto good = dir_.WriteFile("b.yml",
                                   "telemetryEndpointPrefix: telemetry-ingestion\n"
                                   "authEndpointPrefix: auth\nauthEndpointSuffix: example.test\nunknown: 1\n");
  ClientEndpointOverridesConfig config;
  LoadOverrides({(dir_.path() / "missing.yml").string(), bad.string(), good.string()}, config);
  EXPECT_EQ(config.metadata_ip, "127.0.0.9");  // Left behind by the failed candidate.
  EXPECT_FALSE(config.single_stack);
  EXPECT_EQ(config.telemetry_endpoint_prefix, "telemetry-ingestion");
  EXPECT_EQ(config.auth_endpoint_prefix, "auth");
  EXPECT_EQ(config.auth_endpoint_suffix, "example.test");
  // A successful load logs nothing.
  EXPECT_EQ(log_.Text(), "");
}

TEST_F(OverridesTest, NoCandidateLoadsIsFine) {
  // A missing path, an empty file, and a map where a string is expected all count as failures.
  const auto empty = dir_.WriteFile("empty.yml", "");
  const auto wrong = dir_.WriteFile("wrong.yml", "telemetryEndpointPrefix: {a: b}\nmetadataIp: 127.0.0.7\n");
  ClientEndpointOverridesConfig config;
  LoadOverrides({"/nonexistent/x.yml", empty.string(), wrong.string()}, config);
  EXPECT_EQ(log_.Text(), "client-endpoint-overrides.yml file not at locations: [/nonexistent/x.yml " + empty.string() +
                             " " + wrong.string() + "]. That's fine using the usual default endpoints.\n");
  EXPECT_EQ(config.telemetry_endpoint_prefix, "");
  EXPECT_EQ(config.metadata_ip, "127.0.0.7");  // Left behind by the failed candidate.
}

}  // namespace
}  // namespace senlo::overrides
