#pragma once

// The structured logger handed to the plugin framework. One line per entry:
//
//   2024/05/01 12:30:05.123456 [INFO]  plugin.cc:42: senlo: plugin started: address=/tmp/x port=0
//
// Local time with microseconds, the level padded to a fixed width, the caller's position, the
// logger's name, the message, then ":" and the fields as key=value (values quoted when they hold
// spaces, quotes, "=" or control characters, or are empty). Each line is one Write under `mu`,
// the mutex shared with other writers of the same file.

#include <memory>
#include <string_view>

#include "platform/clock.h"
#include "platform/logging/structured_logger.h"
#include "platform/mutex.h"
#include "platform/writer.h"

namespace senlo::logger {

// `output` and `clock` must outlive the logger; entries below `min_level` are dropped.
std::shared_ptr<logging::StructuredLogger> NewPluginLogger(std::string_view name, platform::Writer& output,
                                                           std::shared_ptr<platform::Mutex> mu, platform::Clock& clock,
                                                           logging::LogLevel min_level = logging::LogLevel::kInfo);

}  // namespace senlo::logger
