/*
 * Builds a BaseClient from a validated provider. When the provider's auth config carries an
 * on-behalf-of token, it adds an interceptor that sets the token header and a signer that includes
 * that header.
 */
#include "sdk/common/client/new_client.h"

#include "platform/gofmt/sprintf.h"
#include "sdk/common/log/sdk_logger.h"

namespace senlo::common::client {
namespace {

constexpr std::string_view kOboTokenHeader = "vym-obo-token";

}  // namespace

Result<BaseClient> NewClientWithConfig(const std::shared_ptr<configprovider::ConfigurationProvider>& provider,
                                       const platform::Env& env, platform::Clock& clock) {
  // An invalid provider yields no client, only the validation message.
  if (Result<void> valid = configprovider::IsConfigurationProviderValid(*provider); !valid) {
    return Fail(gofmt::Sprintf("can not create client, bad configuration: %s", valid.error().Message()));
  }
  BaseClient client = DefaultBaseClient(provider, env, clock);
  Result<configprovider::AuthConfig> auth = provider->AuthType();
  // A provider whose auth type cannot be read still gets the default client, just without the
  // token.
  if (!auth) return client;
  const std::optional<std::string>& obo_token = auth->obo_token;
  if (!obo_token) return client;
  log::Debugf("Configuring on-behalf-of token for authentication type %s", auth->auth_type);
  // The token is copied into the interceptor. Because interceptors run before signing in
  // CallWithDetails, the header is present when the signer runs.
  client.interceptor = [token = *obo_token](http::HttpRequest& request) -> Result<void> {
    request.header.Set(kOboTokenHeader, token);
    return {};
  };
  // Adding the header to the generic signed headers makes the token part of each request's
  // signature.
  std::vector<std::string> generic = signer::DefaultGenericHeaders();
  generic.emplace_back(kOboTokenHeader);
  client.signer = signer::RequestSigner(provider, std::move(generic), signer::DefaultBodyHeaders());
  return client;
}

}  // namespace senlo::common::client
