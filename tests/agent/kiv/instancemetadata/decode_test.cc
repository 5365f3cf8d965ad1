/*
 * Tests DecodeOver, which decodes a JSON text into a record that already holds values and keeps
 * every field the text leaves out. The tests check that maps merge key by key and that arrays
 * decode index by index. They also check that null resets a nested record, that a mistyped field
 * is reported while the other fields still decode, and that text that fails to parse leaves the
 * record as it was.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/kiv/instancemetadata/records.h"
#include "tests/testing/matchers.h"

namespace senlo::instancemetadata {
namespace {

using ::senlo::testing::HasError;
using ::senlo::testing::IsOk;
using ::testing::ElementsAre;
using ::testing::Pair;

// The first document fills most fields. The second changes only id, adds one tag and gives a
// single plugin entry with just a name.
TEST(DecodeTest, LaterDocumentDecodesOverEarlierOne) {
  InstanceMetadata record;
  ASSERT_THAT(DecodeOver(R"({"id":"i1","displayName":"web","freeformTags":{"a":"1"},
      "agentConfig":{"monitoringDisabled":true,"pluginsConfig":[{"name":"X","desiredState":"ENABLED"}]},
      "regionInfo":{"realmKey":"qe5","regionIdentifier":"xq-north-1"}})",
                         record),
              IsOk());
  // unknownKey has no matching field and is skipped without an error.
  ASSERT_THAT(DecodeOver(R"({"id":"i2","freeformTags":{"b":"2"},"agentConfig":{"pluginsConfig":[{"name":"Y"}]},
      "unknownKey":[1,2,3]})",
                         record),
              IsOk());
  EXPECT_EQ(record.id, "i2");
  EXPECT_EQ(record.display_name, "web");
  // The map keeps "a" from the first document and gains "b" from the second, rather than being
  // replaced.
  EXPECT_THAT(*record.freeform_tags, ElementsAre(Pair("a", "1"), Pair("b", "2")));
  ASSERT_TRUE(record.agent_config);
  // The second agentConfig has no monitoringDisabled, so the true from the first document stays.
  EXPECT_TRUE(record.agent_config->monitoring_disabled);
  // The list length follows the newer document: one entry, the same as before.
  ASSERT_EQ(record.agent_config->plugins_config->size(), 1u);
  EXPECT_EQ((*record.agent_config->plugins_config)[0].name, "Y");
  EXPECT_EQ((*record.agent_config->plugins_config)[0].desired_state, "ENABLED");  // Same index, decoded over.
  ASSERT_TRUE(record.region_info);
  EXPECT_EQ(record.region_info->realm_key, "qe5");

  // An explicit null clears the optional region_info, while an empty array empties the list
  // instead of keeping the old entries.
  ASSERT_THAT(DecodeOver(R"({"regionInfo":null,"agentConfig":{"pluginsConfig":[]}})", record), IsOk());
  EXPECT_FALSE(record.region_info);
  EXPECT_TRUE(record.agent_config->plugins_config->empty());
}

// Both id and monitoringDisabled have the wrong type, but only the first mismatch, on id, is named
// in the error.
TEST(DecodeTest, WrongTypeIsReportedAfterDecodingTheRest) {
  InstanceMetadata record;
  EXPECT_THAT(DecodeOver(R"({"id":5,"shape":"S","agentConfig":{"monitoringDisabled":"yes"}})", record),
              HasError("json: cannot unmarshal number into Go struct field InstanceMetadata.id of type string"));
  EXPECT_EQ(record.shape, "S");
  // The mistyped id keeps its default empty string.
  EXPECT_EQ(record.id, "");
  ASSERT_TRUE(record.agent_config);
  // agent_config is still created even though its only field failed, and that field stays false.
  EXPECT_FALSE(record.agent_config->monitoring_disabled);
}

TEST(DecodeTest, BrokenDocumentsChangeNothing) {
  const struct {
    std::string text;
    ::testing::Matcher<std::string> want;
  } kCases[] = {
      {"", ::testing::Eq("unexpected end of JSON input")},
      {"{", ::testing::StartsWith("invalid JSON: parse error")},
      {"{\"id\":\"x\"", ::testing::StartsWith("invalid JSON: parse error")},
      {"[1,2", ::testing::StartsWith("invalid JSON: parse error")},
      {"\"\\uZZZZ\"", ::testing::StartsWith("invalid JSON: parse error")},
      {"{\"id\":\"x\"} trailing", ::testing::StartsWith("invalid JSON: parse error")},
      {std::string(100000, '['), ::testing::Eq("invalid JSON: nested deeper than 1000 levels")},
  };
  // Each case starts from id "kept" and must leave it unchanged. The cases cover empty input, an
  // unclosed object or array, a bad escape, trailing text and nesting past the 1000-level limit.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    InstanceMetadata record;
    record.id = "kept";
    EXPECT_THAT(DecodeOver(c.text, record), HasError(c.want));
    EXPECT_EQ(record.id, "kept");
  }
  // "[1]" parses as JSON but is not an object, so it fails with a type error instead of a parse
  // error.
  InstanceMetadata record;
  EXPECT_THAT(DecodeOver("[1]", record),
              HasError("json: cannot unmarshal array into Go value of type InstanceMetadata"));
}

TEST(DecodeTest, IdentityDocument) {
  IdentityMetadata identity;
  // The JSON keys contain dots and a ".pem" suffix, which map to the fields cert_pem, key_pem and
  // intermediate_pem.
  ASSERT_THAT(DecodeOver(R"({"cert.pem":"C","key.pem":"K","intermediate.pem":"I"})", identity), IsOk());
  EXPECT_EQ(identity.cert_pem, "C");
  EXPECT_EQ(identity.key_pem, "K");
  EXPECT_EQ(identity.intermediate_pem, "I");
}

}  // namespace
}  // namespace senlo::instancemetadata
