/*
 * Buys a DHL label with one post to the dashboard and turns the answer into a Label. CreateLabel
 * checks the request, builds the standard or express body, posts it, and reads the answer with
 * ReadDHLAnswer. The document then comes either from base64 in the answer or from a fetch by
 * address. Failures before the post are plain errors. After it, only a post known to have created
 * nothing is an error, and other unclear outcomes give an unconfirmed label, because a purchase
 * may already exist.
 */
#include "internal/integrations/carrier/dhl.h"

#include <cstdlib>
#include <utility>

#include "internal/integrations/carrier/checks.h"
#include "internal/integrations/carrier/partner.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/format/format.h"
#include "internal/platform/jsonx/value.h"
#include "internal/platform/jsonx/writer.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::integrations::carrier {
namespace {

using domain::shipping::CarrierRequest;
using domain::shipping::Label;

// The base64 length of the largest label document.
constexpr std::size_t kMaxContentChars = 13981016;

// A country of only spaces counts as missing and gives "Germany".
std::string CountryOf(const CarrierRequest& request) {
  const std::string_view country = textfold::TrimSpace(request.recipient.country);
  return country.empty() ? "Germany" : std::string(country);
}

errs::Result<std::string> Finish(jsonx::Writer&& w) { return std::move(w).Finish(); }

// An object member or the null value when absent or not an object.
const jsonx::Value* ObjectMember(const jsonx::Value& object, std::string_view name) {
  const jsonx::Value* v = object.Find(name);
  return v != nullptr && v->is_object() ? v : nullptr;
}

// A text member: absent and null read as empty; another type fails.
errs::Result<std::string> TextMember(const jsonx::Value& object, std::string_view name) {
  const jsonx::Value* v = object.Find(name);
  if (v == nullptr || v->is_null()) return std::string();
  if (!v->is_string()) return errs::Fail(errs::New("carrier: the shop's answer could not be read"));
  return v->text();
}

// A list member: absent and null read as empty; another type fails.
errs::Result<const jsonx::Value::Array*> ListMember(const jsonx::Value& object,
                                                    std::string_view name) {
  // Static, because callers receive a pointer to it. The other result points into the parsed
  // object and is valid only as long as that object lives.
  static const jsonx::Value::Array kNone;
  const jsonx::Value* v = object.Find(name);
  if (v == nullptr || v->is_null()) return &kNone;
  if (!v->is_array()) return errs::Fail(errs::New("carrier: the shop's answer could not be read"));
  return &v->array();
}

}  // namespace

// Works on whole numbers, so no rounding occurs. 1250 gives "1" and "250", trimmed to "1.25"; 5
// gives "0.005"; 70000 loses its whole fraction and gives "70". The padding to three digits is
// what keeps 5 g from reading as 0.5 kg. The weight must not be negative, as the remainder would
// carry its own sign.
std::string Kilograms(std::int64_t grams) {
  std::string out = std::to_string(grams / 1000);
  std::string fraction = format::Sprintf("%03d", grams % 1000);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) out += "." + fraction;
  return out;
}

std::string PickupTime(clock::Instant now, const date::time_zone* location) {
  // The day is taken in the location, not in UTC: 23:30 UTC on 14 December is already the 15th in
  // Central Europe.
  clock::Civil day = clock::ToCivil(now, location);
  day.hour = 15;
  day.minute = 0;
  day.second = 0;
  day.nanosecond = 0;
  // If 15:00 cannot be resolved on that day, now only supplies the offset; the printed time stays
  // 15:00.
  const clock::Instant pickup = clock::FromCivil(day, location).value_or(now);
  // The offset is read at pickup time because it can change during the day. On 29 March 2026
  // Central Europe starts at +01:00 but has +02:00 by 15:00.
  const std::int64_t offset = clock::OffsetAt(pickup, location).count();
  // The sign is printed separately, so hours and minutes are split from the absolute value: -19800
  // seconds gives "-05:30".
  const std::int64_t magnitude = std::llabs(offset);
  return format::Sprintf("%04d-%02d-%02dT%02d:00:00GMT%s%02d:%02d", day.year, day.month, day.day,
                         15, offset < 0 ? "-" : "+", magnitude / 3600, magnitude % 3600 / 60);
}

