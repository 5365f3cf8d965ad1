/*
 * Turns a request record into an HTTP request by walking its field table. `Walk::Run` visits the
 * fields in table order, checks each one's enum value, and routes it by its contributes_to tag to
 * a header, a header collection, the path, the query or the body. It then sizes a stream body and
 * fills in Content-Length and Content-Type. Every walk shares one `BodySizeHints` under a mutex,
 * which presizes JSON bodies per type. `MakeDefaultHTTPRequest` supplies the starting headers that
 * `Run`'s final checks read.
 */
#include "sdk/common/marshal/request_marshaller.h"

#include <array>
#include <charconv>

#include "platform/ascii.h"
#include "platform/gofmt/sprintf.h"
#include "platform/gofmt/time_parse.h"
#include "platform/mutex.h"
#include "platform/random.h"
#include "sdk/common/http/dump.h"
#include "sdk/common/log/sdk_logger.h"
#include "sdk/common/marshal/json_codec.h"
#include "sdk/common/marshal/value_text.h"
#include "sdk/common/version/version.h"

namespace senlo::common::marshal {
namespace {

// Header, header-collection and query fields read their mandatory tag leniently.
bool LenientBool(std::string_view text) {
  // An empty or unparsable tag yields false, so a malformed mandatory tag makes the field optional
  // instead of failing. `BinaryBody` parses its tag strictly instead.
  Result<bool> b = ParseBoolText(platform::ToLower(text));
  return b.value_or(false);
}

// Only an optional can be absent; an empty string or empty list held directly always counts as
// present.
bool IsAbsent(const FieldInfo& f, const void* value) {
  return f.type->kind == ValueKind::kOptional && !f.type->present(value);
}

// The list a csv/multi field holds, looking through an optional list.
bool ListOf(const FieldInfo& f, const void* value, const TypeOps*& list, const void*& items) {
  // For a set std::optional<std::vector<T>>, `list` becomes the vector's ops and `items` its
  // target. An unset one returns false, like a non-list type, so callers rule out absence first.
  list = f.type;
  items = value;
  if (list->kind == ValueKind::kOptional && list->elem->kind == ValueKind::kList) {
    if (!list->present(value)) return false;
    items = list->target(value);
    list = list->elem;
  }
  return list->kind == ValueKind::kList;
}

// Bodies of one record type keep roughly their size from one request to the next. Starting the
// buffer at the last size spares the copies, and the fresh pages, of growing it step by step.
class BodySizeHints {
 public:
  size_t For(const TypeOps* type) SENLO_EXCLUDES(mu_) {
    platform::MutexLock lock(mu_);
    // This is a linear scan keyed by the TypeOps address, which is distinct per C++ type because
    // kTypeOps<T> is one inline variable.
    for (const auto& [t, size] : sizes_) {
      // The hint is the last size plus a sixteenth, e.g. 1600 bytes last time reserves 1700. An
      // unseen type gives 0, and reserving 0 does nothing.
      if (t == type) return size + size / 16;
    }
    return 0;
  }

  void Remember(const TypeOps* type, size_t size) SENLO_EXCLUDES(mu_) {
    platform::MutexLock lock(mu_);
    for (auto& [t, last] : sizes_) {
      if (t == type) {
        last = size;
        return;
      }
    }
    sizes_.emplace_back(type, size);  // One entry per body type in the program.
  }

 private:
  platform::Mutex mu_;
  std::vector<std::pair<const TypeOps*, size_t>> sizes_ SENLO_GUARDED_BY(mu_);
};

BodySizeHints& Hints() {
  static BodySizeHints* const hints = new BodySizeHints;  // Never destroyed.
  return *hints;
}

// Each marshal call gets a fresh walk over one request. The walk stops at the first failing field,
// so fields before it have already been written.
class Walk {
 public:
  explicit Walk(http::HttpRequest& request) : request_(request) {}

