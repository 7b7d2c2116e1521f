/*
 * Converts print calls, answers and their parts to and from JSON, checks results and product
 * members, and derives request digests and document ids. Domain types without a suitable encoding
 * pass through form structs: Via turns a value into its form to write it and a decoded form back
 * into the value. The same encoding is hashed by DigestBegin and compared by the journal, so a
 * changed member name, order or omission rule also changes digests and breaks the match with
 * stored intents. Decoding mostly checks shape; rules on content sit in Validate, DecodeProduct
 * and the text helpers.
 */
#include "internal/services/network/networkprinting/records.h"

#include <cmath>
#include <map>
#include <utility>

#include "internal/domain/printing/wire.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/jsonx/instant.h"
#include "internal/platform/ossl/secret.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::networkprinting {

namespace pr = ::kalvento::domain::printing;
namespace {

namespace st = domain::stations;
using Charges = std::optional<std::map<std::string, std::string>>;

// A record written through a form of its own: Form::Of gives the form of a
// value and To turns a form read back into the value.
template <class Form>
struct Via {
  // Serves plain and optional members alike; an unset optional is written as null.
  template <class M>
  static void Write(jsonx::Writer& w, const M& v) {
    if constexpr (jsonx::detail::IsOptional<M>::value) {
      if (!v) {
        w.Null();
        return;
      }
      jsonx::Write(w, Form::Of(*v));
    } else {
      jsonx::Write(w, Form::Of(v));
    }
  }
  // A null resets an optional but leaves a plain value as it was, without an error. Anything else
  // is decoded into a separate form first, so input that fails to decode returns before v is
  // touched.
  template <class M>
  static errs::Result<void> Read(jsonx::Decoder& d, M& v) {
    KV_ASSIGN_OR_RETURN(const jsonx::Token t, d.Peek());
    if (t.kind == jsonx::TokenKind::kNull) {
      KV_TRY(d.Next());
      if constexpr (jsonx::detail::IsOptional<M>::value) v.reset();
      return {};
    }
    Form form;
    KV_TRY(jsonx::Read(d, form));
    if constexpr (jsonx::detail::IsOptional<M>::value) {
      KV_ASSIGN_OR_RETURN(v.emplace(), std::move(form).To());
    } else {
      KV_ASSIGN_OR_RETURN(v, std::move(form).To());
    }
    return {};
  }
  // Only an unset optional counts as empty; a plain value never does, even when its fields are at
  // their defaults.
  template <class M>
  static bool Empty(const M& v) {
    if constexpr (jsonx::detail::IsOptional<M>::value) {
      return !v.has_value();
    } else {
      return false;
    }
  }
};

// The station of a request: always written as an empty object, and read as
// nothing (the caller's workstation is set instead). An object with members
// is refused like any unknown member.
struct NoStation {};
struct NoStationCodec {
  static void Write(jsonx::Writer& w, const NoStation&) { w.BeginObject().EndObject(); }
  static errs::Result<void> Read(jsonx::Decoder& d, NoStation&) {
    // The token is peeked before the value is skipped, so that the error can point at where the
    // value began.
    KV_ASSIGN_OR_RETURN(const jsonx::Token t, d.Peek());
    KV_ASSIGN_OR_RETURN(const std::string_view text, d.Skip());
    std::string compact;
    // Whitespace is dropped before the comparison, so "{ }" passes as "{}". Text inside strings is
    // squeezed too, which does not matter: a value holding a string matches neither accepted form.
    for (const char c : text) {
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') compact += c;
    }
    if (compact != "{}" && compact != "null") {
      return errs::Fail(d.InvalidValue(t, "json: unknown field in Station"));
    }
    return {};
  }
  // Never empty, so the station member is present in each encoded request and batch.
  static bool Empty(const NoStation&) { return false; }
};

// Charges: none written as null.
Charges ChargesOf(const std::map<std::string, std::string>& charges) {
  if (charges.empty()) return std::nullopt;
  return charges;
}

// The JSON shape of a print request. The station is a placeholder without content: whatever
// station a request has, its encoding, and with it the digest, stays the same.
struct RequestForm {
  bool existing_label_only = false;
  std::uint8_t shipping_service = 0;
  std::string order{};
  std::uint8_t doc = 0;
  NoStation station{};
  std::string printer{};
  std::int64_t copies = 0;
  std::optional<std::int64_t> item_index{};
  Charges charges{};
  clock::Instant label_produced_at{};
  bool blank = false;

