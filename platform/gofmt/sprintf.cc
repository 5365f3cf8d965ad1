/*
 * Renders Arg values as text for the Go-style entry points. Format walks a format string and
 * passes each verb and its precision to the next Arg's AppendTo. FormatPrint and FormatPrintln
 * render every Arg with 'v' and differ only in spacing and the final newline. Durations and lists
 * are turned into text once, when their Arg is built.
 */
#include "platform/gofmt/sprintf.h"

#include <charconv>

#include "platform/gofmt/duration.h"
#include "platform/gofmt/float.h"
#include "platform/gofmt/quote.h"

namespace senlo::gofmt {
namespace {

template <class T>
void AppendInteger(std::string& out, T value) {
  // Twenty-four bytes hold any 64-bit value: at most 20 digits plus a sign.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), value);
  out.append(buf, end);
}

}  // namespace

std::string Arg::RenderDuration(std::chrono::nanoseconds value) { return DurationString(value); }

// Joins with single spaces and no quoting: {"a", "b"} gives "[a b]", and an empty list gives "[]".
std::string Arg::RenderList(std::span<const std::string> values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ' ';
    out += values[i];
  }
  out += ']';
  return out;
}

void Arg::AppendTo(std::string& out, char verb, int precision) const {
  switch (kind_) {
    case Kind::kBool:
      out += int_ != 0 ? "true" : "false";
      return;
    case Kind::kInt:
      AppendInteger(out, int_);
      return;
    case Kind::kUint:
      AppendInteger(out, uint_);
      return;
    case Kind::kFloat:
      // Only 'f' uses the precision, and it defaults to six digits; every other verb prints the
      // default float form.
      if (verb == 'f') {
        out += FloatFixed(float_, precision < 0 ? 6 : precision);
      } else {
        AppendFloatV(out, float_);
      }
      return;
    case Kind::kText:
    case Kind::kOther:
      if (verb == 'q') {
        AppendQuoted(out, text_);
      } else {
        out += text_;
      }
      return;
  }
}

std::string Format(std::string_view format, std::span<const Arg> args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    // A '%' that is the last character is written as itself.
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    ++i;
    if (format[i] == '%') {
      out += '%';
      continue;
    }
    int precision = -1;
    if (format[i] == '.') {
      precision = 0;
      while (i + 1 < format.size() && format[i + 1] >= '0' && format[i + 1] <= '9') {
        precision = precision * 10 + (format[++i] - '0');
      }
      ++i;
      // When the format ends right after the precision digits, the loop stops without taking an
      // operand.
      if (i == format.size()) break;
    }
    const char verb = format[i];
    // Every verb letter takes one operand, whatever the letter is.
    if (next >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    args[next++].AppendTo(out, verb, precision);
  }
  // Operands left over are listed in their default form: Sprintf("%d", 1, 2) gives "1%!(EXTRA 2)".
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t i = next; i < args.size(); ++i) {
      if (i > next) out += ", ";
      args[i].AppendTo(out, 'v', -1);
    }
    out += ')';
  }
  return out;
}

std::string FormatPrint(std::span<const Arg> args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    // Sprint("a", 1, 2) gives "a1 2". Errors and rendered values are not kText, so they are spaced
    // like numbers.
    if (i > 0 && args[i].kind() != Arg::Kind::kText && args[i - 1].kind() != Arg::Kind::kText) out += ' ';
    args[i].AppendTo(out, 'v', -1);
  }
  return out;
}

std::string FormatPrintln(std::span<const Arg> args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    args[i].AppendTo(out, 'v', -1);
  }
  out += '\n';
  return out;
}

}  // namespace senlo::gofmt
