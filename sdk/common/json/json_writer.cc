#include "sdk/common/json/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/gofmt/float.h"
#include "platform/gofmt/quote.h"

namespace senlo::common::json {
namespace {

Result<void> Unsupported(double value) { return Fail("json: unsupported value: " + gofmt::FloatV(value)); }

}  // namespace

void AppendJsonInt(std::string& out, int64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), value);
  out.append(buf, end);
}

void AppendJsonUint(std::string& out, uint64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), value);
  out.append(buf, end);
}

Result<void> AppendJsonFloat64(std::string& out, double value) {
  if (!std::isfinite(value)) return Unsupported(value);
  gofmt::AppendJsonFloat(out, value);
  return {};
}

Result<void> AppendJsonFloat32(std::string& out, float value) {
  if (!std::isfinite(value)) return Unsupported(value);
  // The shortest digits of the float read as a double keep those digits as their own shortest
  // form (nine significant digits always round-trip through a double), so the double layout
  // rules apply unchanged.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof(buf) - 1, value);
  *end = '\0';
  gofmt::AppendJsonFloat(out, std::strtod(buf, nullptr));
  return {};
}

}  // namespace senlo::common::json