  // The station is not copied; the decoded request gets one later from the actor's workstation.
  static RequestForm Of(const pr::Request& r) {
    return RequestForm{.existing_label_only = r.existing_label_only,
                       .shipping_service = r.shipping_service,
                       .order = r.order,
                       .doc = r.doc.value(),
                       .printer = r.printer,
                       .copies = r.copies,
                       .item_index = r.item_index,
                       .charges = ChargesOf(r.charges),
                       .label_produced_at = r.label_produced_at,
                       .blank = r.blank};
  }
  // Callable only on a form that is being given up, since its strings are moved out. The document
  // number is passed to Type as it stands; no range is checked here.
  errs::Result<pr::Request> To() && {
    return pr::Request{.existing_label_only = existing_label_only,
                       .shipping_service = shipping_service,
                       .order = std::move(order),
                       .doc = domain::doctype::Type(doc),
                       .printer = std::move(printer),
                       .copies = copies,
                       .item_index = item_index,
                       .charges = charges.value_or(std::map<std::string, std::string>{}),
                       .label_produced_at = label_produced_at,
                       .blank = blank};
  }
  // Order and spelling belong to the hashed text. The production time of the label is the one
  // member here that may be left out.
  static const jsonx::FieldTable& JsonFields() {
    static const jsonx::Fields<RequestForm> fields{
        jsonx::Field<&RequestForm::existing_label_only>("ExistingLabelOnly"),
        jsonx::Field<&RequestForm::shipping_service>("ShippingService"),
        jsonx::Field<&RequestForm::order>("Order"),
        jsonx::Field<&RequestForm::doc>("Doc"),
        jsonx::Field<&RequestForm::station, NoStationCodec>("Station"),
        jsonx::Field<&RequestForm::printer>("Printer"),
        jsonx::Field<&RequestForm::copies>("Copies"),
        jsonx::Field<&RequestForm::item_index>("ItemIndex"),
        jsonx::Field<&RequestForm::charges>("Charges"),
        jsonx::Field<&RequestForm::label_produced_at, repository::printing::InstantUnlessZero>(
            "LabelProducedAt", jsonx::kOmitEmpty),
        jsonx::Field<&RequestForm::blank>("Blank"),
    };
    return fields;
  }
};

struct BatchDocumentForm {
  std::uint8_t doc = 0;
  std::int64_t copies = 0;
  static const jsonx::FieldTable& JsonFields() {
    static const jsonx::Fields<BatchDocumentForm> fields{
        jsonx::Field<&BatchDocumentForm::doc>("Doc"),
        jsonx::Field<&BatchDocumentForm::copies>("Copies"),
    };
    return fields;
  }
};

// The JSON shape of a batch request. Both lists are optional so that an empty one can be written
// as null rather than as an empty array.
struct BatchForm {
  std::uint8_t shipping_service = 0;
  std::optional<std::vector<std::string>> orders{};
  std::uint8_t channel = 0;
  std::optional<std::vector<BatchDocumentForm>> documents{};
  NoStation station{};
  std::string run_id{};

  static BatchForm Of(const pr::BatchRequest& b) {
    BatchForm f{.shipping_service = b.shipping_service,
                .channel = static_cast<std::uint8_t>(b.channel),
                .run_id = b.run_id};
    // Lists are set only when they have elements; To reads null and an empty list back as the same
    // empty vector.
    if (!b.orders.empty()) f.orders = b.orders;
    if (!b.documents.empty()) {
      f.documents.emplace();
      for (const pr::BatchDocument& d : b.documents) {
        f.documents->push_back(BatchDocumentForm{.doc = d.doc.value(), .copies = d.copies});
      }
    }
    return f;
  }
  // The channel number is cast without a check, so a number that names no channel is not refused
  // at this point.
  errs::Result<pr::BatchRequest> To() && {
    pr::BatchRequest b{.shipping_service = shipping_service,
                       .orders = orders.value_or(std::vector<std::string>{}),
                       .channel = static_cast<st::Channel>(channel),
                       .run_id = std::move(run_id)};
    for (const BatchDocumentForm& d : documents.value_or(std::vector<BatchDocumentForm>{})) {
      b.documents.push_back(
          pr::BatchDocument{.doc = domain::doctype::Type(d.doc), .copies = d.copies});
    }
    return b;
  }
  static const jsonx::FieldTable& JsonFields() {
    static const jsonx::Fields<BatchForm> fields{
        jsonx::Field<&BatchForm::shipping_service>("ShippingService"),
        jsonx::Field<&BatchForm::orders>("Orders"),
        jsonx::Field<&BatchForm::channel>("Channel"),
        jsonx::Field<&BatchForm::documents>("Documents"),
        jsonx::Field<&BatchForm::station, NoStationCodec>("Station"),
        jsonx::Field<&BatchForm::run_id>("RunID"),
    };
    return fields;
  }
};

// Paper, scale and orientation are stored as their enum numbers. Renumbering one of those enums
// would change the meaning of profiles already stored.
struct ConfigForm {
  std::string device_media{};
  std::string printer{};
  std::uint8_t paper = 0;
  std::uint8_t scale = 0;
  std::uint8_t orientation = 0;

