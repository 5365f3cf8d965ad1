#pragma once

// The process environment, injected so tests never touch the real one.

#include <optional>
#include <string>
#include <string_view>

namespace senlo::platform {

class Env {
 public:
  virtual ~Env() = default;
  // The variable's value, or nullopt when unset (an empty value is set).
  virtual std::optional<std::string> Lookup(std::string_view name) const = 0;
  virtual void Set(std::string_view name, std::string_view value) = 0;
  virtual void Unset(std::string_view name) = 0;

  // Go's os.Getenv: unset reads as empty.
  std::string Get(std::string_view name) const { return Lookup(name).value_or(std::string()); }
};

// An on/off switch in the environment: "true" or "false" in any letter case. Unset, empty or any
// other value gives nullopt, so the caller keeps its default.
//
//   if (std::optional<bool> on = platform::ReadSwitch(env, "KIV_SDK_RETRY_ENABLED")) ...
std::optional<bool> ReadSwitch(const Env& env, std::string_view name);

// The real process environment, safe to use from any thread. Set and Unset change only what this
// object reads: the process's own table stays as it started (libraries reading it directly and
// child processes given `environ` do not see them).
Env& RealEnv();

}  // namespace senlo::platform
