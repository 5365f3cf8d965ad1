/*
 * Encodes values described by TypeOps into JSON text appended directly to the caller's buffer, so
 * a failure leaves partial text. Encoder::Value dispatches on ValueKind. Records are written from
 * json_order and apply omitempty and the mandatory-tag rules while `adjust` is on. An error raised
 * inside a tagged field gains a "can not omit nil fields for field: X, due to:" prefix at each
 * enclosing record, but errors marked with EncoderFailure skip every such wrapper.
 */
#include <algorithm>

#include "platform/gofmt/sprintf.h"
#include "sdk/common/json/json_writer.h"
#include "sdk/common/log/sdk_logger.h"
#include "sdk/common/marshal/json_codec.h"

namespace senlo::common::marshal {
namespace {

// Marks errors of the encoder itself (a value JSON cannot hold), which pass through the
// nil-field wrappers unchanged.
struct EncoderFailure final : ErrorDetail {};

// Keeps the message and attaches the EncoderFailure detail that Record tests with Find.
Error EncoderError(const Error& e) { return Error(e.Message(), std::make_shared<const EncoderFailure>()); }

// Whether the json tag carries the "omitempty" option.
bool OmitsEmpty(const FieldInfo& f) {
  // The text before the first comma is the key, so it is never tested. For "id,string,omitempty",
  // "string" is checked first, then "omitempty" matches. A bare "omitempty" has no comma and gives
  // false.
  std::string_view tag = f.tags.json;
  for (size_t comma = tag.find(','); comma != std::string_view::npos; comma = tag.find(',')) {
    tag.remove_prefix(comma + 1);
    if (tag.substr(0, tag.find(',')) == "omitempty") return true;
  }
  return false;
}

// Times, dates and records are never empty, so omitempty never drops them.
bool IsEmptyValue(const TypeOps& t, const void* v) {
  switch (t.kind) {
    case ValueKind::kString:
      return static_cast<const std::string*>(v)->empty();
    case ValueKind::kBool:
      return !*static_cast<const bool*>(v);
    case ValueKind::kInt32:
      return *static_cast<const int32_t*>(v) == 0;
    case ValueKind::kInt64:
      return *static_cast<const int64_t*>(v) == 0;
    case ValueKind::kUint32:
      return *static_cast<const uint32_t*>(v) == 0;
    case ValueKind::kUint64:
      return *static_cast<const uint64_t*>(v) == 0;
    case ValueKind::kFloat32:
      return *static_cast<const float*>(v) == 0;
    case ValueKind::kFloat64:
      return *static_cast<const double*>(v) == 0;
    case ValueKind::kOptional:
      return !t.present(v);
    case ValueKind::kList:
      return t.size(v) == 0;
    case ValueKind::kMap: {
      bool empty = true;
      // Any visited entry marks the map as non-empty; the walk does not stop early.
      t.each(v, &empty, [](void* ctx, std::string_view, const void*) { *static_cast<bool*>(ctx) = false; });
      return empty;
    }
    default:
      return false;
  }
}

class Encoder {
 public:
  explicit Encoder(std::string& out) : out_(out) {}

  // `adjust`: whether the nil-field rules apply (fields with a json tag and what they hold).
  Result<void> Value(const TypeOps& t, const void* v, bool adjust) {
    switch (t.kind) {
      case ValueKind::kString:
        json::AppendJsonString(out_, *static_cast<const std::string*>(v));
        return {};
      case ValueKind::kBool:
        out_ += *static_cast<const bool*>(v) ? "true" : "false";
        return {};
      case ValueKind::kInt32:
        json::AppendJsonInt(out_, *static_cast<const int32_t*>(v));
        return {};
      case ValueKind::kInt64:
        json::AppendJsonInt(out_, *static_cast<const int64_t*>(v));
        return {};
      case ValueKind::kUint32:
        json::AppendJsonUint(out_, *static_cast<const uint32_t*>(v));
        return {};
      case ValueKind::kUint64:
        json::AppendJsonUint(out_, *static_cast<const uint64_t*>(v));
        return {};
      case ValueKind::kFloat32:
        return Encoded(json::AppendJsonFloat32(out_, *static_cast<const float*>(v)));
      case ValueKind::kFloat64:
        return Encoded(json::AppendJsonFloat64(out_, *static_cast<const double*>(v)));
      // The text is RFC 3339 with nanoseconds and the value's own UTC offset.
      case ValueKind::kTime: {
        const auto* time = static_cast<const SDKTime*>(v);
        out_ += '"';
        gofmt::AppendRFC3339Nano(out_, time->time, time->utc_offset);
        out_ += '"';
        return {};
      }
      case ValueKind::kDate:
        out_ += '"';
        out_ += static_cast<const SDKDate*>(v)->String();
        out_ += '"';
        return {};
      case ValueKind::kOptional:
        return Optional(t, v, adjust);
      case ValueKind::kList:
        return List(t, v, adjust);
      case ValueKind::kMap:
        return Map(t, v, adjust);
      case ValueKind::kRecord:
        return Record(t.record(), v, adjust);
      default:
        // Marked as an encoder failure so the nil-field wrappers pass it through unchanged.
        return Fail(EncoderError(Error("json: unsupported type: " + TypeName(t))));
    }
  }

 private:
  // A float error (NaN or an infinity) is marked as an encoder failure.
  static Result<void> Encoded(Result<void> r) {
    if (!r) return Fail(EncoderError(r.error()));
    return {};
  }

