/*
 * Parses and prints durations in the compact unit form. ParseDuration walks the text term by term:
 * an integer part from LeadingInt, an optional fraction from LeadingFraction, then a unit looked
 * up in kUnits. Each term is added in unsigned nanoseconds and checked against 2^63, so -2^63
 * stays reachable. DurationString fills a fixed buffer backward from its end with FormatFraction
 * and FormatInt. It picks a single unit below one second, and hours, minutes and seconds above.
 */
#include "platform/gofmt/duration.h"

#include <array>
#include <cstdint>

#include "platform/gofmt/quote.h"

namespace senlo::gofmt {
namespace {

// 2^63 is the magnitude of the most negative int64 count; a positive result must stay below it.
constexpr uint64_t kLimit = uint64_t{1} << 63;

struct Unit {
  std::string_view name;
  uint64_t nanos;
};
// Names match exactly, so "S" or "sec" are unknown units.
constexpr std::array<Unit, 8> kUnits = {{{"ns", 1},
                                         {"us", 1'000},
                                         {"\u00b5s", 1'000},  // micro sign
                                         {"\u03bcs", 1'000},  // Greek mu
                                         {"ms", 1'000'000},
                                         {"s", 1'000'000'000},
                                         {"m", 60'000'000'000},
                                         {"h", 3'600'000'000'000}}};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

Error Invalid(std::string_view original) { return Error("time: invalid duration " + Quote(original)); }

// Digits at the front of `s`; false on overflow past 2^63.
bool LeadingInt(std::string_view& s, uint64_t& value) {
  size_t i = 0;
  value = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    // Checked before multiplying: any value above 2^63/10 would pass 2^63 once multiplied by ten.
    if (value > kLimit / 10) return false;
    value = value * 10 + static_cast<uint64_t>(s[i] - '0');
    // Exactly 2^63 is still accepted here; only a negative sign can make use of it.
    if (value > kLimit) return false;
  }
  s.remove_prefix(i);
  return true;
}

// Fraction digits at the front of `s`; digits beyond what fits are dropped.
void LeadingFraction(std::string_view& s, uint64_t& value, double& scale) {
  size_t i = 0;
  bool overflow = false;
  value = 0;
  scale = 1;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    // Once the value is full, the remaining digits are consumed but add nothing.
    if (overflow) continue;
    if (value > (kLimit - 1) / 10) {
      overflow = true;
      continue;
    }
    uint64_t next = value * 10 + static_cast<uint64_t>(s[i] - '0');
    if (next > kLimit) {
      overflow = true;
      continue;
    }
    value = next;
    // scale is 10^(digits kept), so fraction/scale is the fractional value: ".25" gives fraction
    // 25 and scale 100.
    scale *= 10;
  }
  s.remove_prefix(i);
}

}  // namespace

Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  const std::string_view original = text;
  std::string_view s = text;
  bool negative = false;
  // One leading sign only: "-5s" parses, while "--5s" fails at the digit check below.
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Bare zero is the only number allowed without a unit; "00" and "0.0" still need one.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return Fail(Invalid(original));

  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return Fail(Invalid(original));
    size_t before = s.size();
    uint64_t whole = 0;
    if (!LeadingInt(s, whole)) return Fail(Invalid(original));
    // Digits on either side of the dot suffice: ".5s" and "5.s" parse, but ".s" does not.
    bool has_whole = before != s.size();
    bool has_fraction = false;
    uint64_t fraction = 0;
    double scale = 1;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      before = s.size();
      LeadingFraction(s, fraction, scale);
      has_fraction = before != s.size();
    }
    if (!has_whole && !has_fraction) return Fail(Invalid(original));

    // The unit runs up to the next digit or dot, so in "1h30m" the unit "h" ends where "30m"
    // begins.
    size_t unit_end = 0;
    while (unit_end < s.size() && s[unit_end] != '.' && !IsDigit(s[unit_end])) ++unit_end;
    if (unit_end == 0) return Fail(Error("time: missing unit in duration " + Quote(original)));
    std::string_view unit_name = s.substr(0, unit_end);
    s.remove_prefix(unit_end);
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
      if (u.name == unit_name) unit = &u;
    }
    if (unit == nullptr) {
      return Fail(Error("time: unknown unit " + Quote(unit_name) + " in duration " + Quote(original)));
    }
    // Checked before scaling: 2562048h exceeds 2^63 ns, because 2^63/3.6e12 is 2562047.
    if (whole > kLimit / unit->nanos) return Fail(Invalid(original));
    whole *= unit->nanos;
    if (fraction > 0) {
      // The fraction adds fraction/scale units through a double: "1.5h" gives 5 * (3.6e12 / 10) =
      // 1.8e12 ns on top of 3.6e12.
      whole += static_cast<uint64_t>(static_cast<double>(fraction) * (static_cast<double>(unit->nanos) / scale));
      if (whole > kLimit) return Fail(Invalid(original));
    }
    total += whole;
    // Checked after each term, so the running sum keeps the same bound as each term.
    if (total > kLimit) return Fail(Invalid(original));
  }
  // Negated in unsigned arithmetic: a total of exactly 2^63 becomes the most negative int64, which
  // has no positive counterpart.
  if (negative) return std::chrono::nanoseconds(static_cast<int64_t>(0 - total));
  // A positive total must fit int64, so "9223372036854775808ns" fails here while its negative
  // parses.
  if (total > kLimit - 1) return Fail(Invalid(original));
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

namespace {

// Writes v's last `precision` digits as a fraction (trailing zeros and a bare dot omitted) before
// position w, leaving v divided by 10^precision.
size_t FormatFraction(char* buf, size_t w, uint64_t& v, int precision) {
  // Printing starts at the first nonzero digit from the right, which drops trailing zeros: v=1500
  // with precision 3 writes ".5" and leaves v at 1.
  bool print = false;
  for (int i = 0; i < precision; ++i) {
    uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

size_t FormatInt(char* buf, size_t w, uint64_t v) {
  // Zero still writes one digit, so 60 seconds prints "1m0s".
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

}  // namespace

std::string DurationString(std::chrono::nanoseconds duration) {
  // 32 bytes hold the longest result, "-2562047h47m16.854775808s" (25 bytes).
  char buf[32];
  size_t w = sizeof(buf);
  const int64_t d = duration.count();
  // The magnitude is kept unsigned: for the most negative count, 0 - u is 2^63, which uint64 holds
  // and int64 cannot.
  uint64_t u = static_cast<uint64_t>(d);
  const bool negative = d < 0;
  if (negative) u = 0 - u;

  // Below one second the unit is chosen by size: 1500000 ns takes the ms branch with precision 6
  // and prints "1.5ms".
  if (u < 1'000'000'000) {
    int precision = 0;
    buf[--w] = 's';
    if (u == 0) {
      buf[--w] = '0';
      return std::string(buf + w, sizeof(buf) - w);
    }
    if (u < 1'000) {
      buf[--w] = 'n';
    } else if (u < 1'000'000) {
      precision = 3;
      buf[--w] = '\xb5';  // "µ" in UTF-8: C2 B5
      buf[--w] = '\xc2';
    } else {
      precision = 6;
      buf[--w] = 'm';
    }
    w = FormatFraction(buf, w, u, precision);
    w = FormatInt(buf, w, u);
  } else {
    buf[--w] = 's';
    // Nine fraction digits take the nanoseconds, and the whole seconds left are split by 60: 5400
    // s prints "1h30m0s".
    w = FormatFraction(buf, w, u, 9);
    w = FormatInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = FormatInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = FormatInt(buf, w, u);
      }
    }
  }
  if (negative) buf[--w] = '-';
  return std::string(buf + w, sizeof(buf) - w);
}

}  // namespace senlo::gofmt
