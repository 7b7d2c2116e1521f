/*
 * Turns instants into JSON strings and back. Writing goes through one switch over the four text
 * forms, with nanoseconds as the form for members without a codec, while a single decoder method
 * reads whatever form was written. A value that cannot be read becomes an error with its offset
 * and member path.
 */
#include "internal/platform/jsonx/instant.h"

#include <string>

#include "internal/platform/format/format.h"

namespace kalvento::jsonx {
namespace detail {

void WriteInstantAs(Writer& writer, const clock::Instant& t, InstantForm form) {
  std::string text;
  switch (form) {
    case InstantForm::kNano:
      text = clock::FormatRFC3339Nano(t);
      break;
    case InstantForm::kSeconds:
      text = clock::FormatRFC3339(t);
      break;
    case InstantForm::kMicros:
      text = clock::FormatMicros(t);
      break;
    case InstantForm::kMillis:
      text = clock::FormatMillis(t);
      break;
  }
  writer.String(text);
}

void WriteInstant(Writer& writer, const clock::Instant& t) {
  WriteInstantAs(writer, t, InstantForm::kNano);
}

}  // namespace detail

errs::Result<void> Decoder::ReadInstant(clock::Instant& out) {
  KV_ASSIGN_OR_RETURN(const Token t, reader_.Next());
  if (t.kind == TokenKind::kNull) return {};
  if (t.kind != TokenKind::kString) {
    return errs::Fail(InvalidValue(t, "json: an instant must be a JSON string"));
  }
  const std::string text = reader_.String(t);
  auto parsed = clock::ParseRFC3339(text);
  if (!parsed) {
    return errs::Fail(
        InvalidValue(t, "json: " + format::Quote(text) +
                            " is not an RFC 3339 instant: " + parsed.error().Message()));
  }
  // Assigned only once parsing has succeeded, so a failed read leaves the caller's instant as it
  // was.
  out = *parsed;
  return {};
}

}  // namespace kalvento::jsonx
