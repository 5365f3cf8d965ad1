/*
 * Formats doubles in three text forms. ShortestDigits takes the shortest round-trip scientific
 * text from to_chars and splits it into bare digits and a decimal point position.
 * AppendExponentForm or AppendPlainForm then lays those digits out. AppendFloatV and
 * AppendJsonFloat differ only in where they switch forms and in the exponent's zero padding.
 * FloatFixed uses to_chars directly with a fixed precision.
 */
#include "platform/gofmt/float.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace senlo::gofmt {
namespace {

// Shortest round-trip digits of |value| (no dot) and the position of the decimal point:
// value = 0.d1d2d3... x 10^point.
struct Digits {
  char digits[32];
  int count = 0;
  int point = 0;
};

Digits ShortestDigits(double value) {
  char buf[64];
  // Scientific form has one digit before the dot, so its exponent gives the point: "1.5e+02"
  // yields digits 15 and point 3.
  auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), std::fabs(value), std::chars_format::scientific);
  Digits d;
  const char* p = buf;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') d.digits[d.count++] = *p;
  }
  int exponent = 0;
  const char* digits = p + 1;
  if (*digits == '+') ++digits;  // from_chars takes '-' but not '+'.
  std::from_chars(digits, end, exponent);
  if (d.count == 1 && d.digits[0] == '0') {
    d.point = 1;  // Zero prints as "0".
  } else {
    d.point = exponent + 1;
  }
  return d;
}

void AppendExponentForm(std::string& out, const Digits& d, bool two_digit_exponent) {
  out += d.digits[0];
  if (d.count > 1) {
    out += '.';
    out.append(d.digits + 1, d.count - 1);
  }
  int exponent = d.point - 1;
  out += 'e';
  out += exponent < 0 ? '-' : '+';
  exponent = std::abs(exponent);
  if (two_digit_exponent && exponent < 10) out += '0';
  char buf[8];
  auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), exponent);
  out.append(buf, end);
}

void AppendPlainForm(std::string& out, const Digits& d) {
  // A point at or below zero needs leading zeros: digits 5 with point -2 give "0.005".
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-d.point), '0');
    out.append(d.digits, d.count);
    return;
  }
  // A point past the digits pads with zeros: digits 15 with point 4 give "1500".
  if (d.point >= d.count) {
    out.append(d.digits, d.count);
    out.append(static_cast<size_t>(d.point - d.count), '0');
    return;
  }
  out.append(d.digits, d.point);
  out += '.';
  out.append(d.digits + d.point, d.count - d.point);
}

}  // namespace

void AppendFloatV(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
    return;
  }
  // signbit rather than a comparison with zero, so negative zero keeps its sign and prints "-0".
  if (std::signbit(value)) out += '-';
  const Digits d = ShortestDigits(value);
  const int exponent = d.point - 1;
  if (exponent < -4 || exponent >= 6) {
    AppendExponentForm(out, d, /*two_digit_exponent=*/true);
  } else {
    AppendPlainForm(out, d);
  }
}

std::string FloatV(double value) {
  std::string out;
  AppendFloatV(out, value);
  return out;
}

void AppendJsonFloat(std::string& out, double value) {
  if (std::signbit(value)) out += '-';
  const double magnitude = std::fabs(value);
  const Digits d = ShortestDigits(value);
  // Zero is left out of the exponent test so that it prints "0" (or "-0").
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    AppendExponentForm(out, d, /*two_digit_exponent=*/false);
  } else {
    AppendPlainForm(out, d);
  }
}

std::string FloatFixed(double value, int precision) {
  if (!std::isfinite(value)) return FloatV(value);
  char buf[512];
  // Rounding is done by to_chars; if the text does not fit the 512-byte buffer, the %v form is
  // returned instead.
  auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed, precision);
  if (ec != std::errc()) return FloatV(value);
  return std::string(buf, end);
}

}  // namespace senlo::gofmt
