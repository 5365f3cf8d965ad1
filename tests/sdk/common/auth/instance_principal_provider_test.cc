#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "sdk/common/auth/generic_configuration_provider.h"
#include "sdk/common/auth/instance_principal_configuration_provider.h"
#include "sdk/common/auth/metadata_get.h"
#include "sdk/common/auth/x509_federation_client.h"
#include "sdk/common/configprovider/file_configuration_provider.h"
#include "sdk/common/files/file_cache.h"
#include "sdk/common/regions/region_resolver.h"
#include "sdk/common/transport/curl_dispatcher.h"
#include "tests/sdk/common/auth/auth_testing.h"
#include "tests/sdk/common/auth/fake_federation_client.h"
#include "tests/sdk/common/transport/test_servers.h"
#include "tests/testing/captured_sdk_log.h"
#include "tests/testing/fake_clock.h"
#include "tests/testing/fake_dispatcher.h"
#include "tests/testing/fake_env.h"
#include "tests/testing/fake_random.h"
#include "tests/testing/matchers.h"
#include "tests/testing/metadata_service.h"
#include "tests/testing/temp_dir.h"
#include "tools/devcloud/devcloud.h"

namespace senlo::common::auth {
namespace {

using ::senlo::testing::CapturedSdkLog;

// Small keys keep the tests quick; nothing here depends on the size.
constexpr int kBits = 1024;

using namespace std::chrono_literals;
using ::senlo::testing::AnswerMetadata;
using ::senlo::testing::FakeDispatcher;
using ::senlo::testing::HasError;
using ::senlo::testing::IsOk;
using ::senlo::testing::IsOkAndHolds;
using ::senlo::testing::kMetadataCertificatePath;
using ::senlo::testing::kMetadataIntermediatePath;
using ::senlo::testing::kMetadataKeyPath;
using ::senlo::testing::kMetadataRegionPath;
using ::senlo::testing::MetadataRequestsTo;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using testing::FakeFederationFactory;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

constexpr std::string_view kErrorTail =
    "\nInstance principals authentication can only be used on KIV compute instances. Please confirm this code is "
    "running on an KIV compute instance and you have set up the policy properly.\nSee "
    "https://docs.tarvin-cloud.example/iaas/Content/Identity/Tasks/callingservicesfrominstances.htm for more info";
constexpr std::string_view kConstructionPrefix = "failed to create a new key provider for instance principal: ";

// The instance's metadata and authentication services are devcloud's, in region "ald"
// (xq-alder-1) and tenancy kivid1.tenancy.qe1..t, on the test's clock.
class InstancePrincipalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set(kMetadataBaseUrlEnv, cloud_->MetadataBaseUrl());
    federation_.client->SetKey(session_key_);
  }
  // An instance identity with `subject`, issued through devcloud's intermediate.
  testing::CertAndKey Issued(const std::vector<testing::SubjectAttribute>& subject) const {
    return devcloud::MakeCertificate({.subject = subject, .rsa_bits = kBits}, &cloud_->Intermediate());
  }
  void Serve(const testing::CertAndKey& identity) { cloud_->SetInstanceIdentity(identity); }
  // The next `count` requests of `path` answer `status` with the body "injected fault".
  void FailNext(std::string_view path, int count, int status) {
    AnswerMetadata(*cloud_, path, status, "injected fault", count);
  }
  InstancePrincipalSettings Settings() {
    return {.env = &env_,
            .clock = &clock_,
            .random = &random_,
            .regions = &regions_,
            .new_federation_client = federation_.Factory()};
  }
  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(cloud_->MetadataPort()) + std::string(path);
  }

  senlo::testing::FakeClock clock_{{.sleeps = senlo::testing::FakeClock::Sleeps::kJump}};
  std::unique_ptr<devcloud::DevCloud> cloud_ = devcloud::DevCloud::Start({.region = "xq-alder-1",
                                                                          .region_key = "ald",
                                                                          .tenancy = "kivid1.tenancy.qe1..t",
                                                                          .rsa_bits = kBits,
                                                                          .clock = &clock_})
                                                   .value();
  senlo::testing::FakeEnv env_;
  senlo::testing::FakeRandom random_;
  senlo::testing::TempDir home_;
  files::FileCache files_;
  files::UserEnvironment user_{&env_, &files_, home_.path().string()};
  regions::RegionResolver regions_{user_, nullptr};
  FakeFederationFactory federation_;
  std::shared_ptr<const signer::RsaPrivateKey> session_key_ = signer::GenerateRsaKey(kBits).value();
};

