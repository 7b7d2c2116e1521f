/*
 * Converts an instant with its UTC offset to and from JSON by two routes: member functions that
 * handle a whole JSON text, and hooks that work on a Writer or Decoder. Both readers send string
 * contents through FromText, which keeps the offset, while both writers format the instant alone.
 */
#include "internal/platform/jsonx/offset_instant.h"

#include "internal/platform/jsonx/reader.h"
#include "internal/platform/jsonx/value.h"
#include "internal/platform/jsonx/writer.h"

namespace kalvento::jsonx {
namespace {

errs::Result<OffsetInstant> FromText(std::string_view text) {
  KV_ASSIGN_OR_RETURN(const clock::ParsedTime parsed, clock::ParseRFC3339WithOffset(text));
  return OffsetInstant(parsed.instant, parsed.offset);
}

}  // namespace

std::string OffsetInstant::MarshalJSON() const {
  std::string out;
  jsonx::AppendString(out, clock::FormatRFC3339Nano(time_), jsonx::StringMode::kPlain);
  return out;
}

errs::Result<void> OffsetInstant::UnmarshalJSON(std::string_view data) {
  KV_ASSIGN_OR_RETURN(const jsonx::Value value, jsonx::Parse(data));
  // Null overwrites the old instant and offset, unlike plain strings and numbers in the mapping,
  // which keep their value.
  if (value.is_null()) {
    *this = OffsetInstant();
    return {};
  }
  if (!value.is_string()) {
    return errs::Fail(errs::Errorf("response: instant must be a JSON string, not %s", data));
  }
  KV_ASSIGN_OR_RETURN(*this, FromText(value.text()));
  return {};
}

void JsonWrite(jsonx::Writer& w, const OffsetInstant& t) {
  w.String(clock::FormatRFC3339Nano(t.Time()));
}

errs::Result<void> JsonRead(jsonx::Decoder& d, OffsetInstant& t) {
  KV_ASSIGN_OR_RETURN(const jsonx::Token token, d.Next());
  if (token.kind == jsonx::TokenKind::kNull) {
    t = OffsetInstant();
    return {};
  }
  if (token.kind != jsonx::TokenKind::kString) {
    return errs::Fail(d.InvalidValue(token, "response: instant must be a JSON string"));
  }
  // Parsed into a separate result first, so a refused text leaves t as it was.
  errs::Result<OffsetInstant> parsed = FromText(d.String(token));
  if (!parsed) return errs::Fail(d.InvalidValue(token, parsed.error().Message()));
  t = *parsed;
  return {};
}

}  // namespace kalvento::jsonx
