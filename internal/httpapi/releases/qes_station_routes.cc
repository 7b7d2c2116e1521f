// The card station routes. They keep no state of their own: the station
// serialises its card operations, and the record of issued payloads is
// shared with the prepare routes that fill it.

#include <algorithm>
#include <optional>
#include <utility>

#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/chain/session.h"
#include "internal/httpapi/releases/release_authority.h"
#include "internal/httpapi/response/json.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/logx/logger.h"
#include "internal/platform/ossl/sha256.h"

namespace kalvento::httpapi::releases {

using domain::qes::CardStation;
using domain::qes::StationCard;
using domain::qes::StationDescriptor;
using domain::qes::StationSignature;
namespace {

struct QesStationView {
  bool ok = false;
  bool ready = false;
  bool simulated = false;
  bool dry_run = false;
  std::string code{};
  std::string cert_subject{};
  std::string cert_serial{};
  std::vector<std::string> cert_chain{};
  std::string value{};
  std::string alg{};
  static const jsonx::Fields<QesStationView>& JsonFields() {
    using T = QesStationView;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::ok>("ok"),
        jsonx::Field<&T::ready>("ready"),
        jsonx::Field<&T::simulated>("simulated"),
        jsonx::Field<&T::dry_run>("dryRun"),
        jsonx::Field<&T::code>("code", jsonx::kOmitEmpty),
        jsonx::Field<&T::cert_subject>("certSubject", jsonx::kOmitEmpty),
        jsonx::Field<&T::cert_serial>("certSerial", jsonx::kOmitEmpty),
        jsonx::Field<&T::cert_chain>("certChain", jsonx::kOmitEmpty),
        jsonx::Field<&T::value>("value", jsonx::kOmitEmpty),
        jsonx::Field<&T::alg>("alg", jsonx::kOmitEmpty),
    };
    return fields;
  }
};

struct QesSignRequest {
  std::string payload{};
  static const jsonx::Fields<QesSignRequest>& JsonFields() {
    using T = QesSignRequest;
    static const jsonx::Fields<T> fields{jsonx::Field<&T::payload>("payload")};
    return fields;
  }
};

QesStationView NotConfigured() {
  return QesStationView{.ok = false,
                        .ready = false,
                        .simulated = false,
                        .dry_run = true,
                        .code = "signature.station_not_configured"};
}

QesStationView Ready(const StationDescriptor& d) {
  return QesStationView{.ok = true, .ready = true, .simulated = d.simulated, .dry_run = d.dry_run};
}

// The failure record: the station's fault code, and never the error's text.
QesStationView Fault(const StationDescriptor& d, const errs::Error& err) {
  const std::optional<apperr::Error> fault = apperr::From(err);
  return QesStationView{
      .ok = false,
      .ready = false,
      .simulated = d.simulated,
      .dry_run = d.dry_run,
      .code = fault ? std::string(fault->code().String()) : "signature.agent_unreachable"};
}

// The decoded payload, or the field fault that refuses it.
errs::Result<std::string> StationPayloadOf(std::string_view text) {
  apperr::ValidationError faults = apperr::NewValidation();
  if (text.empty()) {
    faults.Add(*apperr::FieldByName("payload"), "validation.required");
    return errs::Fail(*faults.Err());
  }
  errs::Result<std::string> bytes = encoding::kStdBase64.DecodeLenient(text);
  if (!bytes || bytes->empty()) {
    faults.Add(*apperr::FieldByName("payload"), "validation.malformed");
    return errs::Fail(*faults.Err());
  }
  return bytes;
}

// The pharmacy of a pharmacist's or an administrator's pharmacy session;
// nothing for every other caller.
std::optional<tenant::ID> SigningPharmacy(const httpx::Request& r) {
  const std::optional<kalvento::auth::Session> session = chain::SessionFrom(r.context);
  if (!session || session->scope != authz::Scope::kTenant) return std::nullopt;
  if (session->role != authz::Role::kAdmin && session->role != authz::Role::kPharmacist) {
    return std::nullopt;
  }
  if (session->tenant.IsPlatform() || !session->tenant.Validate()) return std::nullopt;
  return session->tenant;
}

void HandleStatus(const QesStationDeps& deps, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!deps.station) return response::JSON(w, 200, NotConfigured());
  const StationDescriptor d = deps.station->Descriptor();
  if (errs::Result<void> probed = deps.station->Probe(r.context); !probed) {
    logx::Default().Warn("httpapi: the card station could not be probed", "error",
                         probed.error().Message());
    return response::JSON(w, 200, Fault(d, probed.error()));
  }
  response::JSON(w, 200, Ready(d));
}

