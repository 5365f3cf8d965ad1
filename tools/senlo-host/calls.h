#pragma once

// The calls the host tool makes on a running plugin, each reported as one JSON line.

#include <chrono>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/pluginserve/client.h"

namespace senlo::senlohost {

struct CallOptions {
  std::chrono::milliseconds wait_timeout = std::chrono::seconds(10);  // For Wait.
};

// Makes `call` (Start, Stop, Status, Health, Shutdown, Interrupt, Wait, Memory, Sleep=<duration>)
// and returns its JSON line, without newline. `ok` is set false when the call failed.
std::string RunCall(std::string_view call, pluginserve::Client& client, const CallOptions& options, bool& ok);

// The handshake as one JSON line.
std::string HandshakeJson(const pluginserve::Client& client);

// A JSON string literal.
std::string JsonString(std::string_view text);

}  // namespace senlo::senlohost
