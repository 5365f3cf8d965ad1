/*
 * Formats and parses the pipe-separated handshake line and the host's comma-separated version
 * list, and compares the cookie variable. Numbers are parsed as Go's strconv.Atoi does, and Split
 * keeps empty fields, so empty or trailing parts count as entries.
 */
#include "platform/pluginserve/handshake.h"

#include <charconv>

#include "platform/gofmt/quote.h"
#include "platform/gofmt/sprintf.h"

namespace senlo::pluginserve {
namespace {

// Go's strconv.Atoi: an optional sign, then only decimal digits, within 64 bits.
bool ParseInt(std::string_view text, int64_t& value) {
  std::string_view digits = text;
  // from_chars accepts a leading '-' but not '+', so a plus is stripped here, and "+-5" is
  // rejected explicitly because from_chars would take the '-' left over. Examples: "+7" gives 7,
  // "-3" gives -3, "7x" and " 7" fail the end check, and anything beyond 64 bits fails with
  // result_out_of_range.
  bool plus = !digits.empty() && digits.front() == '+';
  if (plus) digits.remove_prefix(1);
  if (digits.empty() || (plus && digits.front() == '-')) return false;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return ec == std::errc() && end == digits.data() + digits.size();
}

// Every separator splits: "a,,b" gives a, empty, b; "a," gives a and empty; an empty text gives
// one empty part.
std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t at = text.find(sep);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

bool CookieMatches(const platform::Env& env, const HandshakeConfig& handshake) {
  return env.Get(handshake.magic_cookie_key) == handshake.magic_cookie_value;
}

std::vector<int64_t> ParseProtocolVersions(std::string_view text, platform::Writer& err) {
  std::vector<int64_t> versions;
  for (std::string_view entry : Split(text, ',')) {
    int64_t version = 0;
    // A bad entry is reported and skipped, so "2,x,3" gives {2, 3} and one message.
    if (!ParseInt(entry, version)) {
      (void)err.Write("server sent invalid plugin version " + gofmt::Quote(entry));
      continue;
    }
    versions.push_back(version);
  }
  return versions;
}

std::string FormatHandshakeLine(const HandshakeLine& line) {
  std::string text = gofmt::Sprintf("%d|%d|%s|%s|%s|%s", line.core_version, line.app_version, line.network,
                                    line.address, line.protocol, line.server_cert);
  // The seventh field appears only when multiplexing, the form ParseHandshakeLine accepts.
  if (line.multiplex) text += "|true";
  text += '\n';
  return text;
}

Result<HandshakeLine> ParseHandshakeLine(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  std::vector<std::string_view> fields = Split(text, '|');
  // Example: "1|3|unix|/tmp/p.sock|grpc|" splits into 6 fields, the last an empty certificate.
  if (fields.size() != 6 && fields.size() != 7) {
    return Fail("unrecognized remote plugin message: " + gofmt::Quote(text));
  }
  HandshakeLine line;
  int64_t core = 0;
  if (!ParseInt(fields[0], core)) return Fail("error parsing core protocol version: " + gofmt::Quote(fields[0]));
  // Compared as int64 before narrowing to int, so an out-of-range value fails here instead of
  // being truncated.
  if (core != kCoreProtocolVersion) {
    return Fail(gofmt::Sprintf("incompatible core API version with plugin: plugin version %d, ours %d", core,
                               kCoreProtocolVersion));
  }
  line.core_version = static_cast<int>(core);
  if (!ParseInt(fields[1], line.app_version)) {
    return Fail("error parsing protocol version: " + gofmt::Quote(fields[1]));
  }
  line.network = fields[2];
  line.address = fields[3];
  line.protocol = fields[4];
  line.server_cert = fields[5];
  if (fields.size() == 7) {
    if (fields[6] != "true") return Fail("invalid multiplex field: " + gofmt::Quote(fields[6]));
    line.multiplex = true;
  }
  return line;
}

}  // namespace senlo::pluginserve
