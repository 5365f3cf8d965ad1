/*
 * Keeps header fields as a vector of entries searched linearly with case-folded comparison, so any
 * spelling of a name finds the same entry. Set and Add reuse a found entry and its stored name;
 * only a new entry is named through CanonicalHeaderKey. Also parses Content-Length values.
 */
#include "sdk/common/http/header_map.h"

#include <algorithm>
#include <charconv>

#include "platform/ascii.h"

namespace senlo::common::http {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsTokenByte(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

int64_t ParseContentLength(std::string_view value) {
  const size_t first = value.find_first_not_of(" \t");
  if (first == std::string_view::npos) return -1;
  // Trims blanks at both ends; text of only blanks has already returned -1, so a last non-blank
  // byte exists here.
  value = value.substr(first, value.find_last_not_of(" \t") - first + 1);
  int64_t length = -1;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
  // from_chars accepts a leading '-' and reports a value past int64 as out of range; those, a
  // leading '+', and trailing bytes as in "12abc" all give -1.
  if (ec != std::errc() || end != value.data() + value.size() || value.front() == '-') return -1;
  return length;
}

std::string CanonicalHeaderKey(std::string_view name) {
  std::string out(name);
  if (!std::all_of(out.begin(), out.end(), IsTokenByte)) return out;
  bool upper = true;
  // Upper-cases the first byte and each byte after a '-', and lower-cases the rest: "x-VYM-id"
  // gives "X-Vym-Id".
  for (char& c : out) {
    c = upper ? Upper(c) : Lower(c);
    upper = c == '-';
  }
  return out;
}

HeaderMap::Entry* HeaderMap::Find(std::string_view name) {
  for (Entry& e : entries_) {
    if (platform::EqualFold(e.name, name)) return &e;
  }
  return nullptr;
}

const HeaderMap::Entry* HeaderMap::Find(std::string_view name) const {
  return const_cast<HeaderMap*>(this)->Find(name);
}

std::string_view HeaderMap::Get(std::string_view name) const {
  const Entry* e = Find(name);
  return (e == nullptr || e->values.empty()) ? std::string_view() : std::string_view(e->values.front());
}

const std::vector<std::string>* HeaderMap::Values(std::string_view name) const {
  const Entry* e = Find(name);
  return e == nullptr ? nullptr : &e->values;
}

void HeaderMap::Set(std::string_view name, std::string value) {
  // Set on an existing name drops all its earlier values while Add keeps them; either way the
  // entry keeps its place in insertion order.
  if (Entry* e = Find(name)) {
    e->values.clear();
    e->values.push_back(std::move(value));
    return;
  }
  entries_.push_back(Entry{CanonicalHeaderKey(name), {std::move(value)}});
}

void HeaderMap::Add(std::string_view name, std::string value) {
  if (Entry* e = Find(name)) {
    e->values.push_back(std::move(value));
    return;
  }
  entries_.push_back(Entry{CanonicalHeaderKey(name), {std::move(value)}});
}

void HeaderMap::Del(std::string_view name) {
  std::erase_if(entries_, [&](const Entry& e) { return platform::EqualFold(e.name, name); });
}

}  // namespace senlo::common::http