// The weight goes out in whole grams here, while the express body sends kilograms. Without a
// recipient the receiver member is left out entirely, not sent empty.
errs::Result<std::string> DHLStandardBody(const CarrierRequest& request) {
  jsonx::Writer w;
  w.BeginObject();
  w.Key("orderNr").String(request.order);
  w.Key("weight").Int(request.weight_grams);
  w.Key("noNeighbourDelivery").Bool(false);
  w.Key("namedPersonOnly").Bool(true);
  w.Key("identCheck").Bool(false);
  w.Key("visualCheckOfAge").Bool(false);
  w.Key("additionalInsurance").Int(0);
  w.Key("sendMailToCustomer").Bool(false);
  if (request.has_recipient) {
    const auto& r = request.recipient;
    w.Key("receiver").BeginObject();
    w.Key("name1").String(r.name);
    w.Key("addressStreet").String(r.street);
    w.Key("postalCode").String(r.postal_code);
    w.Key("city").String(r.city);
    w.Key("country").String(CountryOf(request));
    w.Key("phone").String(r.phone);
    w.Key("email").String(r.email);
    w.EndObject();
  }
  w.EndObject();
  return Finish(std::move(w));
}

// Does not look at has_recipient. CreateLabel relies on CheckRequest having refused an express
// request without one.
errs::Result<std::string> DHLExpressBody(const CarrierRequest& request, clock::Instant now,
                                         const date::time_zone* location) {
  // CheckRequest already refuses such weights, so this covers direct calls and keeps Kilograms
  // within its range.
  if (request.weight_grams < 0) {
    return errs::Fail(errs::Errorf("carrier: a parcel cannot weigh %d g", request.weight_grams));
  }
  const auto& r = request.recipient;
  jsonx::Writer w;
  w.BeginObject();
  w.Key("orderNr").String(request.order);
  w.Key("productCode").String("N");
  w.Key("weight").Number(Kilograms(request.weight_grams));
  w.Key("dimensions").BeginObject();
  w.Key("width").Number("15.001").Key("height").Number("40.001").Key("length").Number("15.001");
  w.EndObject();
  w.Key("description").String("Konsumgueter");
  w.Key("testAPI").Bool(false);
  w.Key("incoterm").String("DAP");
  w.Key("plannedShippingDateAndTime").String(PickupTime(now, location));
  w.Key("receiverDetails").BeginObject();
  w.Key("postalAddress").BeginObject();
  w.Key("postalCode").String(r.postal_code);
  w.Key("cityName").String(r.city);
  w.Key("addressLine1").String(r.street);
  w.Key("countryName").String(CountryOf(request));
  w.Key("countryCode").String("DE");
  w.EndObject();
  w.Key("contactInformation").BeginObject();
  w.Key("phone").String(r.phone);
  w.Key("companyName").String(r.name);
  w.Key("fullName").String(r.name);
  w.EndObject();
  w.EndObject();
  w.Key("pickup").BeginObject().Key("closeTime").String("17:00").Key("isRequested").Bool(false);
  w.EndObject();
  w.Key("insurance").BeginObject().Key("amount").Int(0).EndObject();
  for (std::string_view flag : {"identCheck", "noSignature", "visualCheckOfAge",
                                "neighbourDelivery", "sendMailToCustomer", "saturdayDelivery"}) {
    w.Key(flag).Bool(false);
  }
  w.Key("shipmentNotification").BeginArray().EndArray();
  w.EndObject();
  return Finish(std::move(w));
}

// Reads both answer shapes: the document may be the root itself or sit in a "message" object.
// Missing and null members read as empty, while a wrong type makes the whole answer unreadable,
// even in a member that the chosen service does not use. An empty result is thus possible without
// an error.
errs::Result<DHLAnswer> ReadDHLAnswer(std::string_view body, bool express) {
  const errs::Error unreadable = errs::New("carrier: the shop's answer could not be read");
  auto root = jsonx::Parse(body);
  if (!root || !root->is_object()) return errs::Fail(unreadable);
  const jsonx::Value* document = &*root;
  if (const jsonx::Value* message = root->Find("message");
      message != nullptr && !message->is_null()) {
    if (!message->is_object()) return errs::Fail(unreadable);
    // The pointer leads into root, which must stay alive until the texts have been copied into
    // out.
    document = message;
  }
  DHLAnswer out;
  KV_ASSIGN_OR_RETURN(const jsonx::Value::Array* items, ListMember(*document, "items"));
  KV_ASSIGN_OR_RETURN(const jsonx::Value::Array* documents, ListMember(*document, "documents"));
  KV_ASSIGN_OR_RETURN(std::string tracking, TextMember(*document, "shipmentTrackingNumber"));
  for (const jsonx::Value& item : *items) {
    if (!item.is_object()) return errs::Fail(unreadable);
  }
  for (const jsonx::Value& doc : *documents) {
    if (!doc.is_object()) return errs::Fail(unreadable);
  }
  // Express has its tracking number on the document and its label as content in the first entry of
  // documents. Standard takes both tracking and label address from the first item.
  if (express) {
    out.tracking = std::move(tracking);
    if (!documents->empty()) {
      KV_ASSIGN_OR_RETURN(out.content, TextMember(documents->front(), "content"));
    }
    return out;
  }
  if (items->empty()) return out;
  const jsonx::Value& first = items->front();
  KV_ASSIGN_OR_RETURN(out.tracking, TextMember(first, "shipmentNo"));
  // ObjectMember gives null for an absent label and for one of the wrong type. The second lookup
  // separates them: absent or null leaves the address empty, anything else is unreadable.
  if (const jsonx::Value* label = ObjectMember(first, "label")) {
    KV_ASSIGN_OR_RETURN(out.url, TextMember(*label, "url"));
  } else if (const jsonx::Value* v = first.Find("label"); v != nullptr && !v->is_null()) {
    return errs::Fail(unreadable);
  }
  return out;
}

