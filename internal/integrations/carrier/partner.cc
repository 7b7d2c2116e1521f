/*
 * Buys a label with one shipment request and sorts the outcome by a single question: can a
 * shipment exist? CreateLabel classifies the request, builds the body, posts it and reads the
 * answer. Outcomes that rule out a new shipment become errors; those that leave it open become an
 * unconfirmed label, so that a purchase is not lost. The document is fetched last, and its failure
 * does not undo the purchase.
 */
#include "internal/integrations/carrier/partner.h"

#include <utility>

#include "internal/domain/shipping/error.h"
#include "internal/integrations/carrier/checks.h"
#include "internal/platform/jsonx/value.h"
#include "internal/platform/jsonx/writer.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::integrations::carrier {
namespace {

using domain::shipping::Label;

// The statuses taken as proof that no shipment was made. 409 and 422 are left out because
// CreateLabel gives them their own fault codes; a status such as 402 is in neither group and is
// judged by its body.
bool NothingCreatedStatus(int status) {
  return status == 400 || status == 401 || status == 403 || status == 404 || status == 413 ||
         status == 429;
}

// A text member; a member of another type makes the answer unreadable.
errs::Result<std::string> TextOf(const jsonx::Value& object, std::string_view name) {
  const jsonx::Value* v = object.Find(name);
  // Absent and null both read as empty text, so callers cannot tell them apart from "".
  if (v == nullptr || v->is_null()) return std::string();
  if (!v->is_string()) {
    return errs::Fail(errs::Errorf("carrier: the shipment answer's %q is not a text", name));
  }
  return v->text();
}

}  // namespace

// Searches the whole chain, so the mark is found under wrapping errors too. A mark that answers
// false does not count, and an error without a mark means the request may have arrived.
bool NotSent(const errs::Error& err) {
  auto node = errs::FindNode(err, [](const errs::Node& n) {
    const auto* mark = dynamic_cast<const UnsentRefusal*>(&n);
    return mark != nullptr && mark->ShipmentNotSent();
  });
  return node != nullptr;
}

std::string PartnerShipmentBody(bool express, std::int64_t weight_grams) {
  jsonx::Writer w;
  w.BeginObject();
  w.Key("carrier").String(express ? "DHL_EXPRESS" : "DHL");
  w.Key("package").BeginObject();
  w.Key("weightGrams").Int(weight_grams);
  if (express) {
    w.Key("dimensionsCm").BeginObject();
    // Written as number text, so exactly these digits reach the body without a detour through
    // floating point.
    w.Key("length").Number("15.001").Key("width").Number("15.001").Key("height").Number("40.001");
    w.EndObject();
  }
  w.EndObject().EndObject();
  auto out = std::move(w).Finish();
  return out ? std::move(*out) : std::string();
}

// Strict about types, lenient about content: a member of the wrong type fails the whole answer,
// while an unusable address or time is just dropped. The shipment number alone must have a usable
// value.
errs::Result<ShipmentData> ReadShipmentAnswer(std::string_view body) {
  const errs::Error unreadable = errs::New("carrier: the shipment answer could not be read");
  auto root = jsonx::Parse(body);
  if (!root || !root->is_object()) return errs::Fail(unreadable);
  const jsonx::Value* data = root->Find("data");
  if (data == nullptr || !data->is_object()) return errs::Fail(unreadable);
  // These values are not used; they are checked so that an answer of another shape is not taken
  // for a shipment.
  for (std::string_view name : {"orderNumber", "carrier", "trackingUrl", "labelUrlExpiresAt"}) {
    if (!TextOf(*data, name)) return errs::Fail(unreadable);
  }
  if (const jsonx::Value* reused = data->Find("reused");
      reused != nullptr && !reused->is_null() && !reused->is_bool()) {
    return errs::Fail(unreadable);
  }
  auto number = TextOf(*data, "shipmentNumber");
  auto url = TextOf(*data, "labelUrl");
  auto created = TextOf(*data, "createdAt");
  if (!number || !url || !created) return errs::Fail(unreadable);
  ShipmentData out;
  out.tracking = domain::shipping::NormalizeTracking(*number);
  if (out.tracking.empty()) return errs::Fail(unreadable);
  const std::string trimmed(textfold::TrimSpace(*url));
  if (textfold::Lower(trimmed).starts_with("https://")) out.url = trimmed;
  // A time that does not parse leaves created_at zero, which CreateLabel replaces with its own
  // clock.
  if (auto at = clock::ParseRFC3339(textfold::TrimSpace(*created))) out.created_at = *at;
  return out;
}

