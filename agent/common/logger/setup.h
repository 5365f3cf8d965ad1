#pragma once

// The log file: SetupLogger points the plain logger at a size-rotated file, CloseLogger closes
// it at stop (the next line reopens it), GetPluginLogger gives the plugin framework a structured
// logger on the same file.
//
//   logger::SetupLogger("$HOME/logs/monitoring.log");
//   auto plugin_log = logger::GetPluginLogger("senlo");  // null without a log file
//
// Errors of the file (unwritable path, failed rotation) lose the line and nothing else.
// Thread-safe; SetupLogger is meant for start-up, once.

#include <memory>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/logging/structured_logger.h"
#include "platform/writer.h"

namespace senlo::logger {

// Switches the plain logger to date, microseconds and "file.cc:line: "; then, for a non-empty
// `path`, expands $NAME and ${NAME} in it from `env`, logs "logFilepath: %s, expanded: %s" to
// the current output, opens the rotating file there, points the plain logger at it and logs the
// same line again as the file's first line. A writer from an earlier call is closed but kept,
// since loggers may still hold it.
// `clock` stamps the file's rotations and the plugin logger's lines; it must outlive the process.
void SetupLogger(std::string_view path, const platform::Env& env, platform::Clock& clock);

// Closes the log file, if any; the next line written reopens it for appending.
void CloseLogger();

// Points the plain logger at the log file again, if there is one.
void UseLogFile();

// The log file's writer, or null before SetupLogger. Never destroyed once created.
platform::Writer* LogFileWriter();

// A structured logger on the log file (level info and above, caller position, local time with
// microseconds, serialized by the mutex SetupLogger made), or null when there is no log file.
// Lines read: 2024/05/01 12:30:05.123456 [INFO]  main.cc:42: senlo: message: key=value
std::shared_ptr<logging::StructuredLogger> GetPluginLogger(std::string_view name);

// $NAME and ${NAME} replaced by the variable's value (unset reads as empty), as a shell would for
// plain names; also $0-$9 and the one-character special names. A "$" before anything else is
// kept; a "${" without its "}" and an empty "${}" are dropped.
std::string ExpandEnv(std::string_view text, const platform::Env& env);

}  // namespace senlo::logger
