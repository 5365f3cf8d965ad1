#pragma once

// The plugin's own small file helpers: a path from the environment, and the lines of a text file.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/error.h"

namespace senlo::plugin::collector {

// The value of `key`, or `fallback` when unset or empty; with `elements`, that value and the
// elements joined with "/" in clean form ("/host/proc/" and "vmstat" give "/host/proc/vmstat").
std::string GetEnv(const platform::Env& env, std::string_view key, std::string_view fallback,
                   std::initializer_list<std::string_view> elements = {});

struct FileLines {
  std::vector<std::string> lines;
  std::optional<Error> error;  // Set only when the file could not be opened.
};

// Lines of `file`, each without its newline, skipping the first `offset` and keeping at most `n`
// (all when negative). Reads 4096 bytes at a time; a read error ends the file quietly, and a last
// line without a newline is dropped. When the file cannot be opened: one empty line and the error.
FileLines ReadLinesOffsetN(const std::string& file, size_t offset, int n);

}  // namespace senlo::plugin::collector
