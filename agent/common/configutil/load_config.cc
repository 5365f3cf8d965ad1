/*
 * Parses one YAML file into caller records through a tree of Decoder objects. LoadConfig reads and
 * parses the file, wraps the root mapping in an Impl, and hands a Decoder to the caller's
 * function, which calls Field, Record and List. Record and Elements make a fresh Impl for each
 * nested mapping, sharing the root's error vector. That way every type error in the file is
 * collected in document order and reported together at the end. The text is parsed twice: first by
 * an event handler that only counts nesting depth, then by a full load.
 */
#include "agent/common/configutil/load_config.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <cctype>
#include <sstream>

#include "platform/file_read.h"
#include "platform/gofmt/sprintf.h"

namespace senlo::configutil {

// Lives on the stack of LoadConfig, Record or Elements, and a Decoder keeps only a pointer to it,
// so a Decoder must not be used after that call returns.
struct Decoder::Impl {
  YAML::Node node;                   // A mapping.
  std::vector<std::string>* errors;  // Type errors of the whole load, in document order.
};

namespace {

// Thrown from inside the parser's callback to abort parsing; ParseFirstDocument catches it and
// turns its mark into a line number.
struct TooDeep {
  YAML::Mark mark;
};

// The parser recurses once per nesting level; stopping it at the first event past the limit keeps
// hostile documents from exhausting the stack.
class DepthGuard final : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
    Enter(mark);
  }
  void OnSequenceEnd() override { --depth_; }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
    Enter(mark);
  }
  void OnMapEnd() override { --depth_; }

 private:
  // Depth counts the maps and sequences that are open. With a limit of 64, the 65th nested
  // collection throws before its contents are parsed.
  void Enter(const YAML::Mark& mark) {
    if (++depth_ > kMaxConfigDepth) throw TooDeep{mark};
  }
  int depth_ = 0;
};

// The first document of `text`; null when there is none.
Result<YAML::Node> ParseFirstDocument(const std::string& text) {
  try {
    {
      std::istringstream in(text);
      YAML::Parser parser(in);
      DepthGuard guard;
      if (!parser.HandleNextDocument(guard)) return Fail("EOF");
    }
    return YAML::Load(text);
  } catch (const TooDeep& e) {
    return Fail(
        gofmt::Sprintf("yaml: line %d: document nested deeper than %d levels", e.mark.line + 1, kMaxConfigDepth));
  } catch (const YAML::Exception& e) {
    return Fail(gofmt::Sprintf("yaml: line %d: %s", e.mark.line + 1, e.msg));
  }
}

// yaml-cpp tags a quoted scalar "!", and an explicit !!str counts as quoted too. Both keep text
// such as "true" or "8080" from being read as a bool or a number.
bool Quoted(const YAML::Node& node) { return node.Tag() == "!" || node.Tag() == "tag:yaml.org,2002:str"; }

// The YAML type name of a value, for error messages.
std::string_view KindOf(const YAML::Node& node) {
  if (node.IsMap()) return "!!map";
  if (node.IsSequence()) return "!!seq";
  if (node.IsNull()) return "!!null";
  if (Quoted(node)) return "!!str";
  bool b;
  int64_t i;
  double d;
  // The order matters: bool is tried before int and int before float, so "1" is reported as !!int,
  // not !!float.
  if (YAML::convert<bool>::decode(node, b)) return "!!bool";
  if (YAML::convert<int64_t>::decode(node, i)) return "!!int";
  if (YAML::convert<double>::decode(node, d)) return "!!float";
  return "!!str";
}

void AddTypeError(std::vector<std::string>& errors, const YAML::Node& value, std::string_view into) {
  std::string text = gofmt::Sprintf("line %d: cannot unmarshal %s", value.Mark().line + 1, KindOf(value));
  if (value.IsScalar()) {
    const std::string& scalar = value.Scalar();
    // Long scalars are cut short: a value of 11 or more characters shows its first 7 followed by
    // "...", so "abcdefghijk" appears as `abcdefg...`.
    text += " `" + (scalar.size() > 10 ? scalar.substr(0, 7) + "..." : scalar) + "`";
  }
  text += " into ";
  text += into;
  errors.push_back(std::move(text));
}

