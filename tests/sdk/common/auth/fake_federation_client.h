#pragma once

// A federation client that answers what the test set, and a factory that keeps the settings it
// was built with.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "sdk/common/auth/federation_client.h"
#include "sdk/common/auth/instance_principal_key_provider.h"

namespace senlo::common::testing {

class FakeFederationClient final : public auth::FederationClient {
 public:
  // A failure of SecurityToken, PrivateKey and GetClaim, or nullopt for answers.
  void SetFailure(std::optional<std::string> failure) {
    std::lock_guard lock(mu_);
    failure_ = std::move(failure);
  }
  void SetToken(std::string token) {
    std::lock_guard lock(mu_);
    token_ = std::move(token);
  }
  void SetKey(std::shared_ptr<const signer::RsaPrivateKey> key) {
    std::lock_guard lock(mu_);
    key_ = std::move(key);
  }

  Result<auth::FederationSession> Session() override {
    std::lock_guard lock(mu_);
    if (failure_) return Fail(*failure_);
    return auth::FederationSession{.token = token_, .key = key_};
  }
  Result<std::string> GetClaim(std::string_view) override {
    std::lock_guard lock(mu_);
    if (failure_) return Fail(*failure_);
    return Fail("no such claim");
  }
  Result<std::shared_ptr<const signer::RsaPrivateKey>> PrivateKey() override {
    std::lock_guard lock(mu_);
    if (failure_) return Fail(*failure_);
    return key_;
  }
  Result<std::string> SecurityToken() override {
    std::lock_guard lock(mu_);
    if (failure_) return Fail(*failure_);
    return token_;
  }

 private:
  std::mutex mu_;
  std::optional<std::string> failure_;
  std::string token_ = "header.payload.signature";
  std::shared_ptr<const signer::RsaPrivateKey> key_;
};

// Hands out `client` (or fails with `failure` when set) and keeps the last settings.
struct FakeFederationFactory {
  std::shared_ptr<FakeFederationClient> client = std::make_shared<FakeFederationClient>();
  std::optional<std::string> failure;
  std::optional<auth::FederationClientSettings> settings;

  auth::FederationClientFactory Factory() {
    return [this](auth::FederationClientSettings given) -> Result<std::shared_ptr<auth::FederationClient>> {
      settings = std::move(given);
      if (failure) return Fail(*failure);
      return std::shared_ptr<auth::FederationClient>(client);
    };
  }
};

}  // namespace senlo::common::testing
