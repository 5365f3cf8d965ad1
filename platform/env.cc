#include "platform/env.h"

#include <cstdlib>
#include <functional>
#include <map>

#include "platform/ascii.h"
#include "platform/mutex.h"

namespace senlo::platform {
namespace {

// Set and Unset are kept here, over the process environment, which is never written: setenv may
// move the table that getenv in another thread (libcurl's, gRPC's) is reading at that moment.
class ProcessEnv final : public Env {
 public:
  std::optional<std::string> Lookup(std::string_view name) const override {
    {
      MutexLock lock(mu_);
      if (auto it = changed_.find(name); it != changed_.end()) return it->second;
    }
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }
  void Set(std::string_view name, std::string_view value) override {
    MutexLock lock(mu_);
    changed_.insert_or_assign(std::string(name), std::string(value));
  }
  void Unset(std::string_view name) override {
    MutexLock lock(mu_);
    changed_.insert_or_assign(std::string(name), std::nullopt);
  }

 private:
  mutable Mutex mu_;
  // Variables set (a value) or unset (nullopt) through this object.
  std::map<std::string, std::optional<std::string>, std::less<>> changed_ SENLO_GUARDED_BY(mu_);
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