  static ConfigForm Of(const st::PrintConfig& c) {
    return ConfigForm{.device_media = c.device_media,
                      .printer = c.printer,
                      .paper = static_cast<std::uint8_t>(c.paper),
                      .scale = static_cast<std::uint8_t>(c.scale),
                      .orientation = static_cast<std::uint8_t>(c.orientation)};
  }
  // Cannot fail, unlike the To of the other forms: the numbers are cast as they are. For a stored
  // intent, ReadIntentIn puts the profile through AcceptPrintProfile afterwards.
  st::PrintConfig To() const {
    return st::PrintConfig{.device_media = device_media,
                           .printer = printer,
                           .paper = static_cast<st::PaperSize>(paper),
                           .scale = static_cast<st::PrintScale>(scale),
                           .orientation = static_cast<st::PrintOrientation>(orientation)};
  }
  static const jsonx::FieldTable& JsonFields() {
    static const jsonx::Fields<ConfigForm> fields{
        jsonx::Field<&ConfigForm::device_media>("DeviceMedia"),
        jsonx::Field<&ConfigForm::printer>("Printer"),
        jsonx::Field<&ConfigForm::paper>("Paper"),
        jsonx::Field<&ConfigForm::scale>("Scale"),
        jsonx::Field<&ConfigForm::orientation>("Orientation"),
    };
    return fields;
  }
};

// A profile with its per-document settings keyed by the document's number in decimal, since JSON
// keys are text. The map sorts these keys as text, "10" before "2", which gives equal profiles one
// fixed order and so one digest.
struct ProfileForm {
  ConfigForm default_config{};
  std::optional<std::map<std::string, ConfigForm>> documents{};

  static ProfileForm Of(const st::PrintProfile& p) {
    ProfileForm f{.default_config = ConfigForm::Of(p.default_config)};
    if (!p.documents.empty()) {
      f.documents.emplace();
      for (const auto& [doc, config] : p.documents) {
        f.documents->emplace(std::to_string(static_cast<int>(doc)), ConfigForm::Of(config));
      }
    }
    return f;
  }
  errs::Result<st::PrintProfile> To() && {
    st::PrintProfile p{.default_config = default_config.To()};
    for (const auto& [key, config] : documents.value_or(std::map<std::string, ConfigForm>{})) {
      // One to three digits without a leading zero, checked before any is
      // counted, so a long key cannot overflow the number.
      if (key.empty() || key.size() > 3 || (key.size() > 1 && key.front() == '0')) {
        return errs::Fail(kErrInvalidRequest);
      }
      int n = 0;
      for (const char c : key) {
        if (c < '0' || c > '9') return errs::Fail(kErrInvalidRequest);
        // Builds the number digit by digit: "12" gives 1, then 1 * 10 + 2 = 12. With three digits
        // at most, n never exceeds 999.
        n = n * 10 + (c - '0');
      }
      // Three digits can still be too large: "255" is accepted, "256" is refused.
      if (n > 255) return errs::Fail(kErrInvalidRequest);
      p.documents[static_cast<st::Document>(n)] = config.To();
    }
    return p;
  }
  static const jsonx::FieldTable& JsonFields() {
    static const jsonx::Fields<ProfileForm> fields{
        jsonx::Field<&ProfileForm::default_config>("Default"),
        jsonx::Field<&ProfileForm::documents>("Documents"),
    };
    return fields;
  }
};

// The JSON shape of a prepared document. The request goes through RequestForm and so loses its
// station, while plan and document use encodings of their own.
struct PreparedForm {
  pr::Request request{};
  pr::Plan plan{};
  pr::Document document{};
  bool simulated = false;

