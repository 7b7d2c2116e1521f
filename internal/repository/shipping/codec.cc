/*
 * Turns labels and operator rows into JSON text and back. The encoders write members in a fixed
 * order and end in Finished. The decoders first pass the payload through Object, the only step
 * whose error they return, and then read each member through helpers that fall back to a default.
 * What an encoder leaves out is what those helpers yield for a missing member, so omitted fields
 * survive a round trip.
 */
#include "internal/repository/shipping/codec.h"

#include <charconv>
#include <system_error>
#include <utility>

#include "internal/platform/clock/clock.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/jsonx/value.h"
#include "internal/platform/jsonx/writer.h"

namespace kalvento::repository::shipping {
namespace {

using domain::shipping::Carrier;
using domain::shipping::Label;
using domain::shipping::OperatorRow;
using domain::shipping::ServiceLevel;

// Leaving out an empty string loses nothing, because StringMember reads an absent member as empty
// too.
void OptionalString(jsonx::Writer& w, std::string_view name, std::string_view value) {
  if (!value.empty()) w.Key(name).String(value);
}

void OptionalTrue(jsonx::Writer& w, std::string_view name, bool value) {
  if (value) w.Key(name).Bool(true);
}

// Consumes the writer, so it has to be the last step of an encoder.
std::string Finished(jsonx::Writer&& w) {
  // Only strings, booleans and integers are written: nothing can fail.
  auto out = std::move(w).Finish();
  return out ? std::move(*out) : std::string();
}

// Absent, null and mistyped members all come back empty: {"tracking":5} and {"tracking":null} read
// alike.
std::string StringMember(const jsonx::Value& object, std::string_view name) {
  const jsonx::Value* v = object.Find(name);
  return v != nullptr && v->is_string() ? v->text() : std::string();
}

bool BoolMember(const jsonx::Value& object, std::string_view name) {
  const jsonx::Value* v = object.Find(name);
  return v != nullptr && v->is_bool() && v->bool_value();
}

// A missing or mistyped member reaches the parser as empty text, fails there and ends as the zero
// instant, just like a malformed time.
clock::Instant InstantMember(const jsonx::Value& object, std::string_view name) {
  auto parsed = clock::ParseRFC3339(StringMember(object, name));
  return parsed ? *parsed : clock::kZeroInstant;
}

// These words must stay in step with what domain::shipping::String prints for a carrier, or stored
// labels would read back as kUnknown. Matching is exact, including case.
Carrier CarrierWord(std::string_view word) {
  if (word == "dhl") return Carrier::kDHL;
  if (word == "dhl_express") return Carrier::kDHLExpress;
  if (word == "sonstige") return Carrier::kOther;
  return Carrier::kUnknown;
}

// The encoder's "from_order" has no branch of its own; it reaches the last return together with
// unknown and empty words.
ServiceLevel LevelWord(std::string_view word) {
  if (word == "standard") return ServiceLevel::kStandard;
  if (word == "express") return ServiceLevel::kExpress;
  return ServiceLevel::kFromOrder;
}

// Separates text that does not parse from valid JSON of another kind, such as "[]"; what names the
// record in both messages.
errs::Result<jsonx::Value> Object(std::string_view payload, std::string_view what) {
  auto value = jsonx::Parse(payload);
  if (!value) return errs::Fail(errs::Errorf("shipping repository: %s: %w", what, value.error()));
  if (!value->is_object()) {
    return errs::Fail(errs::Errorf("shipping repository: %s is not a JSON object", what));
  }
  return std::move(*value);
}

}  // namespace

// The order is not written into the record, so whoever stores the text must keep it as the
// document id for DecodeLabel.
std::string EncodeLabel(const Label& label) {
  jsonx::Writer w;
  w.BeginObject();
  w.Key("tracking").String(label.tracking);
  w.Key("carrier").String(domain::shipping::String(label.carrier));
  w.Key("level").String(domain::shipping::String(label.level));
  OptionalString(w, "url", label.url);
  // The document is raw bytes, which a JSON string cannot carry in general, hence the base64 step.
  if (!label.pdf.empty()) w.Key("pdf").String(encoding::kStdBase64.Encode(label.pdf));
  OptionalString(w, "filename", label.filename);
  OptionalString(w, "contentType", label.content_type);
  w.Key("createdAt").String(clock::FormatRFC3339Nano(label.created_at));
  OptionalTrue(w, "simulated", label.simulated);
  OptionalTrue(w, "unconfirmed", label.unconfirmed);
  OptionalTrue(w, "receipt", label.receipt);
  w.EndObject();
  return Finished(std::move(w));
}

errs::Result<Label> DecodeLabel(std::string_view order, std::string_view payload) {
  KV_ASSIGN_OR_RETURN(const jsonx::Value object, Object(payload, "label record"));
  Label label;
  label.order = std::string(order);
  label.tracking = StringMember(object, "tracking");
  label.carrier = CarrierWord(StringMember(object, "carrier"));
  label.level = LevelWord(StringMember(object, "level"));
  label.url = StringMember(object, "url");
  // Text that does not decode leaves pdf empty instead of failing the whole label.
  if (auto pdf = encoding::kStdBase64.DecodeLenient(StringMember(object, "pdf"))) {
    label.pdf = std::move(*pdf);
  }
  label.filename = StringMember(object, "filename");
  label.content_type = StringMember(object, "contentType");
  label.created_at = InstantMember(object, "createdAt");
  label.simulated = BoolMember(object, "simulated");
  label.unconfirmed = BoolMember(object, "unconfirmed");
  label.receipt = BoolMember(object, "receipt");
  return label;
}

std::string EncodeOperators(const std::vector<OperatorRow>& rows) {
  jsonx::Writer w;
  w.BeginObject().Key("operators").BeginArray();
  for (const OperatorRow& row : rows) {
    w.BeginObject();
    w.Key("name").String(row.name);
    w.Key("shipments").Int(row.shipments);
    w.Key("lastAt").String(clock::FormatRFC3339Nano(row.last_at));
    w.EndObject();
  }
  w.EndArray().EndObject();
  return Finished(std::move(w));
}

errs::Result<std::vector<OperatorRow>> DecodeOperators(std::string_view payload) {
  KV_ASSIGN_OR_RETURN(const jsonx::Value object, Object(payload, "operator list"));
  std::vector<OperatorRow> rows;
  const jsonx::Value* list = object.Find("operators");
  // A missing or null list means no rows, not an error.
  if (list == nullptr || !list->is_array()) return rows;
  for (const jsonx::Value& item : list->array()) {
    if (!item.is_object()) continue;
    OperatorRow row;
    row.name = StringMember(item, "name");
    // The count must be a whole number that fits 64 bits. For "1.5" from_chars stops at the dot,
    // so end is short of the lexeme's end and the row keeps its default; an overflowing number
    // sets ec with the same result.
    if (const jsonx::Value* n = item.Find("shipments"); n != nullptr && n->is_number()) {
      std::int64_t count = 0;
      const std::string& lexeme = n->text();
      const auto [end, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), count);
      if (ec == std::errc() && end == lexeme.data() + lexeme.size()) row.shipments = count;
    }
    row.last_at = InstantMember(item, "lastAt");
    // An object is kept as a row even when none of its members could be read.
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace kalvento::repository::shipping
