#pragma once

// The client library's own settings of values that the environment can also give (such as
// KIV_METADATA_BASE_URL): a program sets them at run time here instead of writing the process
// environment, which other threads may be reading. Read through the Env interface, so that
// every place that reads the environment sees them; a name never set here reads from the
// underlying environment, the user's input.
//
//   common::LibrarySettings settings(platform.env);
//   settings.Set("KIV_METADATA_BASE_URL", url);
//   Build({.env = &settings});
//
// Thread-safe.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/mutex.h"

namespace senlo::common::settings {

class LibrarySettings final : public platform::Env {
 public:
  // `environment` must outlive this object.
  explicit LibrarySettings(const platform::Env& environment) : environment_(environment) {}

  // The value set here, else the environment's.
  std::optional<std::string> Lookup(std::string_view name) const override SENLO_EXCLUDES(mu_);
  // Replaces the value for every later reader; the process environment is left alone.
  void Set(std::string_view name, std::string_view value) override SENLO_EXCLUDES(mu_);
  // Forgets the value set here: the environment's reads through again.
  void Unset(std::string_view name) override SENLO_EXCLUDES(mu_);

 private:
  const platform::Env& environment_;
  mutable platform::Mutex mu_;
  std::map<std::string, std::string, std::less<>> values_ SENLO_GUARDED_BY(mu_);
};

}  // namespace senlo::common::settings
