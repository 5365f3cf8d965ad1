#pragma once

// The kind of a failed exchange, told by the transport from its own error code and carried on
// the error value, so that retry decisions never depend on message text (a service's answer
// may say "timed out" and still be a service answer).
//
//   if (const auto* d = error.Find<TransportErrorDetail>(); d && IsNetworkFailure(d->failure)) Retry();

#include <memory>
#include <string>

#include "platform/error.h"

namespace senlo::common::transport {

enum class TransportFailure {
  kTimeout,          // The time limit of the exchange or of the connect passed.
  kConnectRefused,   // No connection could be made.
  kDns,              // The host (or the proxy) name did not resolve.
  kConnectionReset,  // The connection broke or closed before a whole answer.
  kTlsHandshake,     // The TLS handshake broke off.
  kTls,              // The peer's certificate or the local TLS settings were refused.
  kCanceled,
  kTooLarge,
  kBadRequest,
  kOther,
};

struct TransportErrorDetail final : ErrorDetail {
  explicit TransportErrorDetail(TransportFailure failure) : failure(failure) {}
  TransportFailure failure;
};

inline Error TransportError(TransportFailure failure, std::string message) {
  return Error(std::move(message), std::make_shared<const TransportErrorDetail>(failure));
}

// The kinds that another attempt may cure: the network, not the request or the trust settings.
constexpr bool IsNetworkFailure(TransportFailure failure) {
  switch (failure) {
    case TransportFailure::kTimeout:
    case TransportFailure::kConnectRefused:
    case TransportFailure::kDns:
    case TransportFailure::kConnectionReset:
    case TransportFailure::kTlsHandshake:
      return true;
    default:
      return false;
  }
}

}  // namespace senlo::common::transport