TEST_F(InstancePrincipalTest, ProviderAnswersFromCertificateAndFederationClient) {
  Result<std::shared_ptr<configprovider::ConfigurationProvider>> provider =
      InstancePrincipalConfigurationProviderWithCustomClient({}, Settings());
  ASSERT_THAT(provider, IsOk());
  configprovider::ConfigurationProvider& p = **provider;
  EXPECT_THAT(p.AuthType(), HasError("unsupported, keep the interface"));
  EXPECT_THAT(p.KeyFingerprint(), IsOkAndHolds(""));
  EXPECT_THAT(p.KeyID(), IsOkAndHolds("ST$header.payload.signature"));
  EXPECT_THAT(p.PrivateRSAKey(), IsOkAndHolds(session_key_));
  EXPECT_THAT(p.Region(), IsOkAndHolds("xq-alder-1"));
  EXPECT_THAT(p.TenancyHUID(), IsOkAndHolds("kivid1.tenancy.qe1..t"));
  EXPECT_THAT(p.UserHUID(), IsOkAndHolds(""));
  EXPECT_THAT(configprovider::IsConfigurationProviderValid(p), IsOk());
  auto* refreshable = dynamic_cast<configprovider::RefreshableConfigurationProvider*>(&p);
  ASSERT_NE(refreshable, nullptr);
  EXPECT_TRUE(refreshable->Refreshable());
  EXPECT_EQ(dynamic_cast<InstancePrincipalConfigurationProvider&>(p).KeyProvider().RegionForFederationClient(),
            "xq-alder-1");
  EXPECT_EQ(cloud_->MetadataRequests().back().authorization, "Bearer Tarvin");
}

TEST_F(InstancePrincipalTest, FederationClientGetsRegionTenancyAndRetrievers) {
  ASSERT_THAT(InstancePrincipalConfigurationProviderWithCustomClient({}, Settings()), IsOk());
  ASSERT_TRUE(federation_.settings);
  const FederationClientSettings& settings = *federation_.settings;
  EXPECT_EQ(settings.region, "xq-alder-1");
  EXPECT_EQ(settings.tenancy_id, "kivid1.tenancy.qe1..t");
  ASSERT_NE(settings.leaf, nullptr);
  EXPECT_NE(settings.leaf->Certificate(), nullptr);
  EXPECT_NE(settings.leaf->PrivateKey(), nullptr);
  ASSERT_EQ(settings.intermediates.size(), 1u);
  // The intermediate certificate waits for the first token renewal.
  EXPECT_EQ(settings.intermediates[0]->Certificate(), nullptr);
  EXPECT_EQ(MetadataRequestsTo(*cloud_, kMetadataIntermediatePath), 0);
  EXPECT_EQ(settings.env, &env_);
  EXPECT_EQ(settings.clock, &clock_);

  ASSERT_THAT(settings.intermediates[0]->Refresh(), IsOk());
  EXPECT_EQ(settings.intermediates[0]->CertificatePemRaw(), cloud_->Intermediate().cert_pem);
  EXPECT_EQ(settings.intermediates[0]->PrivateKey(), nullptr);
  EXPECT_EQ(MetadataRequestsTo(*cloud_, kMetadataKeyPath), 1);
}

