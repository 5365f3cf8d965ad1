/*
 * Provides a logger whose Info and Error ignore every argument; each DiscardLogger call makes a
 * new instance.
 */
#include "platform/cron/logger.h"

namespace senlo::cron {
namespace {

class Discard final : public Logger {
 public:
  void Info(std::string_view, std::initializer_list<Field>, std::source_location) override {}
  void Error(std::string_view, std::string_view, std::initializer_list<Field>, std::source_location) override {}
};

}  // namespace

std::shared_ptr<Logger> DiscardLogger() { return std::make_shared<Discard>(); }

}  // namespace senlo::cron
