/*
 * Supplies DiscardLogger, a StructuredLogger whose Log ignores every argument.
 */
#include "platform/logging/structured_logger.h"

namespace senlo::logging {
namespace {

class Discard final : public StructuredLogger {
 public:
  void Log(LogLevel, std::string_view, std::initializer_list<Field>, std::source_location) override {}
};

}  // namespace

// Each call returns a new instance.
std::shared_ptr<StructuredLogger> DiscardLogger() { return std::make_shared<Discard>(); }

}  // namespace senlo::logging
