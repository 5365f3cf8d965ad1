#include "tests/plugins/senlo/collector/test_support.h"

#include <filesystem>

#include "agent/common/logger/logger.h"

namespace senlo::plugin {

ProcTree::ProcTree() { env.Set("HOST_PROC", dir.path().string()); }

void ProcTree::CopyFixture(const std::string& name) const {
  std::filesystem::copy(testing::FixturesDir() / "proc" / name, dir.path(),
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

LogCapture::LogCapture() {
  logger::Plain().SetOutput(out_);
  logger::Plain().SetFlags(0);
}

LogCapture::~LogCapture() {
  logger::Plain().SetOutput(platform::StderrWriter());
  logger::Plain().SetFlags(logging::kStandardFlags);
}

std::vector<std::string> LogCapture::Lines() const {
  std::vector<std::string> lines;
  const std::string text = out_.Text();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::chrono::system_clock::time_point TickingClock::Now() const {
  return std::chrono::system_clock::time_point(std::chrono::seconds(1714566605)) +
         std::chrono::milliseconds(ticks_.fetch_add(1) + 1);
}

std::chrono::steady_clock::time_point TickingClock::Monotonic() const {
  return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ticks_.load()));
}

}  // namespace senlo::plugin