  Result<void> Run(const RecordType& type, const void* record) {
    log::Debug("Marshaling to Request: ", type.name);
    for (const FieldInfo& f : type.fields) {
      const void* value = f.get(record);
      if (Result<void> ok = Validate(f, value); !ok) return ok;
      if (Result<void> ok = Dispatch(f, value); !ok) return ok;
    }
    // This runs after every field so that a Content-Length header field listed after the body
    // field still suppresses measuring.
    if (Result<void> ok = MeasureBinaryBody(); !ok) return ok;
    // Catches a Content-Length header that parses to 0, such as a stream measured at 0 bytes, and
    // drops the body that would otherwise be sent.
    if (!request_.header.Empty() && !request_.body.IsNone() && request_.body.kind() != http::HttpBody::Kind::kEmpty &&
        ZeroContentLength()) {
      request_.body = http::HttpBody::Empty();  // Never a chunked upload for a declared empty body.
    }
    // A request with no headers at all gets no default Content-Type.
    if (!request_.header.Empty() && !request_.header.Has("Content-Type")) {
      request_.header.Set("Content-Type", "application/json");
    }
    return {};
  }

 private:
  // Looks through one optional level; an absent optional is not validated, and the element type's
  // own ValidateEnumValue is used.
  static Result<void> Validate(const FieldInfo& f, const void* value) {
    const TypeOps* t = f.type;
    if (t->kind == ValueKind::kOptional) {
      if (!t->present(value)) return {};
      value = t->target(value);
      t = t->elem;
    }
    if (t->validate == nullptr) return {};
    return t->validate(value);
  }

  // An empty tag skips the field, while an unknown tag value fails the whole marshal.
  Result<void> Dispatch(const FieldInfo& f, const void* value) {
    const std::string_view where = f.tags.contributes_to;
    if (where.empty()) {
      log::Debug(f.name, " does not contain contributes tag. Skipping.");
      return {};
    }
    if (where == "header") return Header(f, value);
    if (where == "header-collection") return HeaderCollection(f, value);
    if (where == "path") return Path(f, value);
    if (where == "query") return Query(f, value);
    if (where == "body") return Body(f, value);
    return Fail(gofmt::Sprintf("can not marshal field: %s. It needs to contain valid contributesTo tag", f.name));
  }

  Result<void> Header(const FieldInfo& f, const void* value) {
    const std::string_view name = f.tags.name;
    if (name.empty()) {
      return Fail(gofmt::Sprintf("marshaling request to a header requires the 'name' tag for field: %s", f.name));
    }
    const bool mandatory = LenientBool(f.tags.mandatory);
    bool absent = IsAbsent(f, value);
    if (mandatory && absent) {
      return Fail(gofmt::Sprintf("marshaling request to a header requires not nil pointer for field: %s", f.name));
    }
    std::string text;
    // The name comparison is case-sensitive. When generation fails, the error is only logged and
    // the header is then skipped as absent.
    if (absent && (name == "vym-request-id" || name == "vym-client-request-id")) {
      Result<std::string> id = NewRequestId();
      if (id) {
        log::Debugf("add request id for header: %s, with value: %s", name, *id);
        text = std::move(*id);
        absent = false;
      } else {
        log::Debugf("unable to generate vym-request-id. %s", id.error());
      }
    }
    if (absent) {
      log::Debugf("Header value is not mandatory and is nil pointer in field: %s. Skipping header", f.name);
      return {};
    }
    // Non-empty text here can only be a freshly generated id; every other value is converted.
    if (text.empty()) {
      Result<std::string> converted = HeaderText(f, value);
      if (!converted) return Fail(std::move(converted.error()));
      text = std::move(*converted);
    }
    // The number must parse, or the marshal fails. The flag stops `MeasureBinaryBody` from
    // overwriting this length.
    if (platform::EqualFold(name, "content-length")) {
      int64_t length = 0;
      if (Result<void> ok = ParseInt64(text, length); !ok) return ok;
      request_.content_length = length;
      header_set_length_ = true;
    }
    // Set replaces an earlier value, such as the default "0" length, while Add lets repeated names
    // build up several values.
    if (platform::EqualFold(name, "content-type") || platform::EqualFold(name, "content-length")) {
      request_.header.Set(name, std::move(text));
    } else {
      request_.header.Add(name, std::move(text));
    }
    return {};
  }

