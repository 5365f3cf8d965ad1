#pragma once

// The library's default HTTP client: a transport that builds its connection pool from a TLS
// configuration and rebuilds it when the certificate files behind that configuration change,
// examined at most once per refresh interval.
//
//   std::shared_ptr<HTTPRequestDispatcher> client = DefaultHTTPDispatcher(env, clock);

#include <chrono>
#include <functional>
#include <memory>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/error.h"
#include "platform/mutex.h"
#include "sdk/common/http/http.h"
#include "sdk/common/transport/curl_dispatcher.h"
#include "sdk/common/transport/tls_config.h"
#include "sdk/common/transport/tls_providers.h"

namespace senlo::common::transport {

// Builds the underlying transport from a TLS configuration.
using TransportTemplateProvider =
    std::function<Result<std::shared_ptr<http::HTTPRequestDispatcher>>(const TLSConfig& config)>;

inline constexpr std::chrono::seconds kDefaultHTTPTimeout{60};

// A fresh curl transport with the library's settings: proxies from the environment, HTTP/2
// when offered, connection and keep-alive limits, and the given TLS configuration and
// whole-exchange timeout. KIV_SDK_USING_EXPECT_HEADER "false" (any case) shortens the wait
// for a "100 Continue" answer from 3 s to 1 s. `env` must outlive the transport's builders.
[[nodiscard]] Result<std::shared_ptr<http::HTTPRequestDispatcher>> DefaultTransport(
    const TLSConfig& config, const platform::Env& env, std::chrono::milliseconds timeout = kDefaultHTTPTimeout);

enum class RefreshMode { kIfDue, kForce };

class KivHTTPTransportWrapper final : public http::HTTPRequestDispatcher, public TlsReconfigurable {
 public:
  struct Settings {
    std::chrono::minutes refresh_rate{30};  // 0 or less: the first delegate is kept for good.
    std::shared_ptr<TLSConfigProvider> tls_config_provider;
    TransportTemplateProvider transport_template;  // Required.
  };
  // `clock` must outlive the wrapper.
  KivHTTPTransportWrapper(Settings settings, const platform::Clock& clock)
      : settings_(std::move(settings)), clock_(clock) {}

  // RoundTrip: the current delegate (refreshed when due) sends the request; a failed refresh
  // fails the request.
  Result<http::HttpResponse> Do(http::HttpRequest& request) override SENLO_EXCLUDES(mu_);
  [[nodiscard]] Result<void> Refresh(RefreshMode mode) SENLO_EXCLUDES(mu_);
  // Null until the first request.
  std::shared_ptr<http::HTTPRequestDispatcher> Delegate() const SENLO_EXCLUDES(mu_);
  // The delegate's like (built first when there is none yet) with `tls`; the result has no
  // certificate refresh of its own. Fails when the delegate cannot be built or reconfigured.
  Result<std::shared_ptr<http::HTTPRequestDispatcher>> WithTls(const TLSConfig& tls) override SENLO_EXCLUDES(mu_);

 private:
  Result<std::shared_ptr<http::HTTPRequestDispatcher>> RefreshDelegate(RefreshMode mode) SENLO_EXCLUDES(mu_);
  bool DueLocked(RefreshMode mode) const SENLO_REQUIRES_SHARED(mu_);

  const Settings settings_;
  const platform::Clock& clock_;
  mutable platform::SharedMutex mu_;  // Held across a rebuild, which takes the provider's lock.
  std::chrono::steady_clock::time_point last_refreshed_at_ SENLO_GUARDED_BY(mu_);
  std::shared_ptr<http::HTTPRequestDispatcher> delegate_ SENLO_GUARDED_BY(mu_);
};

// KIV_DEFAULT_REFRESH_INTERVAL_FOR_CUSTOM_CERTS when a whole number >= 0, else 30 (minutes).
int GetCustomCertRefreshInterval(const platform::Env& env);

// The wrapper over DefaultTransport with the refresh interval and TLS provider taken from
// `env`, and a 60 s whole-exchange timeout. `env` and `clock` must outlive it.
std::shared_ptr<http::HTTPRequestDispatcher> DefaultHTTPDispatcher(const platform::Env& env,
                                                                   const platform::Clock& clock);

}  // namespace senlo::common::transport
