/*
 * Renders TypeOps-described values as text. TypeName spells types the way the decoder's mismatch
 * messages print them, and AppendValueText writes values in a fmt %v-like form. PointerString
 * lists a record's fields as name=value pairs. All three recurse through elem and record() for
 * nested kinds.
 */
#include "sdk/common/marshal/record.h"

#include "platform/gofmt/float.h"
#include "platform/gofmt/sprintf.h"

namespace senlo::common::marshal {

// Prefixes build outward, so an optional list of record R reads "*[]R".
std::string TypeName(const TypeOps& type) {
  switch (type.kind) {
    case ValueKind::kOptional:
      return "*" + TypeName(*type.elem);
    case ValueKind::kList:
      return "[]" + TypeName(*type.elem);
    case ValueKind::kMap:
      return "map[string]" + TypeName(*type.elem);
    case ValueKind::kRecord:
      return std::string(type.record().name);
    default:
      return std::string(type.name);
  }
}

// Strings are written unquoted, so inside a list a string containing spaces cannot be told apart
// from several elements.
void AppendValueText(std::string& out, const TypeOps& t, const void* v) {
  switch (t.kind) {
    case ValueKind::kString:
      out += *static_cast<const std::string*>(v);
      return;
    case ValueKind::kBool:
      out += *static_cast<const bool*>(v) ? "true" : "false";
      return;
    case ValueKind::kInt32:
      out += std::to_string(*static_cast<const int32_t*>(v));
      return;
    case ValueKind::kInt64:
      out += std::to_string(*static_cast<const int64_t*>(v));
      return;
    case ValueKind::kUint32:
      out += std::to_string(*static_cast<const uint32_t*>(v));
      return;
    case ValueKind::kUint64:
      out += std::to_string(*static_cast<const uint64_t*>(v));
      return;
    case ValueKind::kFloat32:
      gofmt::AppendFloatV(out, *static_cast<const float*>(v));
      return;
    case ValueKind::kFloat64:
      gofmt::AppendFloatV(out, *static_cast<const double*>(v));
      return;
    case ValueKind::kTime:
      out += static_cast<const SDKTime*>(v)->String();
      return;
    case ValueKind::kDate:
      out += static_cast<const SDKDate*>(v)->String();
      return;
    case ValueKind::kOptional:
      if (t.present(v)) {
        AppendValueText(out, *t.elem, t.target(v));
      } else if (t.elem->kind == ValueKind::kList) {
        out += "[]";  // An absent list or map prints as an empty one.
      } else if (t.elem->kind == ValueKind::kMap) {
        out += "map[]";
      } else {
        out += "<nil>";
      }
      return;
    case ValueKind::kList:
      out += '[';
      for (size_t i = 0; i < t.size(v); ++i) {
        // Elements are separated by single spaces: a list of 1 and 2 prints "[1 2]".
        if (i > 0) out += ' ';
        AppendValueText(out, *t.elem, t.at(v, i));
      }
      out += ']';
      return;
    case ValueKind::kMap: {
      struct Ctx {
        std::string& out;
        const TypeOps& elem;
        bool first = true;
      } ctx{out, *t.elem};
      out += "map[";
      // Entries appear in the order each visits them, as in "map[a:1 b:2]".
      t.each(v, &ctx, [](void* p, std::string_view key, const void* value) {
        auto& c = *static_cast<Ctx*>(p);
        if (!c.first) c.out += ' ';
        c.first = false;
        c.out += key;
        c.out += ':';
        AppendValueText(c.out, c.elem, value);
      });
      out += ']';
      return;
    }
    case ValueKind::kRecord: {
      // A record with a text hook prints through it instead of its fields.
      if (t.text != nullptr) {
        out += t.text(v);
        return;
      }
      out += '{';
      bool first = true;
      // Only the field values are printed, without names: a record with fields "x" and 3 prints
      // "{x 3}".
      for (const FieldInfo& f : t.record().fields) {
        if (!first) out += ' ';
        first = false;
        AppendValueText(out, *f.type, f.get(v));
      }
      out += '}';
      return;
    }
    default:
      // Other kinds use their text hook if they have one, and "{}" otherwise.
      if (t.text != nullptr) {
        out += t.text(v);
      } else {
        out += "{}";
      }
  }
}

// Each field is preceded by a space and the text ends with " }", so fields a=1 and b=x give "{ a=1
// b=x }" and a record with no fields gives "{ }".
std::string PointerString(const RecordType& type, const void* record) {
  std::string out = "{";
  for (const FieldInfo& f : type.fields) {
    out += ' ';
    out += f.name;
    out += '=';
    AppendValueText(out, *f.type, f.get(record));
  }
  out += " }";
  return out;
}

}  // namespace senlo::common::marshal