  static Result<std::string> HeaderText(const FieldInfo& f, const void* value) {
    const std::string format = platform::ToLower(f.tags.collection_format);
    // For headers both csv and multi join with commas into one value, e.g. ["a","b"] becomes
    // "a,b", and an empty list gives "".
    if (format != "csv" && format != "multi") return ValueToText(*f.type, value, f.name);
    const TypeOps* list = nullptr;
    const void* items = nullptr;
    if (!ListOf(f, value, list, items)) {
      return Fail(
          gofmt::Sprintf("header is tagged as csv or multi yet its type is neither an Array nor a Slice: %s", f.name));
    }
    std::string joined;
    for (size_t i = 0; i < list->size(items); ++i) {
      Result<std::string> text = ValueToText(*list->elem, list->at(items, i), f.name);
      if (!text) {
        log::Debugf("Header element could not be marshalled to a string: %w", text.error());
        return text;
      }
      if (i > 0) joined += ',';
      joined += *text;
    }
    return joined;
  }

  Result<void> HeaderCollection(const FieldInfo& f, const void* value) {
    if (f.tags.prefix.empty()) {
      return Fail(gofmt::Sprintf("marshaling request to a header requires the 'prefix' tag for field: %s", f.name));
    }
    const bool absent = IsAbsent(f, value);
    if (LenientBool(f.tags.mandatory) && absent) {
      return Fail(gofmt::Sprintf("marshaling request to a header requires not nil pointer for field: %s", f.name));
    }
    if (absent) {
      log::Debugf("Header value is not mandatory and is nil pointer in field: %s. Skipping header", f.name);
      return {};
    }
    const TypeOps* t = f.type;
    if (t->kind == ValueKind::kOptional) {
      value = t->target(value);
      t = t->elem;
    }
    // Only map<string,string>, optionally wrapped, is accepted. Each key is appended to the
    // prefix, e.g. prefix "x-" and key "k" make "x-k", and Set lets a later key of the same name
    // win.
    if (t->kind != ValueKind::kMap || t->elem->kind != ValueKind::kString) {
      return Fail(gofmt::Sprintf("header-collection field %s must be a map from string to string, got %s", f.name,
                                 TypeName(*t)));
    }
    // The context travels as void* because `each` takes a plain function pointer, which only a
    // captureless lambda converts to.
    struct Ctx {
      http::HttpRequest& request;
      std::string_view prefix;
    } ctx{request_, f.tags.prefix};
    t->each(value, &ctx, [](void* p, std::string_view key, const void* v) {
      auto& c = *static_cast<Ctx*>(p);
      c.request.header.Set(std::string(c.prefix) + std::string(key), *static_cast<const std::string*>(v));
    });
    return {};
  }

  Result<void> Path(const FieldInfo& f, const void* value) {
    Result<std::string> text = ValueToText(*f.type, value, f.name);
    if (!text) {
      return Fail(gofmt::Sprintf("can not marshal to path in request for field %s. Due to %s", f.name, text.error()));
    }
    if (text->empty()) return Fail(gofmt::Sprintf("value cannot be empty for field %s in path", f.name));
    std::string& path = request_.url.path;
    const size_t open = path.find('{');
    // A template needs a '{' followed by a '}' at least two characters later. Without one, the
    // value becomes a new segment, e.g. "/metrics" plus "abc" gives "/metrics/abc".
    const bool templated = open != std::string::npos && path.find('}', open + 2) != std::string::npos;
    if (!templated) {
      path += '/';
      path += *text;
      return {};
    }
    if (f.tags.name.empty()) {
      return Fail(
          gofmt::Sprintf("marshaling request to path name and template requires a 'name' tag for field: %s", f.name));
    }
    const std::string placeholder = "{" + std::string(f.tags.name) + "}";
    // Every occurrence is replaced. Searching resumes after the inserted text, so a value that
    // itself contains the placeholder is not substituted again.
    for (size_t at = path.find(placeholder); at != std::string::npos; at = path.find(placeholder, at + text->size())) {
      path.replace(at, placeholder.size(), *text);
    }
    return {};
  }

