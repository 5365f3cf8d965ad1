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

// The real process environment. Set and Unset are for start-up, before other threads run.
Env& RealEnv();

}  // namespace senlo::platform
