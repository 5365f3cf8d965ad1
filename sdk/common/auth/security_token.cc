/*
 * Parses the security token as a JSON Web Token without verifying it. The text is split at dots,
 * the first two segments are padded and base64url-decoded, and each is read as a JSON object whose
 * members are kept as JSON text. PrincipalToken owns the raw string and the parsed form. It
 * decides validity from the numeric "exp" claim alone and logs the expiry in local time when the
 * token is due.
 */
#include "sdk/common/auth/security_token.h"

#include <array>
#include <cmath>
#include <vector>

#include "platform/gofmt/sprintf.h"
#include "platform/gofmt/time.h"
#include "sdk/common/json/json_reader.h"
#include "sdk/common/log/sdk_logger.h"

namespace senlo::common::auth {
namespace {

constexpr std::string_view kUrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Maps each byte to its index in the URL-safe alphabet and every other byte to -1, built at
// compile time.
constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> table{};
  for (int8_t& v : table) v = -1;
  for (size_t i = 0; i < kUrlAlphabet.size(); ++i)
    table[static_cast<unsigned char>(kUrlAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}
constexpr std::array<int8_t, 256> kDecodeTable = MakeDecodeTable();

std::unexpected<Error> IllegalAt(size_t at) { return Fail(gofmt::Sprintf("illegal base64 data at input byte %d", at)); }

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

// Every dot ends a part, so empty parts survive: "a..b" gives three parts with an empty middle,
// and text with no dot gives one.
std::vector<std::string_view> SplitDots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (size_t dot = text.find('.'); dot != std::string_view::npos; dot = text.find('.')) {
    parts.push_back(text.substr(0, dot));
    text.remove_prefix(dot + 1);
  }
  parts.push_back(text);
  return parts;
}

// The segment with "=" appended up to a multiple of four characters.
std::string Padded(std::string_view segment) {
  std::string out(segment);
  // A 6-character segment gets two "=" and a 7-character one gets one; a remainder of 1 gets
  // three, which the decoder then rejects.
  if (const size_t rest = out.size() % 4; rest != 0) out.append(4 - rest, '=');
  return out;
}

// The members of the JSON object in `text`, each value as JSON text, and "exp" when it is a number.
struct Claims {
  JwtClaims members;
  std::optional<double> expiry;
};

Result<Claims> ParseObject(std::string_view text) {
  Result<json::JsonValue> j = json::ReadJson(text);
  if (!j) return Fail(std::move(j.error()));
  if (!j->is_object()) return Fail(json::JsonTypeError(json::JsonKind(*j), "map[string]interface {}"));
  Claims claims;
  for (const auto& [name, value] : j->items()) {
    // Values are stored as compact JSON text, so a string claim keeps its quotes; invalid UTF-8 is
    // replaced rather than throwing.
    claims.members[name] = value.dump(-1, ' ', false, json::JsonValue::error_handler_t::replace);
    // An "exp" that is not a number clears the expiry, which makes the token invalid.
    if (name == "exp") claims.expiry = value.is_number() ? std::optional(value.get<double>()) : std::nullopt;
  }
  return claims;
}

// Seconds a time point in nanoseconds holds either side of 1970 (about 292 years), less a day
// for the UTC offset added to it.
constexpr double kTimePointSeconds = static_cast<double>(
    std::chrono::duration_cast<std::chrono::seconds>(gofmt::TimePoint::duration::max() - std::chrono::days(1)).count());

// The expiry as local time of day, for the log.
std::string ExpiryText(double seconds) {
  // Beyond that the time point would overflow; such a token is odd enough to show raw.
  if (!(std::fabs(seconds) < kTimePointSeconds)) return gofmt::Sprintf("%v", seconds);
  const gofmt::TimePoint at{std::chrono::seconds(static_cast<int64_t>(seconds))};
  return gofmt::FormatTimeOfDayMillis(at, gofmt::LocalUtcOffset(at));
}

}  // namespace

Result<std::string> DecodeBase64Url(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t bits = 0;
  int count = 0;  // Characters of the current quantum.
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (IsLineBreak(c)) continue;
    if (c == '=') {
      // Two characters of a quantum carry one byte and need "==", three carry two and need "=".
      if (count < 2) return IllegalAt(i);
      size_t j = i + 1;
      if (count == 2) {
        while (j < text.size() && IsLineBreak(text[j])) ++j;
        if (j == text.size() || text[j] != '=') return IllegalAt(j);
        ++j;
      }
      while (j < text.size() && IsLineBreak(text[j])) ++j;
      // Only line breaks may follow the padding; any other byte fails at its position.
      if (j != text.size()) return IllegalAt(j);
      // Example: "TWE=" leaves three characters with values 19, 22 and 4 in 18 bits (79236);
      // shifting right by 10 gives byte 77, and the next eight bits give 97. With two characters,
      // the 12 bits shifted right by 4 give one byte.
      out += static_cast<char>(bits >> (count == 2 ? 4 : 10));
      if (count == 3) out += static_cast<char>((bits >> 2) & 0xff);
      return out;
    }
    const int8_t value = kDecodeTable[static_cast<unsigned char>(c)];
    if (value < 0) return IllegalAt(i);
    bits = (bits << 6) | static_cast<uint32_t>(value);
    if (++count == 4) {
      out += static_cast<char>((bits >> 16) & 0xff);
      out += static_cast<char>((bits >> 8) & 0xff);
      out += static_cast<char>(bits & 0xff);
      bits = 0;
      count = 0;
    }
  }
  // Unpadded input must end on a whole quantum; the error points at text.size() minus the
  // characters still held.
  if (count != 0) return IllegalAt(text.size() - static_cast<size_t>(count));
  return out;
}