  // Without `adjust`, an absent list or map is written as null like any other absent pointer.
  Result<void> Optional(const TypeOps& t, const void* v, bool adjust) {
    if (t.present(v)) return Value(*t.elem, t.target(v), adjust);
    // An absent list or map here is one the nil-field rules require to exist.
    if (adjust && t.elem->kind == ValueKind::kList) {
      return Fail("can not omit nil fields, data was expected to be a not-nil list");
    }
    if (adjust && t.elem->kind == ValueKind::kMap) {
      return Fail("can not omit nil fields, data was expected to be a not-nil map");
    }
    out_ += "null";
    return {};
  }

  Result<void> List(const TypeOps& t, const void* v, bool adjust) {
    out_ += '[';
    const size_t n = t.size(v);
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) out_ += ',';
      if (Result<void> ok = Value(*t.elem, t.at(v, i), adjust); !ok) return ok;
    }
    out_ += ']';
    return {};
  }

  // The each callback cannot return an error, so it stores the first one here and later entries
  // are skipped.
  struct MapContext {
    Encoder* self;
    const TypeOps* elem;
    bool adjust;
    bool first = true;
    std::optional<Error> error;
  };

  Result<void> Map(const TypeOps& t, const void* v, bool adjust) {
    out_ += '{';
    MapContext ctx{this, t.elem, adjust};
    t.each(v, &ctx, [](void* p, std::string_view key, const void* value) {
      auto& c = *static_cast<MapContext*>(p);
      if (c.error) return;
      if (!c.first) c.self->out_ += ',';
      c.first = false;
      json::AppendJsonString(c.self->out_, key);
      c.self->out_ += ':';
      if (Result<void> ok = c.self->Value(*c.elem, value, c.adjust); !ok) c.error = std::move(ok.error());
    });
    // On error the closing brace is not written, so `out` ends mid-object.
    if (ctx.error) return Fail(std::move(*ctx.error));
    out_ += '}';
    return {};
  }

  Result<void> Record(const RecordType& r, const void* v, bool adjust) {
    // The check happens before any byte of the record is appended.
    if (r.json_overflow) {
      return Fail(EncoderError(Error("json: record has too many fields: " + std::string(r.name))));
    }
    out_ += '{';
    bool first = true;
    for (size_t i = 0; i < r.json_count; ++i) {
      const FieldInfo& f = r.fields[r.json_order[i]];
      const void* value = f.get(v);
      // omitempty is checked first, so an empty field is dropped whatever its mandatory tag says.
      if (OmitsEmpty(f) && IsEmptyValue(*f.type, value)) continue;
      // An untagged field switches the nil-field rules off for everything beneath it, because
      // Value receives `tagged`.
      const bool tagged = adjust && !f.tags.json.empty();
      if (tagged) {
        Result<bool> absent = AbsentOptional(f, value);
        if (!absent) return Fail(Wrapped(f, absent.error()));
        if (*absent) continue;
      }
      if (!first) out_ += ',';
      first = false;
      json::AppendJsonString(out_, JsonKeyOf(f));
      out_ += ':';
      if (Result<void> ok = Value(*f.type, value, tagged); !ok) {
        // Nested failures gain one prefix per record. For example, an absent list Items inside
        // field Outer reads "can not omit nil fields for field: Outer, due to: can not omit nil
        // fields for field: Items, due to: can not omit nil fields, data was expected to be a
        // not-nil list".
        if (ok.error().Find<EncoderFailure>() != nullptr) return ok;
        return Fail(Wrapped(f, ok.error()));
      }
    }
    out_ += '}';
    return {};
  }

  static Error Wrapped(const FieldInfo& f, const Error& inner) {
    return Error(gofmt::Sprintf("can not omit nil fields for field: %s, due to: %s", f.name, inner.Message()), inner);
  }

  // Whether the field is optional (mandatory "false") and absent, so its key is dropped.
  static Result<bool> AbsentOptional(const FieldInfo& f, const void* value) {
    // No mandatory tag: the field is always written.
    if (f.tags.mandatory.empty()) return false;
    Result<bool> mandatory = ParseBoolText(f.tags.mandatory);
    if (!mandatory) return Fail(gofmt::Sprintf("mandatory tag is not valid for field %s", f.name));
    // With mandatory "true" the field is written, so an absent pointer becomes null, or becomes
    // the list or map failure in Optional.
    if (*mandatory) return false;
    log::Debugf("Adjusting tag: mandatory is false and json tag is valid on field: %s", f.name);
    // A non-pointer field tagged mandatory "false" is still written.
    if (f.type->kind != ValueKind::kOptional) {
      log::Debugf("WARNING json field is tagged with mandatory flags, but the type can not be nil, field name: %s",
                  f.name);
      return false;
    }
    return !f.type->present(value);
  }

  std::string& out_;
};

}  // namespace

Result<bool> ParseBoolText(std::string_view text) {
  // Only these exact spellings are accepted; "yes" or " true" fail with the strconv-style message.
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::find(std::begin(kTrue), std::end(kTrue), text) != std::end(kTrue)) return true;
  if (std::find(std::begin(kFalse), std::end(kFalse), text) != std::end(kFalse)) return false;
  return Fail(gofmt::Sprintf("strconv.ParseBool: parsing %q: invalid syntax", text));
}

Result<void> AppendJsonBody(std::string& out, const TypeOps& type, const void* value) {
  Encoder encoder(out);
  // `adjust` starts on, so an absent optional list or map passed at the top level fails rather
  // than printing null.
  return encoder.Value(type, value, true);
}

}  // namespace senlo::common::marshal
