/*
 * Builds the library's curl transports and a wrapper that rebuilds its transport when certificate
 * files change. Every call on the wrapper goes through RefreshDelegate, which first checks under a
 * shared lock whether a rebuild is due. Only when one is due does it take the exclusive lock and
 * ask the TLS provider whether its watched files changed. If they did, or if no transport exists
 * yet, it builds a new one from the provider's configuration through the transport template. The
 * delegate and the time of the last check are shared state guarded by mu_. DefaultHTTPDispatcher
 * wires the wrapper to the environment's refresh interval and TLS provider.
 */
#include "sdk/common/transport/transport.h"

#include <charconv>

#include "platform/env.h"
#include "sdk/common/log/sdk_logger.h"
#include "sdk/common/transport/curl_dispatcher.h"

namespace senlo::common::transport {
namespace {

constexpr std::string_view kRefreshIntervalVariable = "KIV_DEFAULT_REFRESH_INTERVAL_FOR_CUSTOM_CERTS";
constexpr int kDefaultRefreshIntervalMinutes = 30;

}  // namespace

Result<std::shared_ptr<http::HTTPRequestDispatcher>> DefaultTransport(const TLSConfig& config, const platform::Env& env,
                                                                      std::chrono::milliseconds timeout) {
  CurlDispatcherOptions options{.timeout = timeout, .tls = config};
  // A switch that yields no value counts as true, so the 3 s wait applies unless the variable
  // turns it off.
  const bool expect = platform::ReadSwitch(env, "KIV_SDK_USING_EXPECT_HEADER").value_or(true);
  options.expect_continue_timeout = expect ? std::chrono::seconds(3) : std::chrono::seconds(1);
  return std::shared_ptr<http::HTTPRequestDispatcher>(NewCurlDispatcher(options, env));
}

// When no delegate exists yet, the call is always due. With a delegate, it is due only for a
// positive rate and strictly more elapsed time. Example: at a 30-minute rate with the last check
// at t=0, t=30 min is not due and t=31 min is. A rate of 0 never triggers a check again.
bool KivHTTPTransportWrapper::DueLocked(RefreshMode mode) const {
  if (mode == RefreshMode::kForce || !delegate_) return true;
  return settings_.refresh_rate.count() > 0 && clock_.Monotonic() - last_refreshed_at_ > settings_.refresh_rate;
}

// Checked twice: the shared lock lets concurrent requests skip the exclusive lock while nothing is
// due. The check under the writer lock stops two callers that both saw "due" from rebuilding one
// after the other.
Result<std::shared_ptr<http::HTTPRequestDispatcher>> KivHTTPTransportWrapper::RefreshDelegate(RefreshMode mode) {
  {
    platform::ReaderLock lock(mu_);
    if (!DueLocked(mode)) return delegate_;
  }
  platform::WriterLock lock(mu_);
  if (!DueLocked(mode)) return delegate_;  // Another request refreshed meanwhile.
  // Unchanged files keep the current delegate and restart the interval. Even kForce rebuilds only
  // when the files changed or no delegate exists.
  if (delegate_ && !settings_.tls_config_provider->WatchedFilesModified()) {
    log::Debugf("No modification in custom certs or ca bundle skipping refresh");
    last_refreshed_at_ = clock_.Monotonic();
    return delegate_;
  }
  log::Logf("Loading tls config from TLSConfigProvider");
  Result<TLSConfig> config = settings_.tls_config_provider->NewOrDefault();
  // A failed rebuild leaves delegate_ and last_refreshed_at_ untouched, so the next call is still
  // due and tries again.
  if (!config)
    return Fail(Wrap("refreshing the TLS configuration from the template failed", std::move(config.error())));
  Result<std::shared_ptr<http::HTTPRequestDispatcher>> delegate = settings_.transport_template(*config);
  if (!delegate) return Fail(Wrap("refreshing the transport from the template failed", std::move(delegate.error())));
  // Callers already holding the previous delegate keep it alive through their own shared_ptr copy.
  delegate_ = std::move(*delegate);
  last_refreshed_at_ = clock_.Monotonic();
  return delegate_;
}

Result<http::HttpResponse> KivHTTPTransportWrapper::Do(http::HttpRequest& request) {
  Result<std::shared_ptr<http::HTTPRequestDispatcher>> delegate = RefreshDelegate(RefreshMode::kIfDue);
  if (!delegate) return Fail(std::move(delegate.error()));
  // The request is sent after the lock is released, so a slow exchange does not hold up refreshes
  // or other requests.
  return (*delegate)->Do(request);
}

Result<void> KivHTTPTransportWrapper::Refresh(RefreshMode mode) {
  Result<std::shared_ptr<http::HTTPRequestDispatcher>> delegate = RefreshDelegate(mode);
  if (!delegate) return Fail(std::move(delegate.error()));
  return {};
}

Result<std::shared_ptr<http::HTTPRequestDispatcher>> KivHTTPTransportWrapper::WithTls(const TLSConfig& tls) {
  Result<std::shared_ptr<http::HTTPRequestDispatcher>> delegate = RefreshDelegate(RefreshMode::kIfDue);
  if (!delegate) return Fail(std::move(delegate.error()));
  // Only a delegate that implements TlsReconfigurable can produce a variant with other TLS
  // settings.
  auto* reconfigurable = dynamic_cast<TlsReconfigurable*>(delegate->get());
  if (reconfigurable == nullptr) return Fail("the transport can not take other TLS settings");
  return reconfigurable->WithTls(tls);
}

std::shared_ptr<http::HTTPRequestDispatcher> KivHTTPTransportWrapper::Delegate() const {
  platform::ReaderLock lock(mu_);
  return delegate_;
}

int GetCustomCertRefreshInterval(const platform::Env& env) {
  if (const std::optional<std::string> value = env.Lookup(kRefreshIntervalVariable)) {
    int minutes = -1;
    const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), minutes);
    // The whole text must parse as a non-negative int. "15" gives 15, while "15m", " 15", "-5" or
    // an empty value give 30. "0" is accepted and turns refresh off.
    if (ec == std::errc() && end == value->data() + value->size() && minutes >= 0) {
      log::Debugf("Setting refresh interval as %d for custom certs via the env variable %s", minutes,
                  kRefreshIntervalVariable);
      return minutes;
    }
    log::Debugf("The environment variable %s is not a valid int or is a negative value, skipping this configuration",
                kRefreshIntervalVariable);
    return kDefaultRefreshIntervalMinutes;
  }
  log::Debugf("Setting the default refresh interval %d for custom certs", kDefaultRefreshIntervalMinutes);
  return kDefaultRefreshIntervalMinutes;
}

std::shared_ptr<http::HTTPRequestDispatcher> DefaultHTTPDispatcher(const platform::Env& env,
                                                                   const platform::Clock& clock) {
  const int minutes = GetCustomCertRefreshInterval(env);
  // A value of 0 becomes refresh_rate 0, so after the first delegate is built, DueLocked reports a
  // refresh as due only for kForce.
  if (minutes < 1) log::Debugf("Custom cert refresh has been disabled");
  return std::make_shared<KivHTTPTransportWrapper>(
      KivHTTPTransportWrapper::Settings{
          .refresh_rate = std::chrono::minutes(minutes),
          .tls_config_provider = GetTLSConfigTemplateForTransport(env),
          .transport_template = [&env](const TLSConfig& config) { return DefaultTransport(config, env); },
      },
      clock);
}

}  // namespace senlo::common::transport