Result<JwtToken> ParseJwt(std::string_view raw) {
  const std::vector<std::string_view> parts = SplitDots(raw);
  // Any count other than three, including a text without dots, fails before decoding.
  if (parts.size() != 3) return Fail("the given token string contains an invalid number of parts");
  JwtToken token{.raw = std::string(raw)};

  Result<std::string> header_bytes = DecodeBase64Url(Padded(parts[0]));
  if (!header_bytes) return Fail(Wrap("failed to decode the header bytes", std::move(header_bytes.error())));
  Result<Claims> header = ParseObject(*header_bytes);
  if (!header) return Fail(std::move(header.error()));
  token.header = std::move(header->members);

  Result<std::string> payload_bytes = DecodeBase64Url(Padded(parts[1]));
  if (!payload_bytes) return Fail(Wrap("failed to decode the payload bytes", std::move(payload_bytes.error())));
  Result<Claims> payload = ParseObject(*payload_bytes);
  if (!payload) return Fail(Wrap("failed to decode the payload json", std::move(payload.error())));
  token.payload = std::move(payload->members);
  token.expiry = payload->expiry;
  return token;
}

Result<PrincipalToken> PrincipalToken::New(std::string token_string) {
  Result<JwtToken> jwt = ParseJwt(token_string);
  if (!jwt) return Fail(std::move(jwt.error()));
  const std::optional<double> expires_at = jwt->expiry;
  // The expiry is copied out first, so it does not depend on the order in which the constructor's
  // arguments are built from the moved token.
  return PrincipalToken(std::move(token_string), *std::move(jwt), expires_at);
}

Result<std::string> PrincipalToken::GetClaim(std::string_view name) const {
  // The transparent comparator of JwtClaims lets the string_view be looked up without building a
  // string.
  const auto it = jwt_.payload.find(name);
  if (it == jwt_.payload.end()) return Fail("no such claim");
  return it->second;
}

bool PrincipalToken::Valid(std::chrono::system_clock::time_point now) const {
  if (!expires_at_) {
    log::Debugf("Token has no numeric expiry; renewing it");
    return false;
  }
  // Example: with now at 1000 s and the 300 s buffer, an exp of 1300.9 truncates to 1300 and is
  // not valid, while 1301 is.
  const double expiry = std::trunc(*expires_at_);
  const auto now_seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  if (expiry > static_cast<double>(now_seconds + kTokenExpiryBuffer.count())) return true;
  log::Debugf("Token expires at:  %v, currently expired due to bufferTime: %v", ExpiryText(expiry), true);
  return false;
}

}  // namespace senlo::common::auth