void HandleIdentify(const QesStationDeps& deps, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!deps.station) return response::JSON(w, 200, NotConfigured());
  const StationDescriptor d = deps.station->Descriptor();
  errs::Result<StationCard> card = deps.station->Identify(r.context);
  if (!card) {
    logx::Default().Warn("httpapi: the card could not be identified", "error",
                         card.error().Message());
    return response::JSON(w, 200, Fault(d, card.error()));
  }
  QesStationView v = Ready(d);
  v.cert_subject = card->subject;
  v.cert_serial = card->serial;
  v.cert_chain = card->chain;
  response::JSON(w, 200, v);
}

void HandleSign(const QesStationDeps& deps, httpx::ResponseWriter& w, httpx::Request& r) {
  // Checked before the body is read: who may not sign learns nothing more.
  const std::optional<tenant::ID> pharmacy = SigningPharmacy(r);
  if (!pharmacy) return response::Error(w, apperr::New("authz.forbidden"));
  QesSignRequest in;
  if (!response::DecodeJSON(w, r, in)) return;
  errs::Result<std::string> payload = StationPayloadOf(in.payload);
  if (!payload) return response::Error(w, payload.error());
  // The card signs only what this pharmacy's own release prepared.
  if (!deps.issued || !deps.issued->Issued(*pharmacy, *payload)) {
    return response::Error(w, apperr::New("authz.forbidden"));
  }
  if (!deps.station) return response::JSON(w, 200, NotConfigured());
  const StationDescriptor d = deps.station->Descriptor();
  errs::Result<StationSignature> signature = deps.station->Sign(r.context, *payload);
  if (!signature) {
    logx::Default().Warn("httpapi: the card refused to sign", "error", signature.error().Message());
    return response::JSON(w, 200, Fault(d, signature.error()));
  }
  QesStationView v = Ready(d);
  v.value = signature->value;
  v.alg = signature->algorithm;
  response::JSON(w, 200, v);
}

}  // namespace

QESIssuedPayloads::QESIssuedPayloads(std::chrono::nanoseconds ttl, clock::NowFunc now)
    : ttl_(ttl), now_(std::move(now)) {}

clock::Instant QESIssuedPayloads::Now() const { return now_ ? now_() : clock::Now(); }

void QESIssuedPayloads::Prune(std::vector<Entry>& entries, clock::Instant now) {
  const auto live =
      std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.expires > now; });
  entries.erase(entries.begin(), live);
}

void QESIssuedPayloads::Record(const tenant::ID& t, std::string_view payload) {
  const clock::Instant now = Now();
  Entry entry{ossl::SHA256(payload), now + ttl_};
  sync::MutexLock lock(mu_);
  std::vector<Entry>& entries = issued_[t.String()];
  Prune(entries, now);
  if (entries.size() >= kPerTenant) entries.erase(entries.begin());
  entries.push_back(std::move(entry));
}

bool QESIssuedPayloads::Issued(const tenant::ID& t, std::string_view payload) const {
  const clock::Instant now = Now();
  const std::string digest = ossl::SHA256(payload);
  sync::MutexLock lock(mu_);
  const auto it = issued_.find(t.String());
  if (it == issued_.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const Entry& e) { return e.expires > now && e.digest == digest; });
}

void RegisterQESStation(chain::APIMux& mux, const QesStationDeps& deps) {
  mux.Handle("GET /api/v1/qes-station",
             [deps](httpx::ResponseWriter& w, httpx::Request& r) { HandleStatus(deps, w, r); });
  mux.Handle("GET /api/v1/qes-station/identify",
             [deps](httpx::ResponseWriter& w, httpx::Request& r) { HandleIdentify(deps, w, r); });
  mux.Handle("POST /api/v1/qes-station/sign",
             [deps](httpx::ResponseWriter& w, httpx::Request& r) { HandleSign(deps, w, r); });
}

}  // namespace kalvento::httpapi::releases
