/*
 * Holds the rules for shipping requests and labels as pure functions: which carrier a text means,
 * which level to buy, whether a request may go ahead, and what kind of entry a label is. Validate
 * on a request runs the smaller checks in a fixed order and adds the order number to their faults.
 * The text helpers turn outside input into bounded file names and tracking numbers, working
 * character by character so that a cut never splits one.
 */
#include "internal/domain/shipping/model.h"

#include <utility>

#include "internal/domain/shipping/error.h"
#include "internal/platform/enumtable/enumtable.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::domain::shipping {
namespace {

constexpr std::int64_t kMinWeightGrams = 1;
constexpr std::int64_t kMaxWeightGrams = 70000;
constexpr std::size_t kMaxFilenameStem = 128;

std::string Trimmed(std::string_view text) { return std::string(textfold::TrimSpace(text)); }

bool Blank(std::string_view text) { return textfold::TrimSpace(text).empty(); }

bool FilenameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

constexpr auto kCarriers = enumtable::Of<Carrier>({
    {Carrier::kNotSet, "unbekannt"},
    {Carrier::kDHL, "dhl"},
    {Carrier::kDHLExpress, "dhl_express"},
    {Carrier::kOther, "sonstige"},
    {Carrier::kUnknown, enumtable::kUnnamed},
});

constexpr auto kServiceLevels = enumtable::Of<ServiceLevel>({
    {ServiceLevel::kFromOrder, "from_order"},
    {ServiceLevel::kStandard, "standard"},
    {ServiceLevel::kExpress, "express"},
});

constexpr auto kTriggers = enumtable::Of<Trigger>({
    {Trigger::kNone, "none"},
    {Trigger::kOperator, "operator"},
    {Trigger::kBatchPrint, "batch_print"},
});

}  // namespace

std::string_view String(Carrier c) { return kCarriers.NameOr(c, "unbekannt"); }

bool Purchasable(Carrier c) { return c == Carrier::kDHL || c == Carrier::kDHLExpress; }

// The order of the tests matters: "DHL Express" contains both words and must be caught as express
// first. "standard" counts as DHL only when it is the whole text, so "standard post" gives kOther.
Carrier CarrierOf(std::string_view text) {
  const std::string lower = textfold::Lower(textfold::TrimSpace(text));
  if (lower.empty()) return Carrier::kUnknown;
  if (lower.find("express") != std::string::npos) return Carrier::kDHLExpress;
  if (lower.find("dhl") != std::string::npos || lower == "standard") return Carrier::kDHL;
  return Carrier::kOther;
}

std::string_view String(ServiceLevel l) { return kServiceLevels.NameOr(l, "from_order"); }

std::string_view String(Trigger t) { return kTriggers.NameOr(t, "none"); }

errs::Result<void> Validate(Trigger t) {
  if (t == Trigger::kOperator || t == Trigger::kBatchPrint) return {};
  return errs::Fail(Raise("validation.required"));
}

errs::Result<RecipientResult> RecipientOf(const Address& address) {
  // No recipient is a success here, so callers must look at built and not only at the result.
  if (address.source != AddressSource::kDelivery) return RecipientResult{};
  Error incomplete("shipping.recipient_incomplete");
  // The blank fields are gathered before failing, so one fault names them all, in the order
  // street, postalCode, city.
  if (Blank(address.street)) incomplete.missing.emplace_back("street");
  if (Blank(address.postal_code)) incomplete.missing.emplace_back("postalCode");
  if (Blank(address.city)) incomplete.missing.emplace_back("city");
  if (!incomplete.missing.empty()) return errs::Fail(Raise(std::move(incomplete)));
  RecipientResult out{.recipient = {}, .built = true};
  Recipient& r = out.recipient;
  r.name = Trimmed(address.name);
  r.street = Trimmed(address.street);
  if (!Blank(address.street_add)) r.street += " " + Trimmed(address.street_add);
  r.postal_code = Trimmed(address.postal_code);
  r.city = Trimmed(address.city);
  r.country = Trimmed(address.country);
  r.phone = Trimmed(address.phone);
  r.email = Trimmed(address.email);
  return out;
}

errs::Result<ServiceLevel> ResolveServiceLevel(ServiceLevel requested, Carrier carrier) {
  // An explicit level is taken without looking at the carrier. The carrier matters only when the
  // level has to come from the order.
  if (requested == ServiceLevel::kStandard || requested == ServiceLevel::kExpress) {
    return requested;
  }
  if (carrier == Carrier::kDHL) return ServiceLevel::kStandard;
  if (carrier == Carrier::kDHLExpress) return ServiceLevel::kExpress;
  Error e("shipping.carrier_unknown");
  e.carrier = carrier;
  return errs::Fail(Raise(std::move(e)));
}