// A scalar read with yaml-cpp's conversion; quoted text is never a number or a bool.
template <class T>
void DecodeScalar(Decoder::Impl& impl, const YAML::Node& value, T& out, std::string_view type_name) {
  if (value.IsNull()) {
    out = T{};
    return;
  }
  T parsed{};
  // Converting into the temporary `parsed` is what leaves `out` untouched when the value is not a
  // scalar, is quoted, or fails to convert.
  if (!value.IsScalar() || Quoted(value) || !YAML::convert<T>::decode(value, parsed)) {
    AddTypeError(*impl.errors, value, type_name);
    return;
  }
  out = parsed;
}

YAML::Node Lookup(const Decoder::Impl& impl, std::string_view key) {
  const YAML::Node& node = impl.node;
  // Indexing through a const reference uses the read-only lookup, which returns an undefined node
  // for a missing key; callers test IsDefined on it.
  return node[std::string(key)];
}

}  // namespace

void Decoder::Field(std::string_view key, std::string& out) {
  const YAML::Node value = Lookup(*impl_, key);
  if (!value.IsDefined()) return;
  if (value.IsNull()) {
    out.clear();
  } else if (value.IsScalar()) {
    out = value.Scalar();
  } else {
    AddTypeError(*impl_->errors, value, "string");
  }
}

void Decoder::Field(std::string_view key, bool& out) {
  const YAML::Node value = Lookup(*impl_, key);
  if (value.IsDefined()) DecodeScalar(*impl_, value, out, "bool");
}

void Decoder::Field(std::string_view key, int64_t& out) {
  const YAML::Node value = Lookup(*impl_, key);
  if (value.IsDefined()) DecodeScalar(*impl_, value, out, "int");
}

void Decoder::Field(std::string_view key, double& out) {
  const YAML::Node value = Lookup(*impl_, key);
  if (value.IsDefined()) DecodeScalar(*impl_, value, out, "float64");
}

void Decoder::Record(std::string_view key, const std::function<void(Decoder&)>& decode) {
  const YAML::Node value = Lookup(*impl_, key);
  // Unlike a scalar field, a null record is skipped rather than reset, so `telemetry: ~` keeps the
  // values the record already had.
  if (!value.IsDefined() || value.IsNull()) return;
  if (!value.IsMap()) {
    AddTypeError(*impl_->errors, value, "a mapping");
    return;
  }
  // The nested Impl lives on this stack frame and shares the error vector, so errors inside the
  // record join the same list.
  Impl nested{value, impl_->errors};
  Decoder decoder(nested);
  decode(decoder);
}

void Decoder::Elements(std::string_view key, const std::function<void(size_t)>& resize,
                       const std::function<void(size_t, Decoder&)>& each) {
  const YAML::Node value = Lookup(*impl_, key);
  if (!value.IsDefined()) return;
  if (value.IsNull()) {
    resize(0);
    return;
  }
  if (!value.IsSequence()) {
    AddTypeError(*impl_->errors, value, "a list");
    return;
  }
  // The output is sized to the full length before decoding, so a null or non-mapping element stays
  // a default T at its index. For example, [ {a: 1}, ~, 5 ] gives three elements, the last two
  // defaults, plus one type error for the 5.
  resize(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    const YAML::Node element = value[i];
    if (element.IsNull()) continue;
    if (!element.IsMap()) {
      AddTypeError(*impl_->errors, element, "a mapping");
      continue;
    }
    Impl nested{element, impl_->errors};
    Decoder decoder(nested);
    each(i, decoder);
  }
}

Result<void> LoadConfig(const std::filesystem::path& path, const std::function<void(Decoder&)>& decode) {
  Result<std::string> text = platform::ReadRegularFile(path.string(), kMaxConfigBytes);
  if (!text) return Fail(std::move(text.error()));
  Result<YAML::Node> document = ParseFirstDocument(*text);
  if (!document) return Fail(std::move(document.error()));
  if (document->IsNull()) return {};

  std::vector<std::string> errors;
  if (document->IsMap()) {
    Decoder::Impl root{*document, &errors};
    Decoder decoder(root);
    decode(decoder);
  } else {
    // A top-level scalar or list is reported as a single type error in the same unmarshal-errors
    // form.
    AddTypeError(errors, *document, "a mapping");
  }
  if (errors.empty()) return {};
  // With two errors the message is this header followed by each error on its own line, indented by
  // two spaces.
  std::string message = "yaml: unmarshal errors:";
  for (const std::string& e : errors) message += "\n  " + e;
  return Fail(std::move(message));
}

}  // namespace senlo::configutil
