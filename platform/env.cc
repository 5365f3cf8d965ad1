#include "platform/env.h"

#include <cstdlib>

#include "platform/ascii.h"

namespace senlo::platform {
namespace {

class ProcessEnv final : public Env {
 public:
  std::optional<std::string> Lookup(std::string_view name) const override {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }
  void Set(std::string_view name, std::string_view value) override {
    ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
  }
  void Unset(std::string_view name) override { ::unsetenv(std::string(name).c_str()); }
};

}  // namespace

std::optional<bool> ReadSwitch(const Env& env, std::string_view name) {
  const std::optional<std::string> value = env.Lookup(name);
  if (!value) return std::nullopt;
  if (EqualFold(*value, "true")) return true;
  if (EqualFold(*value, "false")) return false;
  return std::nullopt;
}

Env& RealEnv() {
  static Env* const env = new ProcessEnv();
  return *env;
}

}  // namespace senlo::platform
