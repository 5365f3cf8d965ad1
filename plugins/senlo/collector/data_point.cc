#include "plugins/senlo/collector/data_point.h"

#include "platform/gofmt/float.h"
#include "platform/gofmt/time.h"

namespace senlo::plugin {
namespace {

void AppendDataPoint(std::string& out, const PSUtilDP& point) {
  const gofmt::TimePoint time = std::chrono::time_point_cast<std::chrono::nanoseconds>(point.Timestamp);
  out += '{';
  out += point.Name;
  out += ' ';
  gofmt::AppendFloatV(out, point.Value);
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
  return PSUtilDP{
      .Name = std::string(name), .Value = value, .Timestamp = clock.Now(), .Metadata = CatalogueEntry(name)};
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

}  // namespace senlo::plugin
