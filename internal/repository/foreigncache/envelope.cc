/*
 * Turns a snapshot into the JSON text that gets stored and turns such text back into a snapshot
 * for the same key and digest. Encoding checks the fetch time and payload before it writes;
 * decoding reads the members into a private struct, then checks trailing text, version, kind,
 * digest, time and payload in that order. Both directions share the version constant, the key text
 * and the time formatter, so changing one of these can make envelopes that are already stored fail
 * to decode.
 */
#include "internal/repository/foreigncache/envelope.h"

#include <cstdint>

#include "internal/platform/clock/clock.h"
#include "internal/platform/jsonx/jsonx.h"
#include "internal/repository/foreigncache/errors.h"

namespace kalvento::repository::foreigncache {
namespace {

constexpr std::int64_t kSchemaVersion = 1;

// The envelope as read back. The time stays text so that its exact bytes can
// be checked against the canonical form.
struct StoredEnvelope {
  // Stays 0 when the member is absent, which can't equal kSchemaVersion, so such an envelope is
  // refused as "schema version 0".
  std::int64_t schema_version = 0;
  std::string kind;
  std::string source_digest;
  std::string fetched_at;
  // Kept as source text, so spacing inside the payload survives decoding. An absent member leaves
  // the text empty, which IsJSON refuses, while a literal null passes.
  jsonx::Raw payload;

  static const jsonx::Fields<StoredEnvelope>& JsonFields() {
    static const jsonx::Fields<StoredEnvelope> fields{
        jsonx::Field<&StoredEnvelope::schema_version>("schemaVersion"),
        jsonx::Field<&StoredEnvelope::kind>("kind"),
        jsonx::Field<&StoredEnvelope::source_digest>("sourceDigest", jsonx::kOmitEmpty),
        jsonx::Field<&StoredEnvelope::fetched_at>("fetchedAt"),
        jsonx::Field<&StoredEnvelope::payload>("payload"),
    };
    return fields;
  }
};

// Exactly one JSON value, white space around it allowed.
bool IsJSON(std::string_view text) {
  jsonx::Reader reader(text);
  return reader.SkipValue().has_value() && reader.Finish().has_value();
}

// Only white space may follow the envelope: a further value, even a valid
// one, means the document was not written by this code.
errs::Result<void> RequireEOF(std::string_view rest) {
  if (jsonx::IsBlank(rest)) return {};
  jsonx::Reader reader(rest);
  // A malformed remainder returns the reader's own error here: " x" is a syntax fault, while " {}"
  // reads cleanly and gets the fixed message below.
  KV_TRY(reader.SkipValue());
  return errs::Fail(errs::New("trailing JSON value"));
}

}  // namespace

errs::Result<std::string> EncodeEnvelope(Key key, std::string_view digest_text,
                                         const Snapshot& snapshot) {
  if (clock::IsZero(snapshot.fetched_at)) {
    return errs::Fail(errs::Errorf("%w: zero fetched time", kErrInvalidSnapshot));
  }
  if (!IsJSON(snapshot.payload)) {
    return errs::Fail(errs::Errorf("%w: payload is not JSON", kErrInvalidSnapshot));
  }
  const std::string fetched_at = clock::FormatRFC3339Nano(snapshot.fetched_at);
  // Proves that the text gives back the same instant before it is stored. RFC 3339 years have four
  // digits, so an instant in year 10000 has no valid form.
  if (auto back = clock::ParseRFC3339(fetched_at); !back || *back != snapshot.fetched_at) {
    return errs::Fail(errs::Errorf("%w: fetched time is outside RFC 3339", kErrInvalidSnapshot));
  }

  jsonx::Writer w;
  w.BeginObject();
  w.Key("schemaVersion").Int(kSchemaVersion);
  w.Key("kind").String(String(key));
  if (!digest_text.empty()) w.Key("sourceDigest").String(digest_text);
  w.Key("fetchedAt").String(fetched_at);
  w.Key("payload").CompactValue(snapshot.payload);
  w.EndObject();
  auto body = std::move(w).Finish();
  if (!body) {
    return errs::Fail(errs::Errorf("%w: encode envelope: %v", kErrInvalidSnapshot, body.error()));
  }
  return std::move(*body);
}

errs::Result<Snapshot> DecodeEnvelope(std::string_view body, Key key,
                                      std::string_view digest_text) {
  StoredEnvelope env;
  // Stops after the first value and yields its end offset, which RequireEOF needs to look at the
  // rest.
  KV_ASSIGN_OR_RETURN(const std::size_t end,
                      jsonx::DecodeFirst(body, env, jsonx::DecodeOptions::Strict()));
  KV_TRY(RequireEOF(body.substr(end)));

  if (env.schema_version != kSchemaVersion) {
    return errs::Fail(errs::Errorf("schema version %d", env.schema_version));
  }
  if (env.kind != String(key)) {
    return errs::Fail(errs::Errorf("kind %q does not match %q", env.kind, String(key)));
  }
  if (env.source_digest != digest_text) {
    return errs::Fail(errs::New("source digest does not match document scope"));
  }
  auto parsed = clock::ParseRFC3339WithOffset(env.fetched_at);
  if (!parsed) return errs::Fail(errs::Errorf("fetched time: %w", parsed.error()));
  // Comparing the text catches what the offset test can't: "+00:00" has offset zero, and
  // ".500000000Z" is the same instant as ".5Z", but neither is what the formatter writes.
  if (clock::IsZero(parsed->instant) || parsed->offset.count() != 0 ||
      clock::FormatRFC3339Nano(parsed->instant) != env.fetched_at) {
    return errs::Fail(errs::New("fetched time is not canonical UTC"));
  }
  if (!IsJSON(env.payload.text)) return errs::Fail(errs::New("payload is not JSON"));
  return Snapshot{.fetched_at = parsed->instant, .payload = std::move(env.payload.text)};
}

}  // namespace kalvento::repository::foreigncache
