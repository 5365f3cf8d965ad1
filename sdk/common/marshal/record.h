#pragma once

// Field tables: how a request or response record tells the generic marshaller where each of
// its fields goes. A record is a plain struct with a static Type() that lists its fields with
// their tags; one walker does the rest, so a new record is one table, not new code.
//
//   struct Datapoint {
//     std::optional<common::SDKTime> timestamp;
//     std::optional<double> value;
//     std::optional<int64_t> count;
//     static const common::RecordType& Type();
//     std::string String() const { return common::PointerString(*this); }
//   };
//
//   const common::RecordType& Datapoint::Type() {  // In the .cc.
//     static constexpr common::FieldInfo kFields[] = {
//         common::Field<&Datapoint::timestamp>("Timestamp", {.mandatory = "true", .json = "timestamp"}),
//         common::Field<&Datapoint::value>("Value", {.mandatory = "true", .json = "value"}),
//         common::Field<&Datapoint::count>("Count", {.mandatory = "false", .json = "count"}),
//     };
//     static constexpr common::RecordType kType{"Datapoint", kFields};
//     return kType;
//   }
//
// Value types: std::string, bool, int32_t, int64_t, uint32_t, uint64_t, float, double, SDKTime,
// SDKDate, records, std::vector<T>, std::map<std::string, T>, and std::optional of any of them.
// std::optional stands for a pointer that can be null; an optional list or map is a list or map
// that can be absent (null) as opposed to empty. Binary bodies are
// std::shared_ptr<ReadSeekCloser> (requests) and HttpBody (responses). Fields of other types
// may be listed without tags (they are skipped, and printed by their String() when they have
// one). A record's type may offer `Result<void> ValidateEnumValue() const`; the request walk
// calls it before writing the field.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/error.h"
#include "sdk/common/http/body.h"
#include "sdk/common/marshal/sdk_time.h"

namespace senlo::common::marshal {

// A field's tags, one member per tag key; an empty view means the tag is absent. Designated
// initializers must follow this order.
struct Tags {
  std::string_view contributes_to;     // Request: "header", "header-collection", "path", "query", "body".
  std::string_view present_in;         // Response: "header", "header-collection", "body".
  std::string_view name;               // Header name, path placeholder or query key.
  std::string_view mandatory;          // Boolean text.
  std::string_view collection_format;  // "csv" or "multi".
  std::string_view omit_empty;         // Boolean text; query only.
  std::string_view prefix;             // Header-collection prefix.
  std::string_view encoding;           // "binary"; responses also "plain-text".
  std::string_view json;               // JSON key, then options such as ",omitempty".
};

enum class ValueKind {
  kString,
  kBool,
  kInt32,
  kInt64,
  kUint32,
  kUint64,
  kFloat32,
  kFloat64,
  kTime,
  kDate,
  kOptional,
  kList,
  kMap,
  kRecord,
  kStream,
  kBody,
  kOther,
};

struct RecordType;

// What the walker needs to know about one C++ type; built at compile time by kTypeOps<T>.
struct TypeOps {
  ValueKind kind = ValueKind::kOther;
  std::string_view name;           // Scalars and records; composite names are derived.
  const TypeOps* elem = nullptr;   // Optional target, list element, map value.
  void (*clear)(void*) = nullptr;  // Assigns a default value.
  // Optional.
  bool (*present)(const void*) = nullptr;
  const void* (*target)(const void*) = nullptr;
  void* (*emplace)(void*) = nullptr;
  // List.
  size_t (*size)(const void*) = nullptr;
  const void* (*at)(const void*, size_t) = nullptr;
  void* (*push)(void*) = nullptr;
  // Map: `each` calls fn(ctx, key, value) in ascending key order.
  void (*each)(const void*, void*, void (*)(void*, std::string_view, const void*)) = nullptr;
  void* (*insert)(void*, std::string_view) = nullptr;
  // Record.
  const RecordType& (*record)() = nullptr;
  // Offered by the type: ValidateEnumValue() and String().
  Result<void> (*validate)(const void*) = nullptr;
  std::string (*text)(const void*) = nullptr;
};

struct FieldInfo {
  std::string_view name;  // The field's name in messages ("MetricData").
  Tags tags;
  const TypeOps* type;
  const void* (*get)(const void* record);
  void* (*mut)(void* record);
};

// The JSON key of a field: its json tag up to the first comma, or its name when that is empty.
constexpr std::string_view JsonKeyOf(const FieldInfo& f) {
  const std::string_view key = f.tags.json.substr(0, f.tags.json.find(','));
  return key.empty() ? f.name : key;
}

struct RecordType {
  // Tables up to this size have their JSON key order precomputed; larger ones cannot be encoded.
  static constexpr size_t kMaxJsonFields = 64;

