/*
 * Implements ASCII-only case folding: both functions pass each byte through LowerByte, which
 * changes only A-Z. EqualFold rejects different lengths before comparing byte by byte.
 */
#include "platform/ascii.h"

namespace senlo::platform {
namespace {

char LowerByte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerByte(c);
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerByte(a[i]) != LowerByte(b[i])) return false;
  }
  return true;
}

}  // namespace senlo::platform