  static PreparedForm Of(const pr::PreparedDocument& p) {
    // Initialised by position, here and in To: the members have to stay in the order request,
    // plan, document, simulated in both structs.
    return PreparedForm{p.request, p.plan, p.document, p.simulated};
  }
  errs::Result<pr::PreparedDocument> To() && {
    return pr::PreparedDocument{std::move(request), plan, std::move(document), simulated};
  }
  static const jsonx::FieldTable& JsonFields() {
    static const jsonx::Fields<PreparedForm> fields{
        jsonx::Field<&PreparedForm::request, Via<RequestForm>>("Request"),
        jsonx::Field<&PreparedForm::plan>("Plan"),
        jsonx::Field<&PreparedForm::document>("Document"),
        jsonx::Field<&PreparedForm::simulated>("Simulated"),
    };
    return fields;
  }
};

// The product member in compact form, left out when absent.
struct ProductCodec {
  static void Write(jsonx::Writer& w, const jsonx::Raw& v) { jsonx::Write(w, v); }
  static errs::Result<void> Read(jsonx::Decoder& d, jsonx::Raw& v) {
    KV_TRY(d.ReadRaw(v));
    // An explicit null is folded into the empty text, so a call with "product": null encodes, and
    // hashes, like one without the member.
    if (v.text == "null") v.text.clear();
    return {};
  }
  static bool Empty(const jsonx::Raw& v) { return v.empty(); }
};

// Bounds are inclusive. Infinity and NaN are refused, and so are negative numbers.
bool Finite(double v, double max) { return std::isfinite(v) && v >= 0 && v <= max; }

// The ASCII controls, including tab and line break, and DEL. The range U+0080 to U+009F is not
// counted as control here.
bool IsControl(char32_t r) { return r < 0x20 || r == 0x7F; }

}  // namespace

// The codecs from here on only forward to Via, so the form structs can stay local to this source.
void ProfileCodec::Write(jsonx::Writer& w, const domain::stations::PrintProfile& v) {
  Via<ProfileForm>::Write(w, v);
}
errs::Result<void> ProfileCodec::Read(jsonx::Decoder& d, domain::stations::PrintProfile& v) {
  return Via<ProfileForm>::Read(d, v);
}
void PreparedCodec::Write(jsonx::Writer& w, const pr::PreparedDocument& v) {
  Via<PreparedForm>::Write(w, v);
}
// Answer holds its prepared facts as an optional and DocumentRecord holds them plain; hence an
// overload for each.
void PreparedCodec::Write(jsonx::Writer& w, const std::optional<pr::PreparedDocument>& v) {
  Via<PreparedForm>::Write(w, v);
}
// Through Via, a null leaves the plain document unchanged instead of failing.
errs::Result<void> PreparedCodec::Read(jsonx::Decoder& d, pr::PreparedDocument& v) {
  return Via<PreparedForm>::Read(d, v);
}
errs::Result<void> PreparedCodec::Read(jsonx::Decoder& d, std::optional<pr::PreparedDocument>& v) {
  return Via<PreparedForm>::Read(d, v);
}

const jsonx::FieldTable& Actor::JsonFields() {
  static const jsonx::Fields<Actor> fields{
      jsonx::Field<&Actor::tenant>("tenant"),           jsonx::Field<&Actor::device_id>("deviceId"),
      jsonx::Field<&Actor::workstation>("workstation"), jsonx::Field<&Actor::user_id>("userId"),
      jsonx::Field<&Actor::generation>("generation"),
  };
  return fields;
}

const jsonx::FieldTable& PaperMismatch::JsonFields() {
  static const jsonx::Fields<PaperMismatch> fields{
      jsonx::Field<&PaperMismatch::printer>("Printer"),
      jsonx::Field<&PaperMismatch::media>("Media"),
      jsonx::Field<&PaperMismatch::expected_width_mm>("ExpectedWidthMM"),
      jsonx::Field<&PaperMismatch::expected_height_mm>("ExpectedHeightMM"),
      jsonx::Field<&PaperMismatch::actual_width_mm>("ActualWidthMM"),
      jsonx::Field<&PaperMismatch::actual_height_mm>("ActualHeightMM"),
  };
  return fields;
}

const jsonx::FieldTable& MediaSelection::JsonFields() {
  static const jsonx::Fields<MediaSelection> fields{
      jsonx::Field<&MediaSelection::printer>("Printer"),
      jsonx::Field<&MediaSelection::media>("Media"),
  };
  return fields;
}