TEST_F(InstancePrincipalTest, CertificateWithoutTenantValueGivesEmptyTenancy) {
  Serve(Issued({{"CN", "instance"}, {"OU", "vym-compartment:c"}, {"O", "vym-tenantless"}}));
  Result<std::shared_ptr<configprovider::ConfigurationProvider>> provider =
      InstancePrincipalConfigurationProviderWithCustomClient({}, Settings());
  ASSERT_THAT(provider, IsOk());
  EXPECT_THAT((*provider)->TenancyHUID(), IsOkAndHolds(""));
  EXPECT_EQ(federation_.settings->tenancy_id, "");
}

TEST_F(InstancePrincipalTest, RegionIsTheCallersElseTheFederationRegionWithADebugLine) {
  constexpr std::string_view kDebugLine =
      "Region in instance principal configuration provider is nil. Returning federation clients region: xq-alder-1";
  Result<std::shared_ptr<InstancePrincipalKeyProvider>> keys = NewInstancePrincipalKeyProvider({}, Settings());
  ASSERT_THAT(keys, IsOk());
  const struct {
    const char* name;
    std::optional<std::string> region;
    std::string want;
    bool logged;
  } kCases[] = {
      {"no region of its own", std::nullopt, "xq-alder-1", true},
      {"caller's region", "xq-birch-1", "xq-birch-1", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const CapturedSdkLog log(log::kLogDebug);
    InstancePrincipalConfigurationProvider provider(*keys, c.region);
    EXPECT_THAT(provider.Region(), IsOkAndHolds(c.want));
    if (c.logged) {
      EXPECT_EQ(log.Text(), std::string(kDebugLine) + "\n");
    } else {
      EXPECT_THAT(log.Text(), Not(HasSubstr("Region in instance principal")));
    }
  }
}

TEST_F(InstancePrincipalTest, RegionLookupTriesEightTimesWithCappedBackoff) {
  FailNext(kMetadataRegionPath, 100, 500);
  const CapturedSdkLog log(log::kLogInfo);
  std::shared_ptr<http::HTTPRequestDispatcher> dispatcher =
      transport::NewCurlDispatcher({.proxy = transport::ProxyMode::kNone}, env_);
  const std::string url = Url(kMetadataRegionPath);
  EXPECT_THAT(
      GetRegionForFederationClient(*dispatcher, url, clock_, regions_),
      HasError("HTTP Get failed: URL: " + url + ", Status: 500 Internal Server Error, Message: injected fault"));
  EXPECT_EQ(MetadataRequestsTo(*cloud_, kMetadataRegionPath), 8);
  EXPECT_THAT(clock_.Jumps(), ElementsAre(1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s));
  const std::string text = log.Text();
  EXPECT_THAT(text, HasSubstr("Error in getting region from url: " + url +
                              ", Status code: 500, Error: HTTP Get failed: URL: " + url));
  EXPECT_THAT(text, HasSubstr("Retrying for getRegionForFederationClinet function, current retry count is:1, "
                              "sleep after 1s\n"));
  EXPECT_THAT(text, HasSubstr("Retrying for getRegionForFederationClinet function, current retry count is:8, "
                              "sleep after 30s\n"));
}

TEST_F(InstancePrincipalTest, RegionLookupRecoversAndConvertsTheRegionText) {
  FailNext(kMetadataRegionPath, 2, 503);
  std::shared_ptr<http::HTTPRequestDispatcher> dispatcher =
      transport::NewCurlDispatcher({.proxy = transport::ProxyMode::kNone}, env_);
  EXPECT_THAT(GetRegionForFederationClient(*dispatcher, Url(kMetadataRegionPath), clock_, regions_),
              IsOkAndHolds("xq-alder-1"));
  EXPECT_EQ(MetadataRequestsTo(*cloud_, kMetadataRegionPath), 3);
  EXPECT_THAT(clock_.Jumps(), ElementsAre(1s, 2s));
}

TEST_F(InstancePrincipalTest, ConstructionFailuresAreWrapped) {
  const std::string region_url = Url(kMetadataRegionPath);
  const std::string cert_url = Url(kMetadataCertificatePath);
  DispatcherModifier refuse = [](DispatcherPtr) -> Result<DispatcherPtr> { return Fail("no roots for this realm"); };
  const struct {
    const char* name;
    std::function<void(FakeFederationFactory&)> fault;
    std::vector<DispatcherModifier> modifiers;
    std::string cause;
  } kCases[] = {
      {"modifier fails", [](auto&) {}, {refuse}, "failed to modify client: no roots for this realm"},
      {"region lookup fails",
       [this](auto&) { FailNext(kMetadataRegionPath, 8, 404); },
       {},
       "failed to get the region name from " + region_url + ": HTTP Get failed: URL: " + region_url +
           ", Status: 404 Not Found, Message: injected fault"},
      {"certificate fetch fails",
       [this](auto&) { FailNext(kMetadataCertificatePath, 1, 500); },
       {},
       "failed to refresh the leaf certificate: failed to renew certificate: failed to get certificate from " +
           cert_url + ": HTTP Get failed"},
      {"key does not parse",
       [this](auto&) { AnswerMetadata(*cloud_, kMetadataKeyPath, 200, "not a key"); },
       {},
       "failed to refresh the leaf certificate: failed to renew private key: failed to parse the new private key: "},
      {"federation client fails",
       [](FakeFederationFactory& f) { f.failure = "no auth endpoint"; },
       {},
       "failed to create federation client: no auth endpoint"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeFederationFactory federation;
    c.fault(federation);
    const CapturedSdkLog log(log::kLogInfo);
    Result<std::shared_ptr<configprovider::ConfigurationProvider>> provider =
        InstancePrincipalConfigurationProviderWithCustomClient(
            c.modifiers,
            {.env = &env_, .clock = &clock_, .regions = &regions_, .new_federation_client = federation.Factory()});
    EXPECT_THAT(provider,
                HasError(AllOf(StartsWith(std::string(kConstructionPrefix) + c.cause), EndsWith(kErrorTail))));
    cloud_->ClearFault(devcloud::Service::kMetadata);
  }
}

TEST_F(InstancePrincipalTest, RegionFailureIsLoggedAtInfoLevel) {
  FailNext(kMetadataRegionPath, 8, 500);
  const CapturedSdkLog log(log::kLogInfo);
  EXPECT_THAT(InstancePrincipalConfigurationProviderWithCustomClient({}, Settings()),
              HasError(HasSubstr("failed to get the region name from")));
  EXPECT_THAT(log.Text(),
              HasSubstr("failed to get the region name from " + Url(kMetadataRegionPath) + ": HTTP Get failed"));
  EXPECT_EQ(MetadataRequestsTo(*cloud_, kMetadataCertificatePath), 0);
}

TEST_F(InstancePrincipalTest, ModifiersShapeTheMetadataDispatcherAndReachTheFederationClient) {
  std::vector<std::string> order;
  std::shared_ptr<FakeDispatcher> counting;
  std::vector<DispatcherModifier> modifiers = {
      [&](DispatcherPtr dispatcher) -> Result<DispatcherPtr> {
        order.push_back("first");
        counting = std::make_shared<FakeDispatcher>(std::move(dispatcher));
        return DispatcherPtr(counting);
      },
      [&](DispatcherPtr dispatcher) -> Result<DispatcherPtr> {
        order.push_back(dispatcher == counting ? "second, after first" : "second, out of order");
        return dispatcher;
      },
  };
  ASSERT_THAT(InstancePrincipalConfigurationProviderWithCustomClient(modifiers, Settings()), IsOk());
  EXPECT_THAT(order, ElementsAre("first", "second, after first"));
  ASSERT_NE(counting, nullptr);
  EXPECT_EQ(counting->Count(), 3u);  // Region, certificate, key.
  EXPECT_EQ(federation_.settings->modifiers.size(), 2u);
}

TEST_F(InstancePrincipalTest, KeyFailuresCarryTheInstancePrincipalText) {
  Result<std::shared_ptr<configprovider::ConfigurationProvider>> provider =
      InstancePrincipalConfigurationProviderWithCustomClient({}, Settings());
  ASSERT_THAT(provider, IsOk());
  federation_.client->SetFailure("failed to renew security token: auth service down");
  EXPECT_THAT((*provider)->KeyID(),
              HasError("failed to get security token: failed to renew security token: auth service down" +
                       std::string(kErrorTail)));
  EXPECT_THAT((*provider)->PrivateRSAKey(),
              HasError("failed to get private key: failed to renew security token: auth service down" +
                       std::string(kErrorTail)));
  EXPECT_THAT(configprovider::IsConfigurationProviderValid(**provider),
              HasError(StartsWith("failed to get security token: ")));
}

TEST_F(InstancePrincipalTest, GenericProviderReplacesInstancePrincipalConfigurationFiles) {
  senlo::testing::TempDir dir;
  const std::string token_file = dir.WriteFile("delegation-token", "obo-token-text").string();
  auto from_file = [&](std::string name,
                       std::string_view body) -> std::shared_ptr<configprovider::ConfigurationProvider> {
    return configprovider::ConfigurationProviderFromFile(
        dir.WriteFile(name, "[DEFAULT]\n" + std::string(body)).string(), "", user_);
  };
  Result<std::shared_ptr<configprovider::ConfigurationProvider>> instance =
      InstancePrincipalConfigurationProviderWithCustomClient({}, Settings());
  ASSERT_THAT(instance, IsOk());

  const struct {
    const char* name;
    std::shared_ptr<configprovider::ConfigurationProvider> given;
    bool replaced;
    std::optional<std::string> obo_token;
  } kCases[] = {
      {"instance principal file", from_file("ip", "authentication_type=instance_principal\n"), true, std::nullopt},
      {"delegation token file",
       from_file("dt", "authentication_type=instance_principal\ndelegation_token_file=" + token_file + "\n"), true,
       "obo-token-text"},
      {"user principal file", from_file("up", "tenancy=t\n"), false, std::nullopt},
      {"instance principal provider", *instance, false, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Result<std::shared_ptr<configprovider::ConfigurationProvider>> generic =
        GetGenericConfigurationProvider(c.given, Settings());
    ASSERT_THAT(generic, IsOk());
    if (!c.replaced) {
      EXPECT_EQ(*generic, c.given);
      continue;
    }
    EXPECT_NE(*generic, c.given);
    ASSERT_NE(dynamic_cast<InstancePrincipalConfigurationProvider*>(generic->get()), nullptr);
    EXPECT_THAT((*generic)->KeyID(), IsOkAndHolds("ST$header.payload.signature"));
    Result<configprovider::AuthConfig> auth = (*generic)->AuthType();
    if (c.obo_token) {
      ASSERT_THAT(auth, IsOk());
      EXPECT_EQ(auth->auth_type, "instance_principle_delegation_token");
      EXPECT_FALSE(auth->is_from_config_file);
      EXPECT_EQ(auth->obo_token, c.obo_token);
    } else {
      EXPECT_THAT(auth, HasError("unsupported, keep the interface"));
    }
  }
}

TEST_F(InstancePrincipalTest, GenericProviderReportsAFailedReplacement) {
  FailNext(kMetadataCertificatePath, 1, 500);
  senlo::testing::TempDir dir;
  auto file = configprovider::ConfigurationProviderFromFile(
      dir.WriteFile("ip", "[DEFAULT]\nauthentication_type=instance_principal\n").string(), "", user_);
  EXPECT_THAT(GetGenericConfigurationProvider(file, Settings()),
              HasError(StartsWith(std::string(kConstructionPrefix) + "failed to refresh the leaf certificate: ")));
}

}  // namespace
}  // namespace senlo::common::auth

namespace senlo::common::auth {
namespace {

// The whole road with the library's own federation client: metadata service, then the
// authentication service (HTTPS on 127.0.0.1, trusted through KIV_DEFAULT_CERTS_PATH).
TEST_F(InstancePrincipalTest, SignsWithATokenFromTheAuthenticationService) {
  senlo::testing::TempDir dir;
  env_.Set("KIV_DEFAULT_CERTS_PATH", dir.WriteFile("ca.pem", cloud_->CaPem()).string());
  env_.Set(kAuthClientRegionUrlEnv, "127.0.0.1:" + std::to_string(cloud_->AuthPort()));
  const struct {
    const char* name;
    std::vector<testing::SubjectAttribute> subject;
    std::string key_id_prefix;
  } kCases[] = {
      {"tenant in the subject", testing::InstanceSubject(), "kivid1.tenancy.qe1..t/fed-x509/"},
      {"no tenant in the subject", {{"CN", "instance"}}, "/fed-x509/"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Serve(Issued(c.subject));
    const size_t calls_before = cloud_->FederationCalls().size();
    InstancePrincipalSettings settings = Settings();
    settings.new_federation_client = nullptr;
    Result<std::shared_ptr<configprovider::ConfigurationProvider>> provider =
        InstancePrincipalConfigurationProviderWithCustomClient({}, settings);
    ASSERT_THAT(provider, IsOk());
    ASSERT_THAT(configprovider::IsConfigurationProviderValid(**provider), IsOk());
    const std::vector<std::string> tokens = cloud_->IssuedTokens();
    ASSERT_FALSE(tokens.empty());
    EXPECT_THAT((*provider)->KeyID(), IsOkAndHolds("ST$" + tokens.back()));
    const std::vector<devcloud::FederationCall> calls = cloud_->FederationCalls();
    ASSERT_EQ(calls.size(), calls_before + 1);
    EXPECT_EQ(calls.back().rejection, "");
    EXPECT_THAT(calls.back().key_id, StartsWith(c.key_id_prefix));
    EXPECT_EQ(calls.back().intermediate_certificates.size(), 1u);
  }
}

// The library's own federation client against devcloud's authentication service.
class InstancePrincipalRenewalTest : public InstancePrincipalTest {
 protected:
  void SetUp() override {
    InstancePrincipalTest::SetUp();
    env_.Set("KIV_DEFAULT_CERTS_PATH", dir_.WriteFile("ca.pem", cloud_->CaPem()).string());
    env_.Set(kAuthClientRegionUrlEnv, "127.0.0.1:" + std::to_string(cloud_->AuthPort()));
  }
  InstancePrincipalSettings RealSettings() {
    InstancePrincipalSettings settings = Settings();
    settings.new_federation_client = nullptr;
    return settings;
  }

  senlo::testing::TempDir dir_;
};

// A metadata service that accepts and never answers must hold neither a renewal nor the
// federation client's lock beyond the request limit; the next signing renews again.
TEST_F(InstancePrincipalRenewalTest, RenewalEndsWhenTheMetadataServiceNeverAnswers) {
  InstancePrincipalSettings settings = RealSettings();
  settings.metadata_timeout = 300ms;
  Result<std::shared_ptr<configprovider::ConfigurationProvider>> provider =
      InstancePrincipalConfigurationProviderWithCustomClient({}, settings);
  ASSERT_THAT(provider, IsOk());
  ASSERT_THAT((*provider)->KeyID(), IsOk());
  const int key_reads = MetadataRequestsTo(*cloud_, kMetadataKeyPath);

  cloud_->SetFault(devcloud::Service::kMetadata,
                   {.kind = devcloud::FaultKind::kHang, .path_prefix = std::string(kMetadataKeyPath)});
  clock_.SleepFor(2h);  // The token has expired: the next signing renews.
  // The second signer waits for the lock that the first holds through its renewal.
  auto first = std::async(std::launch::async, [&] { return (*provider)->KeyID(); });
  auto second = std::async(std::launch::async, [&] { return (*provider)->PrivateRSAKey(); });
  // Far above two 300 ms limits, even under sanitizers; a renewal without a limit never ends.
  constexpr auto kBound = 20s;
  const bool ended =
      first.wait_for(kBound) == std::future_status::ready && second.wait_for(kBound) == std::future_status::ready;
  cloud_->ClearFault(devcloud::Service::kMetadata);  // Lets a renewal that did not give up end.
  ASSERT_TRUE(ended) << "renewal still waits for the metadata service";
  const std::string cause =
      "failed to renew private key: failed to get private key from " + Url(kMetadataKeyPath) + ": ";
  EXPECT_THAT(first.get(), HasError(AllOf(StartsWith("failed to get security token: "), HasSubstr(cause))));
  EXPECT_THAT(second.get(), HasError(AllOf(StartsWith("failed to get private key: "), HasSubstr(cause))));
  // The second signer gets the first one's failure: no second renewal within the renewal pause.
  EXPECT_EQ(MetadataRequestsTo(*cloud_, kMetadataKeyPath), key_reads + 1);

  clock_.SleepFor(1min);
  const std::vector<std::string> tokens_before = cloud_->IssuedTokens();
  Result<std::string> key_id = (*provider)->KeyID();
  ASSERT_THAT(key_id, IsOk());
  EXPECT_EQ(cloud_->IssuedTokens().size(), tokens_before.size() + 1);
  EXPECT_EQ(*key_id, "ST$" + cloud_->IssuedTokens().back());
  EXPECT_EQ(MetadataRequestsTo(*cloud_, kMetadataKeyPath), key_reads + 2);
}

// The metadata service hands out the instance's private key: none of its requests may go
// through a proxy, whatever the environment says. The service is addressed as 127.1, a
// loopback address that the proxy rules do not exempt (as they do not exempt the production
// link-local address), so a proxied request would reach the recording proxy.
TEST_F(InstancePrincipalRenewalTest, MetadataRequestsNeverGoThroughAProxy) {
  testing::FakeProxy proxy(cloud_->AuthPort());
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.Port());
  for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy"}) {
    env_.Set(name, proxy_url);
  }
  const std::string base = "http://127.1:" + std::to_string(cloud_->MetadataPort()) + "/vym/v2";
  env_.Set(kMetadataBaseUrlEnv, base);
  auto from_file = configprovider::ConfigurationProviderFromFile(
      dir_.WriteFile("config", "[DEFAULT]\nauthentication_type=instance_principal\n").string(), "", user_);
  const struct {
    const char* name;
    std::function<Result<std::shared_ptr<configprovider::ConfigurationProvider>>()> build;
  } kCases[] = {
      {"instance principal",
       [&] { return InstancePrincipalConfigurationProviderWithCustomClient({}, RealSettings()); }},
      {"configuration file", [&] { return GetGenericConfigurationProvider(from_file, RealSettings()); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const int intermediate_reads = MetadataRequestsTo(*cloud_, kMetadataIntermediatePath);
    Result<std::shared_ptr<configprovider::ConfigurationProvider>> provider = c.build();
    ASSERT_THAT(provider, IsOk());
    Result<std::string> key_id = (*provider)->KeyID();
    ASSERT_THAT(key_id, IsOk());
    EXPECT_EQ(*key_id, "ST$" + cloud_->IssuedTokens().back());
    EXPECT_EQ(MetadataRequestsTo(*cloud_, kMetadataIntermediatePath), intermediate_reads + 1);
  }
  EXPECT_THAT(proxy.RequestLines(), IsEmpty());
}

}  // namespace
}  // namespace senlo::common::auth
