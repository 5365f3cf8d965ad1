/*
 * Formats data points and cycles for debug lines, and builds data points stamped with the clock's
 * wall time and linked to the catalogue's metadata.
 */
#include "plugins/senlo/collector/data_point.h"

#include "platform/gofmt/float.h"
#include "platform/gofmt/time.h"

namespace senlo::plugin::collector {
namespace {

void AppendDataPoint(std::string& out, const PSUtilDP& point) {
  // The timestamp is cut to nanoseconds for the gofmt formatter, and the UTC offset used is the
  // local one at that instant.
  const gofmt::TimePoint time = std::chrono::time_point_cast<std::chrono::nanoseconds>(point.timestamp);
  out += '{';
  out += point.name;
  out += ' ';
  gofmt::AppendFloatV(out, point.value);
  out += ' ';
  gofmt::AppendRFC3339Nano(out, time, gofmt::LocalUtcOffset(time));
  out += '}';
}

}  // namespace

std::string PSUtilDP::String() const {
  std::string out;
  AppendDataPoint(out, *this);
  return out;
}

PSUtilDP MakeDataPoint(std::string_view name, double value, const platform::Clock& clock) {
  // Names missing from the catalogue, such as sample-mode names, get null metadata.
  return PSUtilDP{
      .name = std::string(name), .value = value, .timestamp = clock.Now(), .metadata = CatalogueEntry(name)};
}

std::string CycleString(const Cycle& cycle) {
  std::string out = "[";
  for (size_t i = 0; i < cycle.size(); ++i) {
    if (i > 0) out += ' ';
    AppendDataPoint(out, cycle[i]);
  }
  out += ']';
  return out;
}

}  // namespace senlo::plugin::collector