// The state is always written; the other members are left out when empty, so a plain printed
// result is a single member.
const jsonx::FieldTable& Result::JsonFields() {
  static const jsonx::Fields<Result> fields{
      jsonx::Field<&Result::state, repository::printing::PrintStateCodec>("state"),
      jsonx::Field<&Result::code>("code", jsonx::kOmitEmpty),
      jsonx::Field<&Result::message>("message", jsonx::kOmitEmpty),
      jsonx::Field<&Result::reason>("reason", jsonx::kOmitEmpty),
      jsonx::Field<&Result::paper_mismatch>("paperMismatch", jsonx::kOmitEmpty),
      jsonx::Field<&Result::media_selection>("mediaSelection", jsonx::kOmitEmpty),
  };
  return fields;
}

// This table defines the text that DigestBegin hashes. Action, id and profile have no omission
// option and are written each time, so the profile counts towards the digest even at its defaults.
const jsonx::FieldTable& Call::JsonFields() {
  static const jsonx::Fields<Call> fields{
      jsonx::Field<&Call::reprint_printer>("reprintPrinter", jsonx::kOmitEmpty),
      jsonx::Field<&Call::action>("action"),
      jsonx::Field<&Call::id>("id"),
      jsonx::Field<&Call::index>("index", jsonx::kOmitEmpty),
      jsonx::Field<&Call::kind>("kind", jsonx::kOmitEmpty),
      jsonx::Field<&Call::request, Via<RequestForm>>("request", jsonx::kOmitEmpty),
      jsonx::Field<&Call::batch, Via<BatchForm>>("batch", jsonx::kOmitEmpty),
      jsonx::Field<&Call::reprint_id>("reprintId", jsonx::kOmitEmpty),
      jsonx::Field<&Call::product, ProductCodec>("product", jsonx::kOmitEmpty),
      jsonx::Field<&Call::profile, ProfileCodec>("profile"),
      jsonx::Field<&Call::result>("result", jsonx::kOmitEmpty),
  };
  return fields;
}

// Index and total are written even when 0, so the first document, index 0, is still stated. What
// depends on a record or receipt is left out until it exists.
const jsonx::FieldTable& Answer::JsonFields() {
  static const jsonx::Fields<Answer> fields{
      jsonx::Field<&Answer::id>("id"),
      jsonx::Field<&Answer::actor>("actor"),
      jsonx::Field<&Answer::state, AnswerStateCodec>("state"),
      jsonx::Field<&Answer::index>("index"),
      jsonx::Field<&Answer::total>("total"),
      jsonx::Field<&Answer::plans>("plans", jsonx::kOmitEmpty),
      jsonx::Field<&Answer::document_id>("documentId", jsonx::kOmitEmpty),
      jsonx::Field<&Answer::request_digest>("requestDigest"),
      jsonx::Field<&Answer::document_digest>("documentDigest", jsonx::kOmitEmpty),
      jsonx::Field<&Answer::prepared, PreparedCodec>("prepared", jsonx::kOmitEmpty),
      jsonx::Field<&Answer::receipt>("receipt", jsonx::kOmitEmpty),
      jsonx::Field<&Answer::result>("result", jsonx::kOmitEmpty),
  };
  return fields;
}

// The limit counts bytes, not characters: a two-byte letter such as "ä" uses up two. Empty text
// passes, so callers that need a value test for that themselves.
bool BoundedText(std::string_view text, std::size_t limit) {
  // Validity is settled before the loop, which relies on it: each rune decoded from valid text has
  // a size of at least one, so the text shrinks until it is empty.
  if (text.size() > limit || !utf8::Valid(text)) return false;
  while (!text.empty()) {
    const utf8::Rune r = utf8::DecodeRune(text);
    if (IsControl(r.value)) return false;
    text.remove_prefix(r.size);
  }
  return true;
}