  Result<void> Query(const FieldInfo& f, const void* value) {
    const std::string_view name = f.tags.name;
    if (name.empty()) {
      return Fail(gofmt::Sprintf("marshaling request to a query requires the 'name' tag for field: %s ", f.name));
    }
    const bool absent = IsAbsent(f, value);
    if (LenientBool(f.tags.mandatory) && absent) {
      return Fail(gofmt::Sprintf("marshaling request to a query requires not nil pointer for field: %s", f.name));
    }
    if (absent) {
      log::Debugf("Query parameter value is not mandatory and is nil pointer in field: %s. Skipping query", f.name);
      return {};
    }
    // The existing query is parsed and re-encoded, which keeps parameters written by earlier query
    // fields.
    Result<http::QueryValues> query = http::ParseQuery(request_.url.raw_query);
    if (!query) return Fail(std::move(query.error()));
    const std::string format = platform::ToLower(f.tags.collection_format);
    std::vector<std::string> texts;
    if (format.empty()) {
      Result<std::string> text = ValueToText(*f.type, value, f.name);
      if (!text) return Fail(std::move(text.error()));
      texts.push_back(std::move(*text));
    } else if (format == "csv" || format == "multi") {
      const TypeOps* list = nullptr;
      const void* items = nullptr;
      if (!ListOf(f, value, list, items)) {
        return Fail(gofmt::Sprintf(
            "query parameter is tagged as csv or multi yet its type is neither an Array nor a Slice: %s", f.name));
      }
      for (size_t i = 0; i < list->size(items); ++i) {
        Result<std::string> text = ValueToText(*list->elem, list->at(items, i), f.name);
        if (!text) return Fail(std::move(text.error()));
        texts.push_back(std::move(*text));
      }
    } else {
      return Fail(
          gofmt::Sprintf("encoding of type %s is not supported for query param: %s", f.tags.collection_format, f.name));
    }
    // The joined text is built for every format because the omit_empty check reads it. An empty
    // list is omitted when omit_empty is true; otherwise csv stores one empty value and multi adds
    // none.
    std::string joined;
    for (size_t i = 0; i < texts.size(); ++i) joined += (i > 0 ? "," : "") + texts[i];
    if (LenientBool(f.tags.omit_empty) && joined.empty()) {
      log::Debugf("Omitting %s, is empty and omitEmpty tag is set", f.name);
      return {};
    }
    // multi appends each element to any values already under the key, while csv and an unformatted
    // value replace them with one joined value.
    if (format == "multi") {
      for (std::string& t : texts) (*query)[std::string(name)].push_back(std::move(t));
    } else {
      (*query)[std::string(name)] = {joined};
    }
    request_.url.raw_query = http::EncodeQuery(*query);
    return {};
  }

  Result<void> Body(const FieldInfo& f, const void* value) {
    log::Debug("Marshaling to body from field:", f.name);
    if (!request_.body.IsNone())
      log::Logf("The body of the request is already set. Structure: %s will overwrite it\n", f.name);
    if (f.tags.encoding == "binary") return BinaryBody(f, value);
    std::string body;
    body.reserve(Hints().For(f.type));
    // On a JSON encoding error the hint is not updated and the request body is left untouched.
    if (Result<void> ok = AppendJsonBody(body, *f.type, value); !ok) return ok;
    Hints().Remember(f.type, body.size());
    // No more slack than growing by doubling would have left.
    if (body.capacity() / 2 > body.size()) body.shrink_to_fit();
    if (log::CurrentLogLevel() >= log::kLogVerbose) log::Debugf("Marshaled body is: %s\n", http::BodyForLog(body));
    // Setting the real length here means the later zero-length check does not drop this body.
    request_.content_length = static_cast<int64_t>(body.size());
    request_.header.Set("Content-Length", std::to_string(body.size()));
    request_.header.Set("Content-Type", "application/json");
    request_.body = http::HttpBody::FromBytes(std::move(body));
    return {};
  }

