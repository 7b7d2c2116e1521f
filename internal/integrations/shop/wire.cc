/*
 * Turns the partner's JSON records into the integration's own orders and back into JSON text.
 * Decoding runs in two stages: the field tables fill plain wire records, with lenient codecs
 * accepting members whose JSON type varies, and OrderFromWire then chooses between alternative
 * members, trims text and derives addresses, lines and shipments. A malformed record is an error
 * of the first stage; the second stage cannot fail and leaves what it cannot read empty or
 * unknown. Lists are decoded record by record, so one bad record does not cost the others.
 */
#include "internal/integrations/shop/wire.h"

#include <utility>

#include "internal/domain/inventory/kind.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/jsonx/reader.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::integrations::shop {

namespace inventory = domain::inventory;
namespace shipping = domain::shipping;

namespace {

using textfold::TrimSpace;

std::string Trimmed(std::string_view s) { return std::string(TrimSpace(s)); }

// The first of the texts whose trimmed form is not empty, trimmed.
std::string FirstText(std::initializer_list<std::string_view> texts) {
  // Earlier texts win: {"  ", " 77 ", "80"} gives "77". The result is an owned copy, so a caller
  // may assign it back to one of the strings it passed in, as LineOf does.
  for (std::string_view t : texts) {
    std::string_view trimmed = TrimSpace(t);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return {};
}

// The lenient kinds, as member codecs over plain members. They read the
// member's raw text; the reader has already checked the whole record's
// syntax, strings included.
struct TextKind {
  // Maps a raw JSON value to text: null becomes "", "A-1" loses its quotes and escapes, and 12 or
  // true stay as written. Objects and arrays keep their raw text as well.
  static std::string Of(std::string_view raw) {
    std::string_view t = TrimSpace(raw);
    if (t.empty() || t == "null") return {};
    if (t.front() == '"') return jsonx::Unquote(t);
    // Any other value is kept as its text, which may hold bytes that are
    // not UTF-8 inside its strings: they read as U+FFFD, as in a string,
    // so the stored form of the order reads back as it was written.
    return utf8::ToValid(t);
  }
  // Written as a string whatever the input type was. A number 12 is held as "12", written with
  // quotes, and read back as the same text.
  static void Write(jsonx::Writer& w, const std::string& v) { w.String(v); }
  static errs::Result<void> Read(jsonx::Decoder& d, std::string& v) {
    KV_ASSIGN_OR_RETURN(const std::string_view raw, d.Skip());
    v = Of(raw);
    return {};
  }
  static bool Empty(const std::string& v) { return v.empty(); }
};

// For address lines, where a structured value would otherwise end up as raw JSON in the address.
struct LineOrObjectKind {
  static void Write(jsonx::Writer& w, const std::string& v) { w.String(v); }
  static errs::Result<void> Read(jsonx::Decoder& d, std::string& v) {
    KV_ASSIGN_OR_RETURN(const std::string_view raw, d.Skip());
    std::string_view t = TrimSpace(raw);
    if (!t.empty() && (t.front() == '[' || t.front() == '{')) {
      // An array or object counts as no text. Clearing, rather than returning early, also removes
      // whatever the field held before.
      v.clear();
    } else {
      v = TextKind::Of(t);
    }
    return {};
  }
  static bool Empty(const std::string& v) { return v.empty(); }
};

// Reads 1, true, "1" and " TRUE " as set. Anything else, such as 0, null, "yes" or an object, is
// false and not an error, so an odd flag does not reject the product.
struct FlagKind {
  static void Write(jsonx::Writer& w, const bool& v) { w.Bool(v); }
  static errs::Result<void> Read(jsonx::Decoder& d, bool& v) {
    KV_ASSIGN_OR_RETURN(const std::string_view raw, d.Skip());
    std::string text(TrimSpace(raw));
    // A quoted value is trimmed a second time after unquoting, because blanks inside the quotes
    // are not touched by the outer trim. The size check leaves a lone quote character alone.
    if (text.size() > 1 && text.front() == '"') text = Trimmed(jsonx::Unquote(text));
    const std::string lowered = textfold::Lower(text);
    v = lowered == "1" || lowered == "true";
    return {};
  }
  static bool Empty(const bool& v) { return !v; }
};

// Any JSON value, kept as its raw text.
struct RawKind {
  static void Write(jsonx::Writer& w, const std::string& v) {
    // An empty field has no JSON text to copy and would leave a hole in the output, so null is
    // written in its place.
    if (v.empty()) {
      w.Null();
    } else {
      w.CompactValue(v);
    }
  }
  static errs::Result<void> Read(jsonx::Decoder& d, std::string& v) {
    KV_ASSIGN_OR_RETURN(const std::string_view raw, d.Skip());
    // Kept without interpretation, so a null is held as the four-letter text and not as an empty
    // string; only an absent member leaves the field empty.
    v = Trimmed(raw);
    return {};
  }
  static bool Empty(const std::string& v) { return v.empty(); }
};

struct DHLShipment {
  std::string shipment_no{};
};
struct DHLExpressShipment {
  std::string shipment_tracking_number{};
};
// Optional members keep two cases apart that ApplyShipments treats differently: a carrier that is
// not mentioned, and one that is mentioned without a number.
struct ShipmentMember {
  std::optional<DHLShipment> dhl{};
  std::optional<DHLExpressShipment> dhl_express{};
};

// Records of this file alone find their tables beside them.
const jsonx::FieldTable& JsonFields(const DHLShipment*) {
  // The table is built on the first call and shared from then on, so returning a reference to it
  // is valid. The unnamed pointer parameter only selects the overload for the record type; this
  // holds for the tables below too.
  static const jsonx::Fields<DHLShipment> f{jsonx::Field<&DHLShipment::shipment_no>("shipmentNo")};
  return f;
}
const jsonx::FieldTable& JsonFields(const DHLExpressShipment*) {
  static const jsonx::Fields<DHLExpressShipment> f{
      jsonx::Field<&DHLExpressShipment::shipment_tracking_number>("shipmentTrackingNumber")};
  return f;
}
const jsonx::FieldTable& JsonFields(const ShipmentMember*) {
  static const jsonx::Fields<ShipmentMember> f{
      jsonx::Field<&ShipmentMember::dhl>("DHL"),
      jsonx::Field<&ShipmentMember::dhl_express>("DHL_EXPRESS"),
  };
  return f;
}

}  // namespace

const jsonx::FieldTable& JsonFields(const WireCustomer*) {
  using C = WireCustomer;
  // Both spellings, addAddress and addAdress, have a field of their own, as do phone and
  // phoneNumber. The choice between them is made in the conversion, so encoding a record does not
  // merge them.
  static const jsonx::Fields<C> f{
      jsonx::Field<&C::first_name>("firstName"),
      jsonx::Field<&C::last_name>("lastName"),
      jsonx::Field<&C::source, TextKind>("_source"),
      jsonx::Field<&C::street>("street"),
      jsonx::Field<&C::add_address, LineOrObjectKind>("addAddress"),
      jsonx::Field<&C::add_adress, LineOrObjectKind>("addAdress"),
      jsonx::Field<&C::postal_code>("postalCode"),
      jsonx::Field<&C::city>("city"),
      jsonx::Field<&C::country>("country"),
      jsonx::Field<&C::phone>("phone"),
      jsonx::Field<&C::phone_number>("phoneNumber"),
      jsonx::Field<&C::email>("email"),
  };
  return f;
}

const jsonx::FieldTable& JsonFields(const WireDeliveryAddress*) {
  using A = WireDeliveryAddress;
  // No lenient codec is named for these members, unlike the customer's address lines, so they
  // follow the rules of their field types.
  static const jsonx::Fields<A> f{
      jsonx::Field<&A::first_name>("firstName"),   jsonx::Field<&A::last_name>("lastName"),
      jsonx::Field<&A::street>("street"),          jsonx::Field<&A::street_add>("streetAdd"),
      jsonx::Field<&A::postal_code>("postalCode"), jsonx::Field<&A::city>("city"),
      jsonx::Field<&A::country>("country"),        jsonx::Field<&A::phone_number>("phoneNumber"),
  };
  return f;
}

const jsonx::FieldTable& JsonFields(const WireOrderProductIdentity*) {
  using I = WireOrderProductIdentity;
  static const jsonx::Fields<I> f{
      jsonx::Field<&I::name>("name"),         jsonx::Field<&I::url, TextKind>("url"),
      jsonx::Field<&I::pzn, TextKind>("pzn"), jsonx::Field<&I::thc, TextKind>("thc"),
      jsonx::Field<&I::cbd, TextKind>("cbd"),
  };
  return f;
}

const jsonx::FieldTable& JsonFields(const WireOrderProduct*) {
  using P = WireOrderProduct;
  // flower and extract are separate members, and which of them is present is itself information:
  // LineOf derives the kind of the item from it.
  static const jsonx::Fields<P> f{
      jsonx::Field<&P::price>("price"),     jsonx::Field<&P::url, TextKind>("url"),
      jsonx::Field<&P::name>("name"),       jsonx::Field<&P::flower>("flower"),
      jsonx::Field<&P::extract>("extract"),
  };
  return f;
}

const jsonx::FieldTable& JsonFields(const WireItem*) {
  using I = WireItem;
  static const jsonx::Fields<I> f{
      jsonx::Field<&I::name>("name"),         jsonx::Field<&I::thc, TextKind>("thc"),
      jsonx::Field<&I::cbd, TextKind>("cbd"), jsonx::Field<&I::slug, TextKind>("slug"),
      jsonx::Field<&I::url, TextKind>("url"), jsonx::Field<&I::pzn, TextKind>("pzn"),
      jsonx::Field<&I::type>("type"),         jsonx::Field<&I::category>("category"),
      jsonx::Field<&I::amount>("amount"),     jsonx::Field<&I::price_per_gram>("pricePerGram"),
      jsonx::Field<&I::price>("price"),       jsonx::Field<&I::product>("product"),
  };
  return f;
}

const jsonx::FieldTable& JsonFields(const WireOrder*) {
  using O = WireOrder;
  // Identifiers and status words go through TextKind, so 4711 and "4711" give the same text. The
  // shipment is held raw, because an unreadable one must leave the shipments unknown instead of
  // failing the whole order. Several members carry the same fact under different names;
  // OrderFromWire ranks them.
  static const jsonx::Fields<O> f{
      jsonx::Field<&O::pharmacy_id>("pharmacyId"),
      jsonx::Field<&O::order_number, TextKind>("orderNumber"),
      jsonx::Field<&O::order_nr, TextKind>("orderNr"),
      jsonx::Field<&O::number, TextKind>("number"),
      jsonx::Field<&O::id, TextKind>("id"),
      jsonx::Field<&O::order_id, TextKind>("orderId"),
      jsonx::Field<&O::doc_id, TextKind>("docId"),
      jsonx::Field<&O::prescription_doc_id, TextKind>("prescriptionDocId"),
      jsonx::Field<&O::billing_id, TextKind>("billingId"),
      jsonx::Field<&O::billing_nr, TextKind>("billingNr"),
      jsonx::Field<&O::storno_id, TextKind>("stornoId"),
      jsonx::Field<&O::storno_nr, TextKind>("stornoNr"),
      jsonx::Field<&O::created_at>("createdAt"),
      jsonx::Field<&O::customer_message, TextKind>("customerMessage"),
      jsonx::Field<&O::internal_notes, TextKind>("internalNotes"),
      jsonx::Field<&O::amount>("amount"),
      jsonx::Field<&O::reservation_status, TextKind>("reservationStatus"),
      jsonx::Field<&O::reservation, TextKind>("reservation"),
      jsonx::Field<&O::status, TextKind>("status"),
      jsonx::Field<&O::payment_status, TextKind>("paymentStatus"),
      jsonx::Field<&O::payment, TextKind>("payment"),
      jsonx::Field<&O::payment_attribute, TextKind>("paymentAttribute"),
      jsonx::Field<&O::prescription_status, TextKind>("prescriptionStatus"),
      jsonx::Field<&O::prescription, TextKind>("prescription"),
      jsonx::Field<&O::delivery_type, TextKind>("deliveryType"),
      jsonx::Field<&O::delivery, TextKind>("delivery"),
      jsonx::Field<&O::shipping_method, TextKind>("shippingMethod"),
      jsonx::Field<&O::shipment_type, TextKind>("shipmentType"),
      jsonx::Field<&O::shipment, RawKind>("shipment"),
      jsonx::Field<&O::carrier, TextKind>("carrier"),
      jsonx::Field<&O::delivery_service, TextKind>("deliveryService"),
      jsonx::Field<&O::versandart, TextKind>("versandart"),
      jsonx::Field<&O::customer>("customer"),
      jsonx::Field<&O::delivery_address>("deliveryAddress"),
      jsonx::Field<&O::items>("items"),
  };
  return f;
}

const jsonx::FieldTable& JsonFields(const WireProduct*) {
  using P = WireProduct;
  // These keys are used for both reading and writing and have to match the record letter for
  // letter, including "availibility" and the snake-case "pharmacy_id" among camel-case names.
  static const jsonx::Fields<P> f{
      jsonx::Field<&P::id, TextKind>("id"),
      jsonx::Field<&P::name>("name"),
      jsonx::Field<&P::genetic>("genetic"),
      jsonx::Field<&P::thc, TextKind>("thc"),
      jsonx::Field<&P::cbd, TextKind>("cbd"),
      jsonx::Field<&P::manufacturer>("manufacturer"),
      jsonx::Field<&P::grower>("grower"),
      jsonx::Field<&P::strain>("strain"),
      jsonx::Field<&P::irradiated, FlagKind>("irradiated"),
      jsonx::Field<&P::category>("category"),
      jsonx::Field<&P::pharmacy_id, TextKind>("pharmacy_id"),
      jsonx::Field<&P::availibility>("availibility"),
      jsonx::Field<&P::price>("price"),
  };
  return f;
}

namespace {

// The shipment rule: absent or unreadable is unknown; a carrier object
// without its number makes the whole answer unknown.
void ApplyShipments(const std::string& raw, Order& order) {
  // Reset first, so that each early return below leaves the order with no shipments and the
  // unknown mark.
  order.shipments.clear();
  order.shipments_known = false;
  if (raw.empty()) return;
  ShipmentMember member;
  if (!jsonx::Decode(raw, member)) return;
  // Collected aside and handed over only at the end. With a good DHL number and a blank
  // DHL_EXPRESS number the function returns in between, and the order does not show the DHL
  // shipment alone as if it were the full answer.
  std::vector<OrderShipment> found;
  if (member.dhl) {
    std::string number = Trimmed(member.dhl->shipment_no);
    if (number.empty()) return;
    found.push_back({std::move(number), std::string(kCarrierDHL)});
  }
  if (member.dhl_express) {
    std::string number = Trimmed(member.dhl_express->shipment_tracking_number);
    if (number.empty()) return;
    found.push_back({std::move(number), std::string(kCarrierDHLExpress)});
  }
  // An object that names neither carrier also gets here, which makes the answer known and empty:
  // there are no shipments.
  order.shipments = std::move(found);
  order.shipments_known = true;
}

// Folds case before comparing, so "pickup" gives "PICKUP" and "Express" gives "DELIVERY". An
// unlisted word comes back unchanged, in its own case, so that nothing is lost.
std::string NormalizeDelivery(const std::string& d) {
  if (d.empty()) return {};
  const std::string upper = textfold::Upper(d);
  if (upper == "PICKUP") return "PICKUP";
  if (upper == "DELIVERY" || upper == "STANDARD" || upper == "EXPRESS") return "DELIVERY";
  return d;
}

// A separate delivery address wins as a whole, even where its members are blank; its gaps are not
// filled from the customer, apart from the name. Without one the address is taken from the
// customer record.
shipping::Address DeliveryAddressOf(const WireOrder& wire, std::string_view fallback_name) {
  shipping::Address a;
  if (wire.delivery_address) {
    const WireDeliveryAddress& d = *wire.delivery_address;
    a.source = shipping::AddressSource::kDelivery;
    // The outer trim removes the joining blank when one half is missing: "" and "Meier" give
    // "Meier". With both missing the result is empty, and the fallback name applies.
    a.name = Trimmed(Trimmed(d.first_name) + " " + Trimmed(d.last_name));
    if (a.name.empty()) a.name = Trimmed(fallback_name);
    a.street = Trimmed(d.street);
    a.street_add = Trimmed(d.street_add);
    a.postal_code = Trimmed(d.postal_code);
    a.city = Trimmed(d.city);
    a.country = Trimmed(d.country);
    a.phone = Trimmed(d.phone_number);
    return a;
  }
  const WireCustomer& c = wire.customer;
  // Only these two words set the source, in any case; another word leaves the address with its
  // default source.
  const std::string source = textfold::Lower(TrimSpace(c.source));
  if (source == "delivery") {
    a.source = shipping::AddressSource::kDelivery;
  } else if (source == "billing") {
    a.source = shipping::AddressSource::kBilling;
  }
  a.street = Trimmed(c.street);
  a.street_add = FirstText({c.add_address, c.add_adress});
  a.postal_code = Trimmed(c.postal_code);
  a.city = Trimmed(c.city);
  a.country = Trimmed(c.country);
  a.phone = FirstText({c.phone, c.phone_number});
  a.email = Trimmed(c.email);
  // Compared before the name is filled in, on purpose: a customer with nothing but a name gives a
  // completely empty address, not one that consists of a name without a place. A recognised source
  // word alone is enough to count as not empty.
  if (a == shipping::Address{}) return a;
  a.name = Trimmed(fallback_name);
  return a;
}

// Taken by value: the gaps of the item are filled from its product in this copy, and its strings
// are then moved into the line. The caller's record stays as it was.
Line LineOf(WireItem item) {
  if (item.product) {
    const WireOrderProduct& p = *item.product;
    // The product's price is a last resort, used only when the item has neither price of its own.
    // Negative values are passed over, so a product price of -1 leaves the line without a price.
    if (!item.price_per_gram.IsSet() && !item.price.IsSet() && p.price.IsSet() &&
        p.price.Value() >= 0) {
      item.price = p.price;
    }
    // Set only when exactly one of flower and extract is present. With both or neither the kind
    // would be a guess, so no identity is used and just the product's own members help.
    const WireOrderProductIdentity* identity = nullptr;
    std::string_view kind_word;
    if (p.flower && !p.extract) {
      identity = &*p.flower;
      kind_word = "flower";
    } else if (p.extract && !p.flower) {
      identity = &*p.extract;
      kind_word = "extract";
    }
    // Names are tried in the order item, product, identity. The second check sees the result of
    // this one, so it takes effect only if the product's name was blank too.
    if (TrimSpace(item.name).empty()) item.name = p.name;
    if (identity != nullptr) {
      if (TrimSpace(item.name).empty()) item.name = identity->name;
      item.slug = FirstText({item.slug, item.url, identity->url, p.url});
      item.pzn = FirstText({item.pzn, identity->pzn});
      item.thc = FirstText({item.thc, identity->thc});
      item.cbd = FirstText({item.cbd, identity->cbd});
      // The word from the product only fills a gap; a type or category given with the item is left
      // to decide the kind.
      if (item.type.empty() && item.category.empty()) item.type = std::string(kind_word);
    } else {
      item.slug = FirstText({item.slug, item.url, p.url});
    }
  }
  Line line;
  line.name = Trimmed(item.name);
  line.thc = std::move(item.thc);
  line.cbd = std::move(item.cbd);
  line.pzn = std::move(item.pzn);
  // Repeated here for items without a product, which skipped the block above. For the others the
  // slug is already settled, and it is tried first.
  line.slug = FirstText({item.slug, item.url});
  line.kind = inventory::KindOf(item.type, item.category, "", line.name);
  line.amount = item.amount;
  // A per-gram price goes before the plain price. By now the plain price may have come from the
  // product.
  line.price_per_gram = item.price_per_gram.IsSet() ? item.price_per_gram : item.price;
  return line;
}

// Fixed-width decimal digits at text[at, at + n), or -1.
int Digits(std::string_view text, std::size_t at, std::size_t n) {
  // The -1 covers both a text that is too short and a character that is not a digit, so callers
  // can read fields before checking the length. For example, position 5 and width 2 in
  // "2024-05-01" give 5.
  if (at + n > text.size()) return -1;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

// Divisible by 4 but not by 100, or divisible by 400: 2024 and 2000 are leap years, 1900 is not.
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month indexes the table directly, so it must already be known to lie in 1 to 12.
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// "YYYY-MM-DD" and, with a time, " hh:mm:ss" and an optional fraction; read
// in UTC. Every field must be in range.
std::optional<clock::Instant> ParseWallTime(std::string_view text, bool with_time) {
  clock::Civil c;
  c.year = Digits(text, 0, 4);
  c.month = Digits(text, 5, 2);
  c.day = Digits(text, 8, 2);
  // The order of the conditions matters: the month is checked before DaysIn uses it as an index,
  // and evaluation stops at the first failure. "2023-02-29" passes the month check and fails on
  // the day, as DaysIn gives 28.
  if (text.size() < 10 || text[4] != '-' || text[7] != '-' || c.year < 0 || c.month < 1 ||
      c.month > 12 || c.day < 1 || c.day > DaysIn(c.year, c.month)) {
    return std::nullopt;
  }
  std::size_t end = 10;
  if (with_time) {
    c.hour = Digits(text, 11, 2);
    c.minute = Digits(text, 14, 2);
    c.second = Digits(text, 17, 2);
    if (text.size() < 19 || text[10] != ' ' || text[13] != ':' || text[16] != ':' || c.hour < 0 ||
        c.hour > 23 || c.minute < 0 || c.minute > 59 || c.second < 0 || c.second > 59) {
      return std::nullopt;
    }
    end = 19;
    if (end < text.size() && (text[end] == '.' || text[end] == ',')) {
      std::size_t i = end + 1;
      // The first digit is worth 100,000,000 nanoseconds and each later one a tenth of that, so
      // ".25" gives 200,000,000 + 50,000,000. After nine digits the scale is 0, and further digits
      // are accepted without effect.
      int scale = 100'000'000;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        c.nanosecond += (text[i] - '0') * scale;
        scale /= 10;
        ++i;
      }
      // A separator has to be followed by at least one digit, so "12:00:00." is refused.
      if (i == end + 1) return std::nullopt;
      end = i;
    }
  }
  // Nothing may follow the parsed part. This also keeps the date-only form from accepting a text
  // whose time was malformed.
  if (end != text.size()) return std::nullopt;
  auto t = clock::FromCivil(c, clock::UTC());
  if (!t) return std::nullopt;
  return *t;
}

}  // namespace

clock::Instant ParseTimestamp(std::string_view text) {
  text = TrimSpace(text);
  // Empty and unreadable texts both give the default instant, so a bad date does not fail the
  // record; a caller cannot tell the two cases apart.
  if (text.empty()) return {};
  // RFC 3339 is tried first because it carries its own offset; the two other forms have none.
  if (auto t = clock::ParseRFC3339(text)) return *t;
  if (auto t = ParseWallTime(text, true)) return *t;
  if (auto t = ParseWallTime(text, false)) return *t;
  return {};
}

Order OrderFromWire(const WireOrder& wire) {
  Order o;
  o.pharmacy_id = wire.pharmacy_id;
  ApplyShipments(wire.shipment, o);
  // From here on several members compete for one field and the first that is not blank wins: a
  // blank orderNumber with an orderNr of "77" gives the number 77.
  o.number = FirstText({wire.order_number, wire.order_nr, wire.number});
  o.id = FirstText({wire.id, wire.order_id});
  o.doc_id = wire.doc_id;
  o.prescription_doc_id = wire.prescription_doc_id;
  o.billing.invoice_id = Trimmed(wire.billing_id);
  o.billing.invoice_number = Trimmed(wire.billing_nr);
  o.billing.cancellation_id = Trimmed(wire.storno_id);
  o.billing.cancellation_number = Trimmed(wire.storno_nr);
  o.customer_message = wire.customer_message;
  o.internal_notes = wire.internal_notes;
  o.created_at = ParseTimestamp(wire.created_at);
  // The reservation's status goes before the general one, which counts only when both reservation
  // members are blank.
  o.status = FirstText({wire.reservation_status, wire.reservation, wire.status});
  o.payment = FirstText({wire.payment_status, wire.payment});
  o.payment_attribute = wire.payment_attribute;
  o.prescription = FirstText({wire.prescription_status, wire.prescription});

  // The raw word is used twice. For "express" the delivery type becomes "DELIVERY", while the
  // shipping method, if the record has none, keeps "express", so the faster service can still be
  // recognised.
  const std::string d = FirstText({wire.delivery_type, wire.delivery});
  o.delivery_type = NormalizeDelivery(d);
  o.carrier.shipping_method = TrimSpace(wire.shipping_method).empty() ? d : wire.shipping_method;
  o.carrier.shipment_type = wire.shipment_type;
  o.carrier.carrier = wire.carrier;
  o.carrier.delivery_service = wire.delivery_service;
  o.carrier.shipping_kind = wire.versandart;
  o.value = wire.amount;

  const WireCustomer& c = wire.customer;
  o.customer.first_name = Trimmed(c.first_name);
  o.customer.last_name = Trimmed(c.last_name);
  o.customer.email = Trimmed(c.email);
  o.customer.phone = FirstText({c.phone, c.phone_number});
  o.customer.street = Trimmed(c.street);
  o.customer.street_add = FirstText({c.add_address, c.add_adress});
  o.customer.postal_code = Trimmed(c.postal_code);
  o.customer.city = Trimmed(c.city);
  o.customer.country = Trimmed(c.country);
  // Needs the first and last name set above, and has to come before the delivery address, which
  // takes this name as its fallback.
  o.customer_name = o.customer.Name();
  o.customer_city = Trimmed(c.city);
  o.delivery = DeliveryAddressOf(wire, o.customer_name);

  o.lines.reserve(wire.items.size());
  for (const WireItem& item : wire.items) o.lines.push_back(LineOf(item));
  return o;
}

errs::Result<WireOrder> DecodeWireOrder(std::string_view json) {
  WireOrder wire;
  // A decoding error is returned to the caller at once, so a partly filled record does not get
  // out.
  KV_TRY(jsonx::Decode(json, wire));
  return wire;
}

errs::Result<WireProduct> DecodeWireProduct(std::string_view json) {
  WireProduct wire;
  KV_TRY(jsonx::Decode(json, wire));
  return wire;
}

// Encodes the wire record, not the converted order, whose conversion has already dropped the
// members that lost out.
errs::Result<std::string> EncodeWireOrder(const WireOrder& wire) { return jsonx::Encode(wire); }

errs::Result<std::string> EncodeWireProduct(const WireProduct& wire) { return jsonx::Encode(wire); }

errs::Result<Order> DecodeOrderRecord(std::string_view json) {
  KV_ASSIGN_OR_RETURN(const WireOrder wire, DecodeWireOrder(json));
  return OrderFromWire(wire);
}

// There are two levels of failure. The outer result fails when the text is not a readable list; an
// inner one fails when a single record cannot be decoded, and it keeps that record's place in the
// list.
errs::Result<std::vector<errs::Result<Order>>> DecodeOrderRecords(std::string_view json) {
  std::vector<std::string_view> records;
  jsonx::Reader reader(json);
  KV_ASSIGN_OR_RETURN(const jsonx::Token open, reader.Next());
  std::vector<errs::Result<Order>> out;
  // A null stands for an empty list, but Finish still has to confirm that nothing follows it.
  if (open.kind == jsonx::TokenKind::kNull) {
    KV_TRY(reader.Finish());
    return out;
  }
  if (open.kind != jsonx::TokenKind::kBeginArray) {
    return errs::Fail(errs::Errorf("shop: a list of order records must be an array, not %s",
                                   jsonx::TypeName(open.kind)));
  }
  for (;;) {
    KV_ASSIGN_OR_RETURN(const jsonx::Token next, reader.Peek());
    if (next.kind == jsonx::TokenKind::kEndArray) break;
    // Steps over the record and keeps only a view into `json`. The views are used before this
    // function returns, so the caller's text needs to live no longer than the call.
    KV_ASSIGN_OR_RETURN(const std::string_view record, reader.SkipValue());
    records.push_back(record);
  }
  KV_TRY(reader.Next());
  KV_TRY(reader.Finish());
  out.reserve(records.size());
  // Runs only after the whole list has been read to its end. A syntax error in the third record
  // therefore fails the call, whereas a well-formed third record with a wrong member type gives an
  // error in the third slot only.
  for (std::string_view record : records) out.push_back(DecodeOrderRecord(record));
  return out;
}

std::optional<inventory::Grams> GramsOf(const Num& n) {
  // An unset number and one that does not convert to grams both give nullopt, so an amount that is
  // present is one that could be converted.
  if (!n.IsSet()) return std::nullopt;
  const inventory::GramsConversion c = inventory::GramsFromFloat(n.Value());
  if (!c.ok) return std::nullopt;
  return c.grams;
}

inventory::PricePerGram PricePerGramOf(const Num& n) {
  // Unlike GramsOf, this has no separate answer for "no price": unset and unconvertible numbers
  // both give the default PricePerGram.
  if (!n.IsSet()) return {};
  const inventory::PriceConversion c = inventory::PricePerGramFromFloat(n.Value());
  return c.ok ? c.price : inventory::PricePerGram{};
}

}  // namespace kalvento::integrations::shop
