/*
 * Implements instance-principal federation. X509FederationKeyProvider signs each federation
 * request with the leaf retriever's current certificate and key. X509FederationClient holds a
 * session key pair and the token issued for it, guarded by mu_. Each public accessor takes the
 * lock and goes through RenewSecurityTokenIfNotValidLocked, which either returns the stored token
 * or renews it: session key, leaf and intermediates are refreshed, the tenancy is checked against
 * the one the client was built with, and the auth service is called up to three times.
 * NewX509FederationClient builds the signer, host, breaker and dispatcher chain that those calls
 * go through.
 */
#include "sdk/common/auth/federation_client.h"

#include <chrono>

#include "platform/env.h"
#include "platform/gofmt/sprintf.h"
#include "platform/gofmt/time.h"
#include "platform/random.h"
#include "sdk/common/auth/federation_records.h"
#include "sdk/common/auth/x509_certificate.h"
#include "sdk/common/auth/x509_federation_client.h"
#include "sdk/common/circuitbreaker/circuit_breaker_setting.h"
#include "sdk/common/circuitbreaker/kiv_circuit_breaker.h"
#include "sdk/common/context/context.h"
#include "sdk/common/log/sdk_logger.h"
#include "sdk/common/marshal/request_marshaller.h"
#include "sdk/common/marshal/response_unmarshaller.h"
#include "sdk/common/regions/region.h"
#include "sdk/common/regions/region_resolver.h"
#include "sdk/common/transport/transport.h"

