// The command line. Input: arguments separated by NUL bytes.
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "platform/writer.h"
#include "plugins/senlo/options/run_options.h"

namespace {
// Throws away the parser's error text.
class Discard final : public senlo::platform::Writer {
 public:
  senlo::Result<size_t> Write(std::string_view bytes) override { return bytes.size(); }
};
}  // namespace

SENLO_FUZZ_TARGET(flags) {
  std::vector<std::string> args;
  for (std::string_view rest = data; !rest.empty();) {
    // The explicit length of 1 makes the NUL byte the separator, which a C-string view would treat
    // as empty; "a\0b" gives {"a", "b"}, and a trailing NUL adds no empty argument.
    const auto [arg, after] = senlo::fuzz::SplitOnce(rest, std::string_view("\0", 1));
    args.emplace_back(arg);
    rest = after;
  }
  Discard err;
  (void)senlo::plugin::options::ParseFlags("senlo", args, err);
}