std::string DecodeDocument(std::string_view content) {
  // The limit applies to the text before whitespace is removed, so line breaks count towards it.
  // Checking first also avoids copying an oversized answer.
  if (content.size() > kMaxContentChars) return {};
  std::string compact;
  compact.reserve(content.size());
  for (char c : content) {
    if (c != '\t' && c != '\n' && c != '\r' && c != ' ') compact += c;
  }
  auto decoded = encoding::kStdBase64.DecodeLenient(compact);
  // Content without the closing "=" padding fails the first decoder and gets a second try here.
  if (!decoded) decoded = encoding::kRawStdBase64.DecodeLenient(compact);
  if (!decoded || !domain::shipping::ValidateLabelPDF(*decoded)) return {};
  return std::move(*decoded);
}

errs::Result<std::unique_ptr<DHL>> NewDHL(std::shared_ptr<Endpoint> endpoint,
                                          std::shared_ptr<domain::shipping::LabelFetcher> documents,
                                          clock::NowFunc now, const date::time_zone* location,
                                          std::chrono::nanoseconds fetch_limit) {
  if (!endpoint)
    return errs::Fail(errs::New("carrier: the DHL client needs the shop's write endpoint"));
  if (!documents) return errs::Fail(errs::New("carrier: the DHL client needs the label transport"));
  if (!now) return errs::Fail(errs::New("carrier: the DHL client needs a clock"));
  if (location == nullptr) {
    return errs::Fail(errs::New("carrier: the DHL client needs the pharmacy's time zone"));
  }
  // The constructor is private, so std::make_unique cannot reach it; NewDHL can, as a friend.
  return std::unique_ptr<DHL>(
      new DHL(std::move(endpoint), std::move(documents), std::move(now), location, fetch_limit));
}

// Checks nothing itself and relies on NewDHL. The time zone is kept as a raw pointer and must
// outlive the client.
DHL::DHL(std::shared_ptr<Endpoint> endpoint,
         std::shared_ptr<domain::shipping::LabelFetcher> documents, clock::NowFunc now,
         const date::time_zone* location, std::chrono::nanoseconds fetch_limit)
    : endpoint_(std::move(endpoint)),
      documents_(std::move(documents)),
      now_(std::move(now)),
      location_(location),
      fetch_limit_(fetch_limit) {}

errs::Result<Label> DHL::CreateLabel(const ctx::Context& ctx, const tenant::ID& tenant,
                                     const CarrierRequest& request) {
  KV_ASSIGN_OR_RETURN(const bool express, CheckRequest(ctx, tenant, request));
  // The clock is read once, so the express pickup day and the label's creation time come from the
  // same instant.
  const clock::Instant now = now_();
  // An error while building the body returns here, before anything is posted.
  KV_ASSIGN_OR_RETURN(const std::string body,
                      express ? DHLExpressBody(request, now, location_) : DHLStandardBody(request));
  const Answer answer =
      endpoint_->Post(ctx, tenant, express ? kDHLExpressPath : kDHLStandardPath, body);
  // The request may have reached the dashboard: the label counts as bought,
  // without confirmation.
  const Label unconfirmed{.order = request.order, .created_at = now, .unconfirmed = true};
  if (answer.err) {
    // The flag counts only together with an error. Reporting failure without it could lead a
    // caller to buy a second label for the same order.
    if (answer.nothing_created) {
      return errs::Fail(errs::New("carrier: the shop refused the request; nothing was created"));
    }
    return unconfirmed;
  }
  auto read = ReadDHLAnswer(answer.body, express);
  // The post itself succeeded, so an unreadable answer leaves the purchase open and is not
  // reported as an error.
  if (!read) return unconfirmed;
  Label label{
      .order = request.order, .tracking = read->tracking, .url = read->url, .created_at = now};
  // Content that is present but cannot be decoded leaves the pdf empty and does not fall back to a
  // fetch. The label is still returned with its tracking number, since the purchase does not
  // depend on the document.
  if (!read->content.empty()) {
    label.pdf = DecodeDocument(read->content);
  } else {
    label.pdf = FetchDocument(ctx, documents_.get(), label.url, fetch_limit_);
  }
  return label;
}

}  // namespace kalvento::integrations::carrier