// A SHA-256 in hex: 32 bytes, two digits each. Upper case is refused, which leaves one spelling
// per digest and lets digests be compared as plain strings.
bool ValidDigest(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Checks that the parts of a result suit its state. The outcome gathers in ok and there is one
// error for any violation, so the caller does not learn which rule failed.
errs::Result<void> Result::Validate() const {
  bool ok = BoundedText(code, 128) && BoundedText(reason, 256) && BoundedText(message, 4096);
  const bool failed = state == PrintState::kFailed;
  // A reason, a paper mismatch and a media selection explain a failure, so any of them on another
  // state makes the result invalid.
  ok = ok && (failed || (reason.empty() && !paper_mismatch && !media_selection));
  switch (state) {
    case PrintState::kFailed:
      // The code of a failure is free text within its bound but must be there; "print.failed"
      // passes and an empty code does not.
      ok = ok && !code.empty();
      break;
    case PrintState::kPending:
      // Pending and uncertain each admit exactly one code; a message may go with it.
      ok = ok && code == kCodePending;
      break;
    case PrintState::kUncertain:
      ok = ok && code == kCodeAgentUnreachable;
      break;
    case PrintState::kPrinted:
    case PrintState::kSimulated:
    case PrintState::kDeduplicated:
      // These outcomes need no explanation, so a printed result with any code or message is
      // refused.
      ok = ok && code.empty() && message.empty();
      break;
    case PrintState::kUnset:
      // A result whose state was never set is not a result, which catches a default-constructed
      // one.
      ok = false;
      break;
  }
  // Sizes may lie between 0 and 100,000 mm, both included, and an unknown size given as NaN is
  // refused. The state check above has already limited this part to failures.
  if (paper_mismatch) {
    const PaperMismatch& p = *paper_mismatch;
    ok = ok && BoundedText(p.printer, 1024) && BoundedText(p.media, 1024) &&
         Finite(p.expected_width_mm, 100'000) && Finite(p.expected_height_mm, 100'000) &&
         Finite(p.actual_width_mm, 100'000) && Finite(p.actual_height_mm, 100'000);
  }
  if (media_selection) {
    ok = ok && BoundedText(media_selection->printer, 1024) &&
         BoundedText(media_selection->media, 1024);
  }
  if (!ok) return errs::Fail(kErrInvalidRequest);
  return {};
}

const jsonx::FieldTable& ProductMember::JsonFields() {
  static const jsonx::Fields<ProductMember> fields{
      jsonx::Field<&ProductMember::key>("key"),
      jsonx::Field<&ProductMember::document>("document"),
  };
  return fields;
}

// Gives the product member of a call, or nothing when it is absent, malformed or out of bounds;
// the cause is not told apart.
std::optional<ProductMember> DecodeProduct(const jsonx::Raw& product) {
  ProductMember p;
  jsonx::DecodeOptions strict = jsonx::DecodeOptions::Strict();
  // Names must match exactly, case included, so "Key" is not taken for "key".
  strict.match = jsonx::MemberMatch::kExact;
  // Checked before decoding, so a long text costs no parsing. The largest accepted text has 2047
  // bytes.
  if (product.text.size() >= 2048) return std::nullopt;
  if (!jsonx::Decode(product.text, p, strict)) return std::nullopt;
  if (p.key.empty() || !BoundedText(p.key, 256) || p.document.empty() ||
      !BoundedText(p.document, 128)) {
    return std::nullopt;
  }
  return p;
}

// Same rules as DecodeProduct, with the decoded value thrown away.
bool ValidProduct(const jsonx::Raw& product) { return DecodeProduct(product).has_value(); }

// The digest that ties later calls and records to the begun request. The call is first brought to
// its begin form: with action, index and result levelled, a call for document 1 that repeats the
// begin's other members has the same digest as the begin itself. The station has no influence, as
// its encoding is a constant empty object.
errs::Result<std::string> DigestBegin(const Call& call) {
  Call begin = call;
  begin.action = std::string(kActionBegin);
  begin.index = 0;
  begin.result.reset();
  auto encoded = jsonx::Encode(begin);
  // A call that cannot be encoded or exceeds kMaxCallBytes has no digest, and callers see
  // kErrInvalidRequest.
  if (!encoded || encoded->size() > kMaxCallBytes) {
    if (encoded) ossl::Wipe(*encoded);
    return errs::Fail(kErrInvalidRequest);
  }
  std::string digest = encoding::EncodeHex(ossl::SHA256(*encoded));
  // The encoded call is wiped once hashed, as on the oversize path above; only the digest leaves.
  ossl::Wipe(*encoded);
  return digest;
}

// Computed from id and index alone, so ReceiptKey and ReceiptAnswer reach the same id without
// storing it. The colon keeps the parts apart: without it, id "a1" with index 2 and id "a" with
// index 12 would hash the same text.
std::string DocumentID(std::string_view id, std::int64_t index) {
  const std::string sum = ossl::SHA256(std::string(id) + ":" + std::to_string(index));
  // The first 16 of the hash's 32 raw bytes, cut before encoding, which makes an id of 32 hex
  // digits.
  return encoding::EncodeHex(std::string_view(sum).substr(0, 16));
}

}  // namespace kalvento::networkprinting