// Swallows each failure and returns an empty string, because the shipment already exists by the
// time this is called. The limit is set on a context derived from ctx, so cancelling the caller's
// context also ends the fetch.
std::string FetchDocument(const ctx::Context& ctx, domain::shipping::LabelFetcher* documents,
                          std::string_view url, std::chrono::nanoseconds limit) {
  if (documents == nullptr || url.empty()) return {};
  auto [limited, cancel] = ctx::WithTimeout(ctx, limit);
  auto fetched = documents->FetchLabel(limited, url);
  cancel();
  if (!fetched || !domain::shipping::ValidateLabelPDF(*fetched)) return {};
  return std::move(*fetched);
}

PartnerShipments::PartnerShipments(std::shared_ptr<ShipmentEndpoint> endpoint,
                                   std::shared_ptr<domain::shipping::LabelFetcher> documents,
                                   clock::NowFunc now, bool dry_run,
                                   std::chrono::nanoseconds fetch_limit)
    : endpoint_(std::move(endpoint)),
      documents_(std::move(documents)),
      now_(std::move(now)),
      dry_run_(dry_run),
      fetch_limit_(fetch_limit) {}

// The order of the checks matters: refusals that prove nothing was created come first, and the
// body is read only once no status has settled the outcome.
errs::Result<Label> PartnerShipments::CreateLabel(const ctx::Context& ctx, const tenant::ID& tenant,
                                                  const domain::shipping::CarrierRequest& request) {
  KV_ASSIGN_OR_RETURN(const bool express, ClassifyRequest(ctx, tenant, request));
  const std::string body = PartnerShipmentBody(express, request.weight_grams);
  // Comes after classification and body building, so a dry run still reports a bad request, and
  // before the endpoint, so nothing is sent.
  if (dry_run_) {
    return errs::Fail(errs::New("carrier: dry run — the shipment request was built and not sent"));
  }
  // Whatever may have reached the platform is kept as bought, unconfirmed.
  const Label unconfirmed{.order = request.order, .created_at = now_(), .unconfirmed = true};
  auto answer = endpoint_->CreateShipment(ctx, tenant, request.order, body);
  if (!answer) {
    // Only an error that is marked as unsent may fail the purchase; a reset connection, for
    // example, can hide a shipment that was created.
    if (NotSent(answer.error())) return errs::Fail(answer.error());
    return unconfirmed;
  }
  const int status = answer->status;
  if (NothingCreatedStatus(status)) {
    return errs::Fail(errs::New("carrier: the shop refused the request; nothing was created"));
  }
  if (status == 409) {
    return errs::Fail(domain::shipping::Raise(
        "shipping.shipment_conflict", {},
        errs::New("carrier: the order already has an active shipment, or one is being created")));
  }
  if (status == 422) {
    return errs::Fail(domain::shipping::Raise(
        "shipping.carrier_refused", {}, errs::New("carrier: the carrier declined the shipment")));
  }
  // Decided without reading the body: a 503 that carries a shipment number is still unconfirmed.
  if (status >= 500) return unconfirmed;
  // Not limited to 2xx. A 402 with "{}" ends here as unreadable and so unconfirmed.
  auto data = ReadShipmentAnswer(answer->body);
  if (!data) return unconfirmed;
  Label label{.order = request.order,
              .tracking = data->tracking,
              .url = data->url,
              .created_at = clock::IsZero(data->created_at) ? now_() : data->created_at};
  // An empty result is kept as it is: the label still has its tracking number and address.
  label.pdf = FetchDocument(ctx, documents_.get(), label.url, fetch_limit_);
  return label;
}

}  // namespace kalvento::integrations::carrier
