/*
 * Parses JSON text into JsonValue through nlohmann's SAX interface, so a syntax error keeps its
 * reason and deep nesting is refused. It also formats the Go-style type-mismatch messages.
 * TreeBuilder feeds the library's tree builder, counting depth at each container start and end.
 */
#include "sdk/common/json/json_reader.h"

#include "platform/gofmt/sprintf.h"

namespace senlo::common::json {
namespace {

// Builds the tree as the library's own parser does, keeping the reason of a parse error (the
// library drops it unless it may throw) and refusing containers nested too deep.
class TreeBuilder : public nlohmann::detail::json_sax_dom_parser<JsonValue> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<JsonValue>;
  explicit TreeBuilder(JsonValue& root) : Base(root, /*allow_exceptions_=*/false) {}

  // Checks depth before handing the container to the base builder, so a refused container is never
  // created.
  bool start_object(std::size_t size) { return Enter() && Base::start_object(size); }
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool start_array(std::size_t size) { return Enter() && Base::start_array(size); }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    // A syntax error, or a number too large for a double (out_of_range).
    const std::string what = error.what();
    // Keeps the message from "parse error" on, dropping any prefix before it; a message without
    // those words is kept whole.
    const size_t at = what.find("parse error");
    reason_ = at == std::string::npos ? what : what.substr(at);
    return false;
  }

  const std::string& Reason() const { return reason_; }

 private:
  // With depth starting at 0, kMaxJsonDepth nested containers pass and the next one fails;
  // returning false makes sax_parse stop and report failure.
  bool Enter() {
    if (depth_ >= kMaxJsonDepth) {
      reason_ = gofmt::Sprintf("nested deeper than %d levels", kMaxJsonDepth);
      return false;
    }
    ++depth_;
    return true;
  }

  int depth_ = 0;
  std::string reason_;
};

}  // namespace

Result<JsonValue> ReadJson(std::string_view text) {
  // Empty or blank text fails here, before the parser runs, with the same message as a truncated
  // document.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return Fail("unexpected end of JSON input");
  JsonValue root;
  TreeBuilder builder(root);
  if (!JsonValue::sax_parse(text, &builder)) {
    return Fail("invalid JSON" + (builder.Reason().empty() ? std::string() : ": " + builder.Reason()));
  }
  return root;
}

std::string_view JsonKind(const JsonValue& value) {
  switch (value.type()) {
    case JsonValue::value_t::object:
      return "object";
    case JsonValue::value_t::array:
      return "array";
    case JsonValue::value_t::string:
      return "string";
    case JsonValue::value_t::boolean:
      return "bool";
    case JsonValue::value_t::null:
      return "null";
    // Integer, unsigned and floating-point values all land here, as does any other type.
    default:
      return "number";
  }
}

// Example: a JsonValue holding 1.5 gives "number 1.5".
std::string JsonNumberKind(const JsonValue& value) { return "number " + value.dump(); }

// With no field: "json: cannot unmarshal string into Go value of type int"; with a field, its name
// comes before the type.
Error JsonTypeError(std::string_view kind, std::string_view type, std::string_view field) {
  if (field.empty()) return Error(gofmt::Sprintf("json: cannot unmarshal %s into Go value of type %s", kind, type));
  return Error(gofmt::Sprintf("json: cannot unmarshal %s into Go struct field %s of type %s", kind, field, type));
}

}  // namespace senlo::common::json
