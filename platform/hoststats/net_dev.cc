/*
 * Sums received and sent bytes over the interface lines of a net/dev text. ParseNetDevTotal skips
 * the two header lines and blank lines, splits each other line at its first colon, parses all
 * sixteen counters so that a short or malformed line fails, and adds only the first receive and
 * first transmit counters to the total. NetDevReader reads the file and prefixes errors with its
 * path.
 */
#include "platform/hoststats/net_dev.h"

#include <string>

#include "platform/hoststats/path.h"
#include "platform/hoststats/text.h"

namespace senlo::hoststats {
namespace {

constexpr int kHeaderLines = 2;
constexpr int kCounters = 16;  // 8 receive, then 8 transmit.
constexpr int kRecvBytes = 0;
// Index of the first transmit counter, right after the eight receive counters.
constexpr int kSentBytes = 8;

std::string LinePrefix(int line_number) { return "line " + std::to_string(line_number); }

}  // namespace

Result<std::optional<NetCounters>> ParseNetDevTotal(std::string_view text) {
  std::optional<NetCounters> total;
  Lines lines(text);
  int line_number = 0;
  for (;;) {
    const std::optional<std::string_view> line = lines.Next();
    if (!line) break;
    // Numbering starts at 1 and counts the header lines, so error line numbers match the file.
    if (++line_number <= kHeaderLines) continue;
    // Lines of only white space are skipped.
    if (Fields(*line).Rest().empty()) continue;
    // Old kernels run a long counter into the name: "eth0:123456".
    const size_t colon = line->find(':');
    if (colon == std::string_view::npos) return Fail(Error(LinePrefix(line_number) + ": no interface name"));
    // Leading spaces before the name are dropped: "  eth0" gives "eth0".
    const std::string_view name = Fields(line->substr(0, colon)).Rest();
    Fields fields(line->substr(colon + 1));
    uint64_t counters[kCounters];
    for (int i = 0; i < kCounters; ++i) {
      const std::optional<std::string_view> field = fields.Next();
      // Fields after the sixteenth are ignored.
      if (!field) return Fail(Error(LinePrefix(line_number) + ": expected 16 counters"));
      Result<uint64_t> value = ParseUint64(*field);
      if (!value) return Fail(Wrap(LinePrefix(line_number) + ": " + std::string(name), std::move(value.error())));
      counters[i] = *value;
    }
    // The total is created at the first interface line, so a text of headers only yields nullopt
    // rather than zeros.
    if (!total) total.emplace();
    if (__builtin_add_overflow(total->bytes_recv, counters[kRecvBytes], &total->bytes_recv) ||
        __builtin_add_overflow(total->bytes_sent, counters[kSentBytes], &total->bytes_sent)) {
      return Fail(Error(LinePrefix(line_number) + ": byte total out of range"));
    }
  }
  return total;
}

NetDevReader::NetDevReader(const platform::Env& env) : file_(ProcPath(env, {"net", "dev"})) {}

Result<std::optional<NetCounters>> NetDevReader::ReadTotal() {
  Result<std::string_view> text = file_.Read();
  if (!text) return Fail(std::move(text.error()));
  if (text->empty()) return Fail(Error(file_.Path() + ": empty file"));
  Result<std::optional<NetCounters>> total = ParseNetDevTotal(*text);
  if (!total) return Fail(Wrap(file_.Path(), std::move(total.error())));
  return total;
}

}  // namespace senlo::hoststats
