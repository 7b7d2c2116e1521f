/*
 * Maps the partner credentials to JSON, checks them, and remembers for a limited time which of
 * them the probe accepted. Verify runs the probe and stores its answer under a digest of the
 * credentials; Require later looks up the same digest without a probe call. Both validate first,
 * so incomplete credentials get field faults rather than a missing proof. The map of proofs is
 * shared between requests and touched under mu_.
 */
#include "internal/services/setup/partner.h"

#include "internal/domain/settings/sanitize.h"
#include "internal/platform/ossl/secret_json.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/platform/sync/sync.h"
#include "internal/services/setup/helpers.h"

namespace kalvento::setup {

const jsonx::Fields<Interim>& Interim::JsonFields() {
  static const jsonx::Fields<Interim> fields{
      jsonx::Field<&Interim::host>("host"),
      jsonx::Field<&Interim::email>("email"),
      jsonx::Field<&Interim::password, ossl::SecretTextCodec>("password"),
  };
  return fields;
}

const jsonx::Fields<Partner>& Partner::JsonFields() {
  static const jsonx::Fields<Partner> fields{
      jsonx::Field<&Partner::api_key>("apiKey", jsonx::kOmitEmpty),
      jsonx::Field<&Partner::interim>("interim", jsonx::kOmitEmpty),
  };
  return fields;
}

const jsonx::Fields<DiscoveredPharmacy>& DiscoveredPharmacy::JsonFields() {
  using T = DiscoveredPharmacy;
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::name>("name", jsonx::kOmitEmpty),
      jsonx::Field<&T::official_name>("officialName", jsonx::kOmitEmpty),
      jsonx::Field<&T::street>("street", jsonx::kOmitEmpty),
      jsonx::Field<&T::postal_code>("postalCode", jsonx::kOmitEmpty),
      jsonx::Field<&T::city>("city", jsonx::kOmitEmpty),
      jsonx::Field<&T::phone>("phone", jsonx::kOmitEmpty),
      jsonx::Field<&T::email>("email", jsonx::kOmitEmpty),
      jsonx::Field<&T::logo_url>("logoUrl", jsonx::kOmitEmpty),
      jsonx::Field<&T::logo_preview_data_url>("logoPreviewDataUrl", jsonx::kOmitEmpty),
  };
  return fields;
}

// The views borrow from the partner, so the array must not be used after the partner is changed or
// destroyed.
std::array<PartnerMember, 4> PartnerMembers(const Partner& partner) {
  return {{
      {partner.api_key, "partner.apiKey"},
      {partner.interim.host, "partner.interim.host"},
      {partner.interim.email, "partner.interim.email"},
      {partner.interim.password.view(), "partner.interim.password"},
  }};
}

// Required faults come first, in member order, then a possible malformed host. An empty host gets
// just the required fault, since the endpoint check is skipped for it.
void AddPartnerFaults(const Partner& partner, apperr::ValidationError& faults) {
  for (const PartnerMember& member : PartnerMembers(partner)) {
    // Nothing is trimmed, so a member holding a single blank passes this check.
    if (member.value.empty()) faults.Add(internal::FieldCode(member.field), "validation.required");
  }
  // The dashboard login and the partner API key are sent to this host, and
  // the settings accept no other endpoint for them later.
  if (!partner.interim.host.empty() &&
      !domain::settings::AllowedEndpoint(partner.interim.host, /*https_only=*/true)) {
    faults.Add(internal::FieldCode("partner.interim.host"), "validation.malformed");
  }
}

errs::Result<void> Partner::Validate() const {
  apperr::ValidationError faults;
  AddPartnerFaults(*this, faults);
  return internal::Collected(faults);
}

namespace {

// Equal credentials give equal digests: the JSON form is fixed by the
// member table.
errs::Result<std::string> Digest(const Partner& partner) {
  auto text = jsonx::Encode(partner);
  if (!text) return errs::Fail(apperr::Internal(text.error()));
  return ossl::SHA256(*text);
}

}  // namespace

// An empty clock function is replaced by clock::Now, so now_ can be called without a check.
PartnerVerification::PartnerVerification(PartnerProbe probe, clock::NowFunc now)
    : probe_(std::move(probe)), now_(now ? std::move(now) : clock::NowFunc(clock::Now)) {}

errs::Result<DiscoveredPharmacy> PartnerVerification::Verify(const ctx::Context& c,
                                                             const Partner& partner) {
  // Tested before validation: without a probe even incomplete credentials get
  // internal.not_implemented.
  if (!probe_) return errs::Fail(apperr::New("internal.not_implemented"));
  KV_TRY(partner.Validate());
  KV_ASSIGN_OR_RETURN(DiscoveredPharmacy found, probe_(c, partner));
  KV_ASSIGN_OR_RETURN(std::string digest, Digest(partner));
  // The lock is taken after the probe has answered, so a slow platform does not hold up requests
  // that use the map meanwhile.
  sync::MutexLock lock(mu_);
  // Verifying the same credentials again replaces their entry and starts a new hour, counted from
  // the probe's answer. A failed probe returns earlier and leaves an older entry as it was.
  entries_[digest] = Entry{now_() + kPartnerProofLifetime, found};
  return found;
}

errs::Result<DiscoveredPharmacy> PartnerVerification::Require(const Partner& partner) {
  KV_TRY(partner.Validate());
  KV_ASSIGN_OR_RETURN(std::string digest, Digest(partner));
  const clock::Instant now = now_();
  sync::MutexLock lock(mu_);
  auto it = entries_.find(digest);
  // A proof is void at the very instant it expires: one made at 09:00 serves until just before
  // 10:00 and is erased by a lookup at 10:00.
  if (it != entries_.end() && !(it->second.expires > now)) {
    entries_.erase(it);
    it = entries_.end();
  }
  if (it == entries_.end()) return errs::Fail(apperr::New("setup.incomplete"));
  // The pharmacy is copied into the result while the lock is still held, so a later Verify or
  // erase cannot disturb it.
  return it->second.found;
}

}  // namespace kalvento::setup