  constexpr RecordType(std::string_view name, std::span<const FieldInfo> fields) : name(name), fields(fields) {
    if (fields.size() > kMaxJsonFields) {
      json_overflow = true;
      return;
    }
    // Insertion sort: a table is small, and this runs once, at compile time for static tables.
    for (size_t i = 0; i < fields.size(); ++i) {
      const FieldInfo& f = fields[i];
      if (f.tags.json == "-") continue;  // Never in JSON; "-," is the key "-".
      const std::string_view key = JsonKeyOf(f);
      size_t at = json_count;
      for (; at > 0 && key < JsonKeyOf(fields[json_order[at - 1]]); --at) json_order[at] = json_order[at - 1];
      json_order[at] = static_cast<uint8_t>(i);
      ++json_count;
    }
  }

  std::string_view name;  // "PostMetricDataRequest".
  std::span<const FieldInfo> fields;
  // Indexes into `fields` of the fields a JSON body carries, ascending by key, so encoding
  // never sorts. Unset, with `json_overflow`, for tables of more than kMaxJsonFields fields.
  std::array<uint8_t, kMaxJsonFields> json_order{};
  size_t json_count = 0;
  bool json_overflow = false;
};

// "*int64", "[]Datapoint", "map[string]string"...
std::string TypeName(const TypeOps& type);

namespace internal {

template <class T>
struct OptionalTraits : std::false_type {};
template <class T>
struct OptionalTraits<std::optional<T>> : std::true_type {
  using Elem = T;
};
template <class T>
struct ListTraits : std::false_type {};
template <class T, class A>
struct ListTraits<std::vector<T, A>> : std::true_type {
  using Elem = T;
};
template <class T>
struct MapTraits : std::false_type {};
template <class V, class C, class A>
struct MapTraits<std::map<std::string, V, C, A>> : std::true_type {
  using Elem = V;
};
template <class M>
struct MemberTraits;
template <class C, class T>
struct MemberTraits<T C::*> {
  using Class = C;
  using Type = T;
};

template <class T>
concept Record = requires {
  { T::Type() } -> std::same_as<const RecordType&>;
};

template <class T>
constexpr TypeOps MakeTypeOps();

}  // namespace internal

template <class T>
inline constexpr TypeOps kTypeOps = internal::MakeTypeOps<T>();

namespace internal {

template <class T>
constexpr TypeOps Scalar(ValueKind kind, std::string_view name) {
  return TypeOps{.kind = kind, .name = name, .clear = +[](void* p) { *static_cast<T*>(p) = T{}; }};
}

template <class T>
constexpr TypeOps MakeTypeOps() {
  TypeOps ops;
  if constexpr (std::is_same_v<T, std::string>) {
    ops = Scalar<T>(ValueKind::kString, "string");
  } else if constexpr (std::is_same_v<T, bool>) {
    ops = Scalar<T>(ValueKind::kBool, "bool");
  } else if constexpr (std::is_same_v<T, int32_t>) {
    ops = Scalar<T>(ValueKind::kInt32, "int32");
  } else if constexpr (std::is_same_v<T, int64_t>) {
    ops = Scalar<T>(ValueKind::kInt64, "int64");
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    ops = Scalar<T>(ValueKind::kUint32, "uint32");
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    ops = Scalar<T>(ValueKind::kUint64, "uint64");
  } else if constexpr (std::is_same_v<T, float>) {
    ops = Scalar<T>(ValueKind::kFloat32, "float32");
  } else if constexpr (std::is_same_v<T, double>) {
    ops = Scalar<T>(ValueKind::kFloat64, "float64");
  } else if constexpr (std::is_same_v<T, SDKTime>) {
    ops = Scalar<T>(ValueKind::kTime, "SDKTime");
  } else if constexpr (std::is_same_v<T, SDKDate>) {
    ops = Scalar<T>(ValueKind::kDate, "SDKDate");
  } else if constexpr (std::is_same_v<T, http::HttpBody>) {
    ops = Scalar<T>(ValueKind::kBody, "io.ReadCloser");
  } else if constexpr (std::is_same_v<T, std::shared_ptr<http::ReadSeekCloser>>) {
    ops = Scalar<T>(ValueKind::kStream, "io.ReadSeekCloser");
  } else if constexpr (OptionalTraits<T>::value) {
    using E = typename OptionalTraits<T>::Elem;
    ops = Scalar<T>(ValueKind::kOptional, "");
    ops.elem = &kTypeOps<E>;
    ops.present = +[](const void* p) { return static_cast<const T*>(p)->has_value(); };
    ops.target = +[](const void* p) -> const void* { return &**static_cast<const T*>(p); };
    ops.emplace = +[](void* p) -> void* { return &static_cast<T*>(p)->emplace(); };
  } else if constexpr (ListTraits<T>::value) {
    using E = typename ListTraits<T>::Elem;
    ops = Scalar<T>(ValueKind::kList, "");
    ops.elem = &kTypeOps<E>;
    ops.size = +[](const void* p) { return static_cast<const T*>(p)->size(); };
    ops.at = +[](const void* p, size_t i) -> const void* { return &(*static_cast<const T*>(p))[i]; };
    ops.push = +[](void* p) -> void* { return &static_cast<T*>(p)->emplace_back(); };
  } else if constexpr (MapTraits<T>::value) {
    ops = Scalar<T>(ValueKind::kMap, "");
    ops.elem = &kTypeOps<typename MapTraits<T>::Elem>;
    ops.each = +[](const void* p, void* ctx, void (*fn)(void*, std::string_view, const void*)) {
      for (const auto& [key, value] : *static_cast<const T*>(p)) fn(ctx, key, &value);
    };
    ops.insert = +[](void* p, std::string_view key) -> void* { return &(*static_cast<T*>(p))[std::string(key)]; };
  } else if constexpr (Record<T>) {
    ops = Scalar<T>(ValueKind::kRecord, "");
    ops.record = &T::Type;
  } else {
    ops.kind = ValueKind::kOther;
    ops.name = "unsupported";
    if constexpr (std::is_default_constructible_v<T> && std::is_move_assignable_v<T>) {
      ops.clear = +[](void* p) { *static_cast<T*>(p) = T{}; };
    }
  }
  if constexpr (requires(const T& t) {
                  { t.ValidateEnumValue() } -> std::same_as<Result<void>>;
                }) {
    ops.validate = +[](const void* p) { return static_cast<const T*>(p)->ValidateEnumValue(); };
  }
  if constexpr (requires(const T& t) {
                  { t.String() } -> std::convertible_to<std::string>;
                }) {
    ops.text = +[](const void* p) -> std::string { return static_cast<const T*>(p)->String(); };
  }
  return ops;
}

}  // namespace internal

// One row of a field table: `Member` is a pointer to the field, `name` the field's name.
template <auto Member>
constexpr FieldInfo Field(std::string_view name, Tags tags = {}) {
  using C = typename internal::MemberTraits<decltype(Member)>::Class;
  using T = typename internal::MemberTraits<decltype(Member)>::Type;
  return FieldInfo{
      .name = name,
      .tags = tags,
      .type = &kTypeOps<T>,
      .get = +[](const void* r) -> const void* { return &(static_cast<const C*>(r)->*Member); },
      .mut = +[](void* r) -> void* { return &(static_cast<C*>(r)->*Member); },
  };
}

// The generic text form: "{ A=1 B=<nil> }": every field, absent optionals as <nil>, present
// ones by their target's value.
std::string PointerString(const RecordType& type, const void* record);
template <internal::Record R>
std::string PointerString(const R& record) {
  return PointerString(R::Type(), &record);
}

// The default text form of a value of `type` ("%v").
void AppendValueText(std::string& out, const TypeOps& type, const void* value);

}  // namespace senlo::common::marshal
