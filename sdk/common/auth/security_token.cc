#include "sdk/common/auth/security_token.h"

#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/gofmt/sprintf.h"
#include "platform/gofmt/time.h"
#include "sdk/common/log/sdk_logger.h"

namespace senlo::common {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kUrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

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
  if (const size_t rest = out.size() % 4; rest != 0) out.append(4 - rest, '=');
  return out;
}

std::string JsonKind(const Json& j) {
  if (j.is_string()) return "string";
  if (j.is_boolean()) return "bool";
  if (j.is_number()) return "number";
  if (j.is_array()) return "array";
  return "null";
}

// Claims are turned back into text by a serializer that recurses once per level, so a token that
// nests a few hundred thousand brackets would exhaust the stack. Real claims nest a level or two.
constexpr int kMaxJsonDepth = 1000;

// The members of the JSON object in `text`, each value as JSON text.
Result<JwtClaims> ParseObject(std::string_view text) {
  bool too_deep = false;
  // Values below the limit are dropped as they are parsed, so nothing deep is ever built.
  Json j = Json::parse(
      text,
      [&too_deep](int depth, Json::parse_event_t, Json&) {
        if (depth >= kMaxJsonDepth) too_deep = true;
        return !too_deep;
      },
      /*allow_exceptions=*/false);
  if (too_deep) return Fail(gofmt::Sprintf("invalid JSON: nested deeper than %d levels", kMaxJsonDepth));
  if (j.is_discarded()) {
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return Fail("unexpected end of JSON input");
    // Only this failure path pays for the exception that carries the position.
    try {
      const Json again = Json::parse(text);
    } catch (const Json::exception& e) {  // A syntax error, or a number too large for a double.
      const std::string what = e.what();
      const size_t at = what.find("parse error");
      return Fail("invalid JSON: " + (at == std::string::npos ? what : what.substr(at)));
    }
    return Fail("invalid JSON");
  }
  if (!j.is_object()) {
    return Fail(gofmt::Sprintf("json: cannot unmarshal %s into Go value of type map[string]interface {}", JsonKind(j)));
  }
  JwtClaims claims;
  for (const auto& [name, value] : j.items()) {
    claims[name] = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  return claims;
}

// "exp" when the payload holds it as a number.
std::optional<double> ExpiryOf(const JwtClaims& payload) {
  const auto it = payload.find("exp");
  if (it == payload.end()) return std::nullopt;
  const Json exp = Json::parse(it->second, nullptr, /*allow_exceptions=*/false);
  if (!exp.is_number()) return std::nullopt;
  return exp.get<double>();
}

// The expiry as local time of day, for the log.
std::string ExpiryText(double seconds) {
  // Beyond a few thousand years a time point would overflow; such a token is odd enough to show raw.
  if (std::fabs(seconds) > 1e11) return gofmt::Sprintf("%v", seconds);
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
      if (j != text.size()) return IllegalAt(j);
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
  if (count != 0) return IllegalAt(text.size() - static_cast<size_t>(count));
  return out;
}

Result<JwtToken> ParseJwt(std::string_view raw) {
  const std::vector<std::string_view> parts = SplitDots(raw);
  if (parts.size() != 3) return Fail("the given token string contains an invalid number of parts");
  JwtToken token{.raw = std::string(raw)};

  Result<std::string> header_bytes = DecodeBase64Url(Padded(parts[0]));
  if (!header_bytes) return Fail(Wrap("failed to decode the header bytes", std::move(header_bytes.error())));
  Result<JwtClaims> header = ParseObject(*header_bytes);
  if (!header) return Fail(std::move(header.error()));
  token.header = *std::move(header);

  Result<std::string> payload_bytes = DecodeBase64Url(Padded(parts[1]));
  if (!payload_bytes) return Fail(Wrap("failed to decode the payload bytes", std::move(payload_bytes.error())));
  Result<JwtClaims> payload = ParseObject(*payload_bytes);
  if (!payload) return Fail(Wrap("failed to decode the payload json", std::move(payload.error())));
  token.payload = *std::move(payload);
  return token;
}

Result<PrincipalToken> PrincipalToken::New(std::string token_string) {
  Result<JwtToken> jwt = ParseJwt(token_string);
  if (!jwt) return Fail(std::move(jwt.error()));
  const std::optional<double> expires_at = ExpiryOf(jwt->payload);
  return PrincipalToken(std::move(token_string), *std::move(jwt), expires_at);
}

Result<std::string> PrincipalToken::GetClaim(std::string_view name) const {
  const auto it = jwt_.payload.find(name);
  if (it == jwt_.payload.end()) return Fail("no such claim");
  return it->second;
}

bool PrincipalToken::Valid(std::chrono::system_clock::time_point now) const {
  if (!expires_at_) {
    Debugf("Token has no numeric expiry; renewing it");
    return false;
  }
  const double expiry = std::trunc(*expires_at_);
  const auto now_seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  if (expiry > static_cast<double>(now_seconds + kTokenExpiryBuffer.count())) return true;
  Debugf("Token expires at:  %v, currently expired due to bufferTime: %v", ExpiryText(expiry), true);
  return false;
}

}  // namespace senlo::common