errs::Result<void> Validate(const Request& request) {
  // Comes first because the later faults carry the order, which must exist by then.
  if (request.order.IsZero()) return errs::Fail(Raise("validation.malformed"));
  const std::string& order = request.order.String();
  if (!Validate(request.trigger)) return errs::Fail(Raise("validation.required", order));
  if (!request.address_authoritative) {
    return errs::Fail(Raise("resource.precondition_failed", order));
  }
  if (request.weight_grams < kMinWeightGrams || request.weight_grams > kMaxWeightGrams) {
    return errs::Fail(Raise("validation.out_of_range", order));
  }
  // The fault is built anew because the one from ResolveServiceLevel does not know the order.
  if (!ResolveServiceLevel(request.level, request.carrier)) {
    Error e("shipping.carrier_unknown");
    e.order = order;
    e.carrier = request.carrier;
    return errs::Fail(Raise(std::move(e)));
  }
  if (auto recipient = RecipientOf(request.address); !recipient) {
    // FindError yields a shared const fault, so the order is added to a copy that keeps the
    // missing fields.
    Error e = *FindError(recipient.error());
    e.order = order;
    return errs::Fail(Raise(std::move(e)));
  }
  return {};
}

bool HasLabel(const Label& l) { return !l.pdf.empty() || !l.url.empty(); }

bool HasPayload(const Label& l) {
  return HasLabel(l) || !l.filename.empty() || !l.content_type.empty();
}

bool IsMarker(const Label& l) { return !HasPayload(l) && !l.tracking.empty(); }

// A marker also counts as a receipt, since its tracking number is enough to name a bought label.
bool IsReceipt(const Label& l) { return l.receipt || !l.tracking.empty() || HasLabel(l); }

// Tracking, carrier, level and the flags survive. An existing creation time is kept, so now only
// fills a gap.
Label Marker(const Label& l, clock::Instant now) {
  Label m = l;
  m.url.clear();
  m.pdf.clear();
  m.filename.clear();
  m.content_type.clear();
  if (clock::IsZero(m.created_at)) m.created_at = now;
  return m;
}

std::string SafeFilename(std::string_view text) {
  std::string stem;
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Rune r = utf8::DecodeRune(text.substr(i));
    // A character of several bytes becomes a single underscore: "Bö 1" gives "B__1", one for the ö
    // and one for the blank.
    stem += (r.size == 1 && FilenameByte(text[i])) ? text[i] : '_';
    i += r.size;
  }
  // Only ASCII is left by now, so cutting at a byte cannot split a character.
  if (stem.size() > kMaxFilenameStem) stem.resize(kMaxFilenameStem);
  return stem;
}

std::string LabelFilename(std::string_view order) {
  std::string stem = SafeFilename(order);
  if (stem.empty()) stem = "label";
  // The suffix is added after the cut, so the full name can reach 136 bytes: 128 for the stem and
  // 8 for "-dhl.pdf".
  return stem + "-dhl.pdf";
}

std::string NormalizeTracking(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Rune r = utf8::DecodeRune(text.substr(i));
    // Line breaks and other control characters become blanks too, so the result stays on one line.
    if (!r.valid || r.value == utf8::kRuneError || !utf8::IsPrint(r.value)) {
      out += ' ';
    } else {
      out.append(text.substr(i, r.size));
    }
    i += r.size;
  }
  std::string trimmed = Trimmed(out);
  if (trimmed.size() <= kMaxTrackingBytes) return trimmed;
  std::size_t cut = 0;
  // Moves forward by whole characters while they fit. With 127 ASCII bytes followed by a two-byte
  // character, 127 + 2 exceeds 128 and the cut stays at 127.
  while (cut < trimmed.size()) {
    const std::size_t size = utf8::DecodeRune(std::string_view(trimmed).substr(cut)).size;
    if (cut + size > kMaxTrackingBytes) break;
    cut += size;
  }
  // The cut may fall right after an inner blank, which would then be at the end.
  return Trimmed(std::string_view(trimmed).substr(0, cut));
}

// Looks only at the size and the first five bytes. The rest of the document is not parsed, and an
// empty one fails the prefix check.
errs::Result<void> ValidateLabelPDF(std::string_view bytes) {
  if (bytes.size() > kMaxLabelPDFBytes) {
    return errs::Fail(errs::New("shipping: the label document is larger than 10 MiB"));
  }
  if (!bytes.starts_with("%PDF-")) {
    return errs::Fail(errs::New("shipping: the label document is not a PDF"));
  }
  return {};
}

bool NeedsAttention(const Outcome& o) { return o.recoverable || o.unconfirmed; }

}  // namespace kalvento::domain::shipping
