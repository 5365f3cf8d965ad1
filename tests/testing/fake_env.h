/*
 * Implements the platform environment interface for tests over a std::map guarded by a mutex, so
 * lookups, sets and unsets from several threads see one set of variables. The initializer-list
 * constructor seeds the map, and when a name appears twice in the list std::map keeps the first
 * value.
 */
#pragma once

// An environment held in a map.

#include <map>
#include <mutex>

#include "platform/env.h"

namespace senlo::testing {

class FakeEnv final : public platform::Env {
 public:
  FakeEnv() = default;
  FakeEnv(std::initializer_list<std::pair<const std::string, std::string>> values) : values_(values) {}

  std::optional<std::string> Lookup(std::string_view name) const override {
    std::lock_guard lock(mu_);
    auto it = values_.find(std::string(name));
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  void Set(std::string_view name, std::string_view value) override {
    std::lock_guard lock(mu_);
    // Set overwrites an existing value, and Unset of a missing name does nothing.
    values_[std::string(name)] = std::string(value);
  }
  void Unset(std::string_view name) override {
    std::lock_guard lock(mu_);
    values_.erase(std::string(name));
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> values_;
};

}  // namespace senlo::testing
