#pragma once

// HTTP header fields: names compare without regard to case and are stored in their canonical
// form ("content-type" becomes "Content-Type"); a name can carry several values.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace senlo::common::http {

// "vym-request-id" -> "Vym-Request-Id". Names with bytes other than letters, digits and the
// token punctuation are returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);

// A Content-Length value: decimal digits only, blanks around them allowed; -1 for anything
// else ("", "12abc", "-1", "1 2", a value past int64).
int64_t ParseContentLength(std::string_view value);

class HeaderMap {
 public:
  struct Entry {
    std::string name;  // Canonical.
    std::vector<std::string> values;
  };

  // The first value of `name`, or "" when the header is absent.
  std::string_view Get(std::string_view name) const;
  // All values of `name`, or null when absent. Valid until the map changes.
  const std::vector<std::string>* Values(std::string_view name) const;
  bool Has(std::string_view name) const { return Values(name) != nullptr; }

  // Replaces every value of `name`.
  void Set(std::string_view name, std::string value);
  // Appends a value to `name`.
  void Add(std::string_view name, std::string value);
  void Del(std::string_view name);

  bool Empty() const { return entries_.empty(); }
  size_t Size() const { return entries_.size(); }
  // In insertion order.
  const std::vector<Entry>& Entries() const { return entries_; }

 private:
  Entry* Find(std::string_view name);
  const Entry* Find(std::string_view name) const;

  std::vector<Entry> entries_;  // Few entries: a linear scan beats hashing.
};

}  // namespace senlo::common::http