  Result<void> BinaryBody(const FieldInfo& f, const void* value) {
    // An absent tag means not mandatory, but present text that fails ParseBoolText is an error.
    bool mandatory = false;
    if (!f.tags.mandatory.empty()) {
      Result<bool> b = ParseBoolText(f.tags.mandatory);
      if (!b) return Fail(gofmt::Sprintf("mandatory tag is not valid for field %s", f.name));
      mandatory = *b;
    }
    // Only a shared_ptr stream is accepted here; a std::optional wrapper or any other type fails.
    if (f.type->kind != ValueKind::kStream) {
      return Fail(gofmt::Sprintf("body of a binary request must be a readable, closable stream: field %s has type %s",
                                 f.name, TypeName(*f.type)));
    }
    const auto& stream = *static_cast<const std::shared_ptr<http::ReadSeekCloser>*>(value);
    // A null stream that is not mandatory leaves any earlier body in place.
    if (!stream) {
      if (mandatory) {
        return Fail(gofmt::Sprintf(
            "the body of a binary request is mandatory and must be a readable, closable stream: field %s", f.name));
      }
      return {};
    }
    request_.body = http::HttpBody::FromStream(stream);
    // Content-Type is set only when no earlier field gave one; a header field later in the table
    // still replaces it.
    if (!request_.header.Has("Content-Type")) request_.header.Set("Content-Type", "application/octet-stream");
    return {};
  }

  // Seeking gives the bytes left from the current position, e.g. position 10 and end 110 give 100,
  // and then the position is restored. When any seek fails, the whole stream is read into memory
  // and its byte count used instead.
  Result<void> MeasureBinaryBody() {
    if (!request_.body.IsStream() || header_set_length_) return {};
    http::ReadSeekCloser& stream = *request_.body.Stream();
    int64_t length = -1;
    Result<int64_t> current = stream.Seek(0, http::ReadSeekCloser::Whence::kCurrent);
    if (current) {
      Result<int64_t> end = stream.Seek(0, http::ReadSeekCloser::Whence::kEnd);
      if (end && stream.Seek(*current, http::ReadSeekCloser::Whence::kStart)) length = *end - *current;
    }
    if (length < 0) {
      // If reading fails too, the marshal still succeeds and Content-Length keeps its earlier
      // value.
      if (!request_.body.ReadIntoMemory()) return {};  // Unmeasurable: sent without a length.
      length = static_cast<int64_t>(request_.body.Bytes().size());
    }
    request_.content_length = length;
    request_.header.Set("Content-Length", std::to_string(length));
    return {};
  }

  bool ZeroContentLength() const {
    // Surrounding whitespace is trimmed first; a missing, blank or unparsable value counts as
    // non-zero.
    std::string_view text = request_.header.Get("Content-Length");
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return false;
    text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    int64_t length = -1;
    return ParseInt64(text, length).has_value() && length == 0;
  }

  http::HttpRequest& request_;
  // Set only by a Content-Length header field.
  bool header_set_length_ = false;
};

}  // namespace

Result<std::string> NewRequestId() {
  // A random-source failure is returned as the error and no id is produced.
  std::array<uint8_t, 16> bytes;
  if (Result<void> ok = platform::SecureRandomBytes(bytes); !ok) return std::unexpected(std::move(ok.error()));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(32);
  for (uint8_t b : bytes) {
    // High nibble first, so a byte 0xa5 adds "a5".
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  return id;
}

http::HttpRequest MakeDefaultHTTPRequest(std::string_view method, std::string_view path, const platform::Clock& clock) {
  http::HttpRequest request;
  request.method = std::string(method);
  request.url.path = std::string(path);
  // This default "0" stays unless a body or header field replaces it, so a bodiless request
  // declares an empty body.
  request.header.Set("Content-Length", "0");
  request.header.Set("Date",
                     gofmt::FormatHTTPDate(std::chrono::time_point_cast<std::chrono::nanoseconds>(clock.Now())));
  request.header.Set("vym-client-info", version::ClientVersion());
  request.header.Set("Accept", "*/*");
  return request;
}

Result<void> HTTPRequestMarshaller(const RecordType& type, const void* record, http::HttpRequest& request) {
  // A new Walk per call, so the header-length flag always starts false.
  return Walk(request).Run(type, record);
}

}  // namespace senlo::common::marshal
