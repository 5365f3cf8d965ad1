/*
 * Fills a response record field by field from an HTTP response, following each field's presentIn
 * tag. Header fields are read from one named header, header-collection fields gather every header
 * with a given prefix into a string map, and the body field takes the raw body, its text, or its
 * decoded JSON. UnmarshalResponse walks the record's field table in order and passes each field's
 * storage, obtained through the field's mut accessor, to one of the three readers. The first
 * reader that fails ends the walk, so fields earlier in the table keep whatever was already
 * written into them.
 */
#include "sdk/common/marshal/response_unmarshaller.h"

#include <map>

#include "platform/ascii.h"
#include "platform/gofmt/sprintf.h"
#include "sdk/common/log/sdk_logger.h"
#include "sdk/common/marshal/json_codec.h"
#include "sdk/common/marshal/value_text.h"

namespace senlo::common::marshal {
namespace {

Result<void> Header(const http::HttpResponse& response, const FieldInfo& f, void* value) {
  if (f.tags.name.empty()) {
    return Fail(gofmt::Sprintf("unmarshaling response to a header requires the 'name' tag for field: %s", f.name));
  }
  const std::string_view text = response.header.Get(f.tags.name);
  // A missing header and a header with an empty value look alike here; either leaves the field as
  // it was and counts as success.
  if (text.empty()) {
    log::Debugf("Unmarshalling did not find header with name:%s", f.tags.name);
    return {};
  }
  if (Result<void> ok = TextToValue(text, *f.type, value, f.name); !ok) {
    return Fail(gofmt::Sprintf("unmarshaling response to a header failed for field %s, due to %s", f.name, ok.error()));
  }
  return {};
}

Result<void> HeaderCollection(const http::HttpResponse& response, const FieldInfo& f, void* value) {
  if (f.tags.prefix.empty()) {
    return Fail(
        gofmt::Sprintf("unmarshaling response to a header-collection requires the 'prefix' tag for field: %s", f.name));
  }
  const TypeOps* t = f.type;
  // An optional map is made present before filling, so a response with no matching headers still
  // gives an empty map rather than an absent one.
  if (t->kind == ValueKind::kOptional) {
    value = t->emplace(value);
    t = t->elem;
  }
  if (t->kind != ValueKind::kMap || t->elem->kind != ValueKind::kString) {
    return Fail(gofmt::Sprintf("can not set field name: %s of type: %v", f.name, TypeName(*f.type)));
  }
  const std::string prefix = platform::ToLower(f.tags.prefix);
  // Clearing first means entries from an earlier use of the record do not survive; only headers of
  // this response remain.
  t->clear(value);
  std::map<std::string, std::string> logged;
  for (const http::HeaderMap::Entry& e : response.header.Entries()) {
    // Names and prefix are both lower-cased, so matching ignores case and keys come out
    // lower-case: with prefix "X-Meta-", a header "X-META-Color: red" becomes key "color" with
    // value "red". Only the first value of a repeated header is kept.
    const std::string name = platform::ToLower(e.name);
    if (!name.starts_with(prefix) || e.values.empty()) continue;
    const std::string key = name.substr(prefix.size());
    *static_cast<std::string*>(t->insert(value, key)) = e.values.front();
    logged[key] = e.values.front();
  }
  // The copy in logged is only turned into text when debug logging is on.
  log::IfDebug([&] {
    std::string text;
    AppendValueText(text, kTypeOps<std::map<std::string, std::string>>, &logged);
    log::Debug("Marshalled header collection is:", text);
  });
  return {};
}

Result<void> Body(http::HttpResponse& response, const FieldInfo& f, void* value) {
  log::Debug("Unmarshalling from body to field: ", f.name);
  if (response.body.IsNone()) {
    log::Debug("Unmarshalling body skipped due to nil body content for field: ", f.name);
    return {};
  }
  // The binary encoding hands over the body object itself, unread, so the caller can stream it;
  // every other encoding reads the whole body into memory first.
  if (f.tags.encoding == "binary") {
    if (f.type->kind != ValueKind::kBody) {
      return Fail(gofmt::Sprintf("can not set field name: %s of type: %v", f.name, TypeName(*f.type)));
    }
    *static_cast<http::HttpBody*>(value) = response.body;
    return {};
  }
  if (Result<void> ok = response.body.ReadIntoMemory(); !ok) return ok;
  if (f.tags.encoding == "plain-text") {
    return TextToValue(response.body.Bytes(), *f.type, value, f.name);
  }
  // The target is cleared before decoding so nothing from an earlier value mixes with the decoded
  // JSON.
  f.type->clear(value);
  return DecodeJson(response.body.Bytes(), *f.type, value);
}

}  // namespace

Result<void> UnmarshalResponse(http::HttpResponse& response, const RecordType& type, void* record) {
  // Event-stream responses are left entirely untouched, body included, so the stream stays unread
  // for the caller.
  if (platform::ToLower(response.header.Get("Content-Type")) == "text/event-stream") return {};
  for (const FieldInfo& f : type.fields) {
    const std::string_view where = f.tags.present_in;
    void* value = f.mut(record);
    Result<void> ok;
    // Fields without a presentIn tag are skipped and keep their values, while an unknown tag fails
    // the whole call.
    if (where.empty()) {
      log::Debug(f.name, " does not contain presentIn tag. Skipping");
    } else if (where == "header") {
      ok = Header(response, f, value);
    } else if (where == "header-collection") {
      ok = HeaderCollection(response, f, value);
    } else if (where == "body") {
      ok = Body(response, f, value);
    } else {
      ok = Fail(gofmt::Sprintf("can not unmarshal field: %s. It needs to contain valid presentIn tag", f.name));
    }
    if (!ok) return ok;
  }
  return {};
}

}  // namespace senlo::common::marshal