namespace senlo::common::auth {
namespace {

using namespace std::chrono_literals;

// The wait is kFirstRetryWait shifted by the attempt index, so a failure on attempts 0, 1 and 2 is
// followed by sleeps of 1000, 2000 and 4000 ms.
constexpr int kFederationAttempts = 3;
constexpr auto kFirstRetryWait = 1000ms;  // Doubled after each failed attempt.
constexpr std::string_view kAuthServiceName = "auth";
constexpr std::string_view kAuthBasePath = "v1/x509";

// Local time of day to the millisecond, for the renewal log lines.
std::string TimeOfDay(std::chrono::system_clock::time_point at) {
  // gofmt formats nanosecond time points, and the offset is taken at the same instant so local
  // time matches that moment.
  const auto time = std::chrono::time_point_cast<std::chrono::nanoseconds>(at);
  return gofmt::FormatTimeOfDayMillis(time, gofmt::LocalUtcOffset(time));
}

// A retriever with nothing stored yields an empty string rather than a failure, so the request is
// still built and the service judges it.
std::string SanitizedPem(const std::optional<std::string>& pem) {
  return pem ? SanitizeCertificateString(*pem) : std::string();
}

// The answer when it is a 4xx, which another attempt would not change; else null.
const http::HttpResponse* ClientErrorAnswer(const std::optional<http::HttpResponse>& response) {
  // Examples: status 404 returns the response and ends the retry loop; status 503, 302 or no
  // response at all gives null, so the call is retried.
  if (!response || response->status_code < 400 || response->status_code >= 500) return nullptr;
  return &*response;
}

}  // namespace

// The key ID is built from the leaf's current certificate, so a request signed right after a leaf
// refresh carries the new fingerprint. It fails until the leaf's first successful Refresh.
Result<std::string> X509FederationKeyProvider::KeyID() {
  const std::shared_ptr<const X509Certificate> cert = leaf_->Certificate();
  if (!cert) return Fail("can not read certificate from leaf certificate. Likely an error in the metadata service");
  return tenancy_id_ + "/fed-x509/" + cert->Fingerprint();
}

// Same source as KeyID, so the signing key and the fingerprint in the key ID come from one
// retriever, though from two separate reads.
Result<std::shared_ptr<const signer::RsaPrivateKey>> X509FederationKeyProvider::PrivateRSAKey() {
  std::shared_ptr<const signer::RsaPrivateKey> key = leaf_->PrivateKey();
  if (!key) return Fail("can not read private key from leaf certificate. Likely an error in the metadata service");
  return key;
}

// settings.clock is dereferenced here and must be non-null; the client keeps only the reference.
X509FederationClient::X509FederationClient(FederationClientSettings settings, client::BaseClient auth_client)
    : tenancy_id_(std::move(settings.tenancy_id)),
      leaf_(std::move(settings.leaf)),
      intermediates_(std::move(settings.intermediates)),
      clock_(*settings.clock),
      auth_client_(std::move(auth_client)) {}

// Token and key are read under one hold of mu_, so a concurrent renewal cannot pair this token
// with a newer key.
Result<FederationSession> X509FederationClient::Session() {
  platform::MutexLock lock(mu_);
  Result<const PrincipalToken*> token = RenewSecurityTokenIfNotValidLocked();
  if (!token) return Fail(std::move(token.error()));
  return FederationSession{.token = (*token)->String(), .key = session_key_supplier_.PrivateKey()};
}

Result<std::string> X509FederationClient::GetClaim(std::string_view name) {
  platform::MutexLock lock(mu_);
  Result<const PrincipalToken*> token = RenewSecurityTokenIfNotValidLocked();
  if (!token) return Fail(std::move(token.error()));
  return (*token)->GetClaim(name);
}

Result<std::shared_ptr<const signer::RsaPrivateKey>> X509FederationClient::PrivateKey() {
  platform::MutexLock lock(mu_);
  // The token is not used; the renewal check only guarantees the key returned below belongs to a
  // token that exists or was just tried.
  if (Result<const PrincipalToken*> token = RenewSecurityTokenIfNotValidLocked(); !token) {
    return Fail(std::move(token.error()));
  }
  return session_key_supplier_.PrivateKey();
}

Result<std::string> X509FederationClient::SecurityToken() {
  platform::MutexLock lock(mu_);
  Result<const PrincipalToken*> token = RenewSecurityTokenIfNotValidLocked();
  if (!token) return Fail(std::move(token.error()));
  return (*token)->String();
}

// Validity is checked against wall-clock Now, while the renewal throttle uses Monotonic, so a
// wall-clock jump does not shorten or stretch the throttle window.
Result<const PrincipalToken*> X509FederationClient::RenewSecurityTokenIfNotValidLocked() {
  if (security_token_ && security_token_->Valid(clock_.Now())) return &*security_token_;
  // A token issued inside the margin would otherwise be renewed on every use, each time with a
  // new key pair and a federation call: the last renewal's outcome stands for a while.
  if (last_renewal_ && clock_.Monotonic() - *last_renewal_ < kMinRenewalInterval) {
    // Inside the window a stored token is returned even if it is no longer valid. For example,
    // with a 10 s interval, a call 4 s after a renewal gets the same token, and one at 11 s
    // renews.
    if (security_token_) return &*security_token_;
    if (last_failure_) return Fail(*last_failure_);
  }
  Result<const PrincipalToken*> renewed = RenewSecurityTokenLocked();
  // Stamped on failure too, so a failing service is contacted at most once per interval; callers
  // in between get the stored failure.
  last_renewal_ = clock_.Monotonic();
  if (!renewed) {
    last_failure_ = Wrap("failed to renew security token", std::move(renewed.error()));
    return Fail(*last_failure_);
  }
  // A success clears the stored failure, so the in-window path returns the token again.
  last_failure_.reset();
  const PrincipalToken& token = **renewed;
  // Warned once per client: a service issuing short tokens would otherwise log on every renewal.
  if (!warned_short_token_ && !token.Valid(clock_.Now())) {
    warned_short_token_ = true;
    Result<std::string> exp = token.GetClaim("exp");
    log::Logf(
        "WARNING: the security token was issued within %v of its expiry (exp: %s); it is used as issued and renewed "
        "at most every %v",
        kTokenExpiryBuffer, exp ? *exp : std::string("none"), kMinRenewalInterval);
  }
  return &token;
}

// Renewal steps run in a fixed order: session key, leaf, tenancy check, intermediates, federation
// call. The first failure returns with security_token_ still empty, and the caller records the
// error.
Result<const PrincipalToken*> X509FederationClient::RenewSecurityTokenLocked() {
  // The token belongs to the session key about to be replaced; a failure below leaves none.
  security_token_.reset();
  if (Result<void> ok = session_key_supplier_.Refresh(); !ok) {
    return Fail(Wrap("failed to refresh session key", std::move(ok.error())));
  }
  if (Result<void> ok = leaf_->Refresh(); !ok) {
    return Fail(Wrap("failed to refresh leaf certificate", std::move(ok.error())));
  }
  const std::shared_ptr<const X509Certificate> cert = leaf_->Certificate();
  // A leaf without a certificate gives an empty tenancy, which fails the comparison unless the
  // stored tenancy is also empty.
  const std::string updated = cert ? TenancyIdFromCertificate(*cert) : std::string();
  if (updated != tenancy_id_) {
    return Fail(
        gofmt::Sprintf("unexpected update of tenancy HUID in the leaf certificate. Previous tenancy: %s, Updated: %s",
                       tenancy_id_, updated));
  }
  // Every intermediate is refreshed before the call; the first failure stops the renewal, and
  // later intermediates keep their old values.
  for (const std::shared_ptr<X509CertificateRetriever>& intermediate : intermediates_) {
    if (Result<void> ok = intermediate->Refresh(); !ok) {
      return Fail(Wrap("failed to refresh intermediate certificate", std::move(ok.error())));
    }
  }
  log::Logf("Renewing security token at: %v\n", TimeOfDay(clock_.Now()));
  Result<PrincipalToken> token = GetSecurityTokenLocked();
  if (!token) return Fail(Wrap("failed to get security token", std::move(token.error())));
  // The returned pointer refers to the member itself; it stays valid only until the next renewal
  // resets it, which callers hold mu_ against.
  const PrincipalToken& renewed = security_token_.emplace(*std::move(token));
  log::Logf("Security token renewed at: %v\n", TimeOfDay(clock_.Now()));
  return &renewed;
}

// The body carries the leaf certificate, the session public key and each intermediate in list
// order, all as PEM bodies without armour lines or newlines.
Result<http::HttpRequest> X509FederationClient::MakeX509FederationRequestLocked() {
  X509FederationRequest request;
  X509FederationDetails& details = request.x509_federation_details;
  details.certificate = SanitizedPem(leaf_->CertificatePemRaw());
  details.public_key = SanitizedPem(session_key_supplier_.PublicKeyPemRaw());
  for (const std::shared_ptr<X509CertificateRetriever>& intermediate : intermediates_) {
    details.intermediate_certificates.push_back(SanitizedPem(intermediate->CertificatePemRaw()));
  }
  return marshal::MakeDefaultHTTPRequestWithTaggedStruct("POST", "", request, clock_);
}

Result<PrincipalToken> X509FederationClient::GetSecurityTokenLocked() {
  std::optional<http::HttpResponse> response;
  std::optional<Error> error;
  // The request is rebuilt for each attempt with the clock passed in, rather than resent.
  for (int attempt = 0; attempt < kFederationAttempts; ++attempt) {
    Result<http::HttpRequest> request = MakeX509FederationRequestLocked();
    if (!request) return Fail(Wrap("failed to make http request", std::move(request.error())));
    // Signed through the key provider, which reads the leaf retriever and not this lock.
    const context::Context ctx(clock_);
    client::CallOutcome out = auth_client_.Call(ctx, *request);
    // A success clears any error kept from an earlier attempt, so only the response decides the
    // outcome below.
    if (!out.error) {
      response = std::move(out.response);
      error.reset();
      break;
    }
    // A 4xx ends the loop at once with the status and message; any other failure closes its body,
    // keeps the error and sleeps before the next attempt.
    if (const http::HttpResponse* refused = ClientErrorAnswer(out.response)) {
      Error failure = gofmt::Errorf("error %s returned by auth service: %s", refused->status, out.error->Message());
      client::CloseBodyIfValid(out.response);
      return Fail(std::move(failure));
    }
    client::CloseBodyIfValid(out.response);
    error = std::move(out.error);
    clock_.SleepFor(kFirstRetryWait * (1 << attempt));
  }
  // The error is set only when the last attempt failed, so this reports the final failure, not the
  // first.
  if (error) return Fail(Wrap("failed to call", std::move(*error)));
  if (!response) return Fail("failed to call: no response");

  X509FederationResponse answer;
  // The body is closed whether or not unmarshalling succeeded.
  Result<void> read = marshal::UnmarshalResponse(*response, answer);
  client::CloseBodyIfValid(response);
  if (!read) return Fail(Wrap("failed to unmarshal the response", std::move(read.error())));
  Result<PrincipalToken> token = PrincipalToken::New(std::move(answer.token.token));
  // The token itself stays out of the message: it is a credential.
  if (!token) return Fail(Wrap("failed to parse the token string", std::move(token.error())));
  return token;
}

// Besides leaf, settings.env, settings.clock and settings.random are dereferenced unchecked and
// must be set.
Result<std::shared_ptr<FederationClient>> NewX509FederationClient(FederationClientSettings settings) {
  if (!settings.leaf) return Fail("a leaf certificate retriever is required");
  const platform::Env& env = *settings.env;
  // The key provider shares the leaf retriever with the client, so federation requests are signed
  // with whatever leaf key the client's last renewal fetched.
  auto key_provider = std::make_shared<X509FederationKeyProvider>(settings.tenancy_id, settings.leaf);
  std::shared_ptr<signer::HTTPRequestSigner> signer =
      signer::RequestSigner(std::move(key_provider), {"date", "(request-target)"}, signer::DefaultBodyHeaders());
  client::BaseClient client = client::NewBaseClient(
      std::move(signer), transport::DefaultHTTPDispatcher(env, *settings.clock), env, *settings.clock);
  // The region-URL variable, when set, replaces the endpoint resolved from the region.
  if (std::optional<std::string> url = env.Lookup(kAuthClientRegionUrlEnv)) {
    client.host = *std::move(url);
  } else {
    const regions::Region region = settings.resolver != nullptr ? regions::Region(settings.region, *settings.resolver)
                                                                : regions::Region(settings.region);
    client.host = region.Endpoint(kAuthServiceName);
  }
  client.base_path = kAuthBasePath;
  // The answer is the security token itself.
  client.secret_bodies = true;
  // An unset or unreadable switch counts as on, so the auth breaker is installed unless turned off
  // explicitly.
  if (platform::ReadSwitch(env, kAuthClientCircuitBreakerEnv).value_or(true)) {
    log::Logf("Configuring DefaultAuthClientCircuitBreakerSetting for federation client");
    client.configuration.circuit_breaker = circuitbreaker::KivCircuitBreaker::NewCircuitBreaker(
        circuitbreaker::DefaultAuthClientCircuitBreakerSetting(*settings.random, env), *settings.clock);
  }
  // Modifiers run in list order, each receiving the previous one's dispatcher. An error or a null
  // dispatcher from any of them fails construction entirely.
  for (const DispatcherModifier& modify : settings.modifiers) {
    Result<DispatcherPtr> modified = modify(client.http_client);
    if (modified && *modified == nullptr) modified = Fail("the modifier returned no dispatcher");
    if (!modified) {
      log::Debugf("An error occurred when attempting to modify the dispatcher. Error was: %s",
                  modified.error().Message());
      return Fail(Wrap("failed to modify client", std::move(modified.error())));
    }
    client.http_client = *std::move(modified);
  }
  // settings is moved only here, after every field above has been read from it.
  return std::make_shared<X509FederationClient>(std::move(settings), std::move(client));
}

}  // namespace senlo::common::auth
