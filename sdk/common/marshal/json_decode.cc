/*
 * Decodes JSON text into values described by TypeOps. ReadJson parses the text once, then Decode
 * recurses over the tree, dispatching on ValueKind and writing through the TypeOps hooks (clear,
 * emplace, push, insert, record). Place carries the innermost record and its key down the
 * recursion, so Mismatch can name "Record.key". Decoding stops at the first error, and fields
 * written before it stay written.
 */
#include <limits>

#include "platform/ascii.h"
#include "sdk/common/json/json_reader.h"
#include "sdk/common/marshal/json_codec.h"

namespace senlo::common::marshal {
namespace {

using Json = json::JsonValue;

// Where the decoder is, for messages: the innermost record and the key that led there.
struct Place {
  std::string_view record;
  std::string_view key;
};

// A number that does not fit an integer field is named with its text, as the standard decoder does.
Result<void> Mismatch(const Json& j, const TypeOps& t, const Place& at) {
  // For integer fields, any number is named by its text. For example, 1.5 into an int32 field
  // reads "number 1.5", and so does an integer outside the range, while a string is still
  // "string".
  const bool integer = t.kind == ValueKind::kInt32 || t.kind == ValueKind::kInt64 || t.kind == ValueKind::kUint32 ||
                       t.kind == ValueKind::kUint64;
  const std::string kind = integer && j.is_number() ? json::JsonNumberKind(j) : std::string(json::JsonKind(j));
  // At the top level Place{} has no record, so the message names the type without a struct field.
  if (at.record.empty()) return Fail(json::JsonTypeError(kind, TypeName(t)));
  return Fail(json::JsonTypeError(kind, TypeName(t), std::string(at.record) + "." + std::string(at.key)));
}

template <class T>
Result<void> Integer(const Json& j, void* v, const TypeOps& t, const Place& at) {
  if (!j.is_number_integer()) return Mismatch(j, t, at);
  // Unsigned storage is compared only against the maximum. For example, 2^63 into int64 exceeds
  // INT64_MAX and is a mismatch.
  if (j.is_number_unsigned()) {
    const auto u = j.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return Mismatch(j, t, at);
    *static_cast<T*>(v) = static_cast<T>(u);
    return {};
  }
  const auto s = j.get<int64_t>();
  // For unsigned targets, min() cast to int64 is 0, so -1 into uint32 fails here. The unsigned
  // comparison against max() avoids converting UINT64_MAX into int64.
  if (s < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
      (s > 0 && static_cast<uint64_t>(s) > static_cast<uint64_t>(std::numeric_limits<T>::max()))) {
    return Mismatch(j, t, at);
  }
  *static_cast<T*>(v) = static_cast<T>(s);
  return {};
}

Result<void> Decode(const Json& j, const TypeOps& t, void* v, const Place& at);

Result<void> DecodeRecord(const Json& j, const RecordType& r, void* v) {
  // ordered_json yields keys in document order, so the first failing key in the document is the
  // one reported.
  for (const auto& [key, item] : j.items()) {
    const FieldInfo* match = nullptr;
    for (const FieldInfo& f : r.fields) {
      // Fields tagged "-" and fields of kind kOther never receive input.
      if (f.tags.json == "-" || f.type->kind == ValueKind::kOther) continue;
      // An exact key match ends the search. A case-insensitive match only remembers the first such
      // field and keeps scanning for an exact one, so "NAME" goes to the first field whose key
      // folds to it.
      if (JsonKeyOf(f) == key) {
        match = &f;
        break;
      }
      if (match == nullptr && platform::EqualFold(JsonKeyOf(f), key)) match = &f;
    }
    // Keys that match no field are skipped.
    if (match == nullptr) continue;
    // Place takes the field's key, not the document's spelling, so messages read the same for a
    // key with any casing.
    if (Result<void> ok = Decode(item, *match->type, match->mut(v), Place{r.name, JsonKeyOf(*match)}); !ok) return ok;
  }
  return {};
}

Result<void> Decode(const Json& j, const TypeOps& t, void* v, const Place& at) {
  // Null leaves strings, numbers, bools, dates and records unchanged.
  if (j.is_null()) {
    // Null leaves values alone, empties pointers, lists and maps, and is the zero time.
    if (t.kind == ValueKind::kOptional || t.kind == ValueKind::kList || t.kind == ValueKind::kMap ||
        t.kind == ValueKind::kTime) {
      t.clear(v);
    }
    return {};
  }
  switch (t.kind) {
    case ValueKind::kString:
      if (!j.is_string()) return Mismatch(j, t, at);
      *static_cast<std::string*>(v) = j.get<std::string>();
      return {};
    case ValueKind::kBool:
      if (!j.is_boolean()) return Mismatch(j, t, at);
      *static_cast<bool*>(v) = j.get<bool>();
      return {};
    case ValueKind::kInt32:
      return Integer<int32_t>(j, v, t, at);
    case ValueKind::kInt64:
      return Integer<int64_t>(j, v, t, at);
    case ValueKind::kUint32:
      return Integer<uint32_t>(j, v, t, at);
    case ValueKind::kUint64:
      return Integer<uint64_t>(j, v, t, at);
    case ValueKind::kFloat32:
      if (!j.is_number()) return Mismatch(j, t, at);
      *static_cast<float*>(v) = j.get<float>();
      return {};
    case ValueKind::kFloat64:
      if (!j.is_number()) return Mismatch(j, t, at);
      *static_cast<double*>(v) = j.get<double>();
      return {};
    case ValueKind::kTime: {
      // The dumped text, quotes included, goes to SDKTimeFromJson, and its error is returned as it
      // is rather than as a type mismatch.
      Result<SDKTime> time = SDKTimeFromJson(j.dump());
      if (!time) return Fail(std::move(time.error()));
      *static_cast<SDKTime*>(v) = *time;
      return {};
    }
    case ValueKind::kDate: {
      Result<SDKDate> date = SDKDateFromJson(j.dump());
      if (!date) return Fail(std::move(date.error()));
      *static_cast<SDKDate*>(v) = *date;
      return {};
    }
    case ValueKind::kOptional:
      // The element is decoded into the storage that emplace returns, with the same Place.
      return Decode(j, *t.elem, t.emplace(v), at);
    case ValueKind::kList:
      if (!j.is_array()) return Mismatch(j, t, at);
      // Earlier contents are replaced; on a failing element, the elements pushed before it remain.
      t.clear(v);
      for (const Json& item : j) {
        if (Result<void> ok = Decode(item, *t.elem, t.push(v), at); !ok) return ok;
      }
      return {};
    case ValueKind::kMap:
      if (!j.is_object()) return Mismatch(j, t, at);
      // The map is not cleared, so keys are merged into the existing entries.
      for (const auto& [key, item] : j.items()) {
        if (Result<void> ok = Decode(item, *t.elem, t.insert(v, key), at); !ok) return ok;
      }
      return {};
    case ValueKind::kRecord:
      if (!j.is_object()) return Mismatch(j, t, at);
      return DecodeRecord(j, t.record(), v);
    // Kinds with no case here (kOther among them) reject every non-null input.
    default:
      return Mismatch(j, t, at);
  }
}

}  // namespace

Result<void> DecodeJson(std::string_view text, const TypeOps& type, void* value) {
  Result<Json> j = json::ReadJson(text);
  if (!j) return Fail(std::move(j.error()));
  // Starts with an empty Place, so top-level mismatches carry no field.
  return Decode(*j, type, value, Place{});
}

}  // namespace senlo::common::marshal
