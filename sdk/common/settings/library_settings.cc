/*
 * Values set here, looked up before the wrapped environment, each access under one mutex.
 */
#include "sdk/common/settings/library_settings.h"

namespace senlo::common::settings {

std::optional<std::string> LibrarySettings::Lookup(std::string_view name) const {
  {
    platform::MutexLock lock(mu_);
    if (auto it = values_.find(name); it != values_.end()) return it->second;
  }
  return environment_.Lookup(name);
}

void LibrarySettings::Set(std::string_view name, std::string_view value) {
  platform::MutexLock lock(mu_);
  values_.insert_or_assign(std::string(name), std::string(value));
}

void LibrarySettings::Unset(std::string_view name) {
  platform::MutexLock lock(mu_);
  // Unsetting a name never set does nothing.
  if (auto it = values_.find(name); it != values_.end()) values_.erase(it);
}

}  // namespace senlo::common::settings
