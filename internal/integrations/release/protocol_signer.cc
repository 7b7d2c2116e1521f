// The protocol half of the release signer: the canonical payload of a
// weighing protocol release, its signature and its verification.

#include "internal/integrations/release/errors.h"
#include "internal/integrations/release/signer.h"
#include "internal/kernel/crypto/signpayload/signpayload.h"
#include "internal/kernel/tenant/tenant.h"

namespace kalvento::integrations::release {
namespace {

namespace bp = domain::batchproduction;
namespace wg = domain::weighing;

// Only arranges the facts. Bytes() on the result does the encoding and may refuse, for example for
// a mass out of range.
crypto::signpayload::Protocol ProtocolForm(const wg::ReleaseFacts& f) {
  return crypto::signpayload::Protocol{
      .order_number = f.order,
      .measured_mg = f.measured_milligrams,
      .unweighed = f.unweighed,
      .expected_mg = f.expected_milligrams,
      .charge_number = f.batch_number,
      .recorded_at = f.recorded_at,
      .signed_by = f.signed_by,
      .signed_at = f.signed_at,
  };
}

}  // namespace

errs::Result<std::string> Signer::ProtocolPayload(const wg::ReleaseFacts& facts) const {
  if (!facts.drawing) {
    // The plain form has no place for an account, so signing one without a drawing would leave it
    // out of what the MAC covers.
    if (facts.account) return errs::Fail(kErrNothingToSign);
    return ProtocolForm(facts).Bytes();
  }
  if (!domain::signatures::Validate(facts.drawing) || !facts.account) {
    return errs::Fail(kErrNothingToSign);
  }
  const bp::Account& account = *facts.account;
  auto scope = tenant::Parse(account.tenant);
  // The scope is parsed from the account's own tenant: a malformed tenant stops here, and so does
  // an account that is not valid within it, such as one of unknown role.
  if (!scope || !account.ValidFor(*scope)) return errs::Fail(kErrNothingToSign);
  return crypto::signpayload::DrawnProtocol{
      .protocol = ProtocolForm(facts),
      .account = {account.id, account.username, std::string(bp::String(account.role)),
                  std::string(bp::String(account.source)), account.tenant},
      .image = facts.drawing->image,
  }
      .Bytes();
}

errs::Result<wg::Release> Signer::SignProtocol(const wg::ReleaseFacts& facts) const {
  // Signing asks for a canonical drawing, whereas ProtocolPayload, which verification shares, asks
  // only for a valid one.
  if (facts.drawing && !domain::signatures::ValidateCanonical(facts.drawing)) {
    return errs::Fail(kErrNothingToSign);
  }
  KV_ASSIGN_OR_RETURN(const std::string payload, ProtocolPayload(facts));
  wg::Release release{
      .kind = wg::ReleaseKind::kInternalRelease,
      .algorithm = std::string(kAlgorithm),
      .value = Mac(kProtocolTag, payload),
      .signed_by = facts.signed_by,
      .signed_at = facts.signed_at,
  };
  // An internal release keeps payload_version 0, which VerifyProtocol insists on; only a drawn one
  // gets 2 and its own copies of account and drawing.
  if (facts.drawing) {
    release.kind = wg::ReleaseKind::kDrawn;
    release.payload_version = 2;
    release.account = facts.account;
    release.drawing = facts.drawing;
  }
  return release;
}

errs::Result<bool> Signer::VerifyProtocol(const wg::ReleaseFacts& facts,
                                          const wg::Release& release) const {
  const bool drawn = release.kind == wg::ReleaseKind::kDrawn;
  if (!drawn && release.kind != wg::ReleaseKind::kInternalRelease) {
    return errs::Fail(errs::Errorf("%w: %s", kErrWrongKind, wg::String(release.kind)));
  }
  if (drawn) {
    // The payload is built from the facts alone, so a correct MAC says nothing about the copies
    // inside the release. They are compared here, and facts.drawing is tested before it is
    // dereferenced.
    const bool consistent =
        release.Validate().has_value() && facts.account && facts.drawing &&
        release.account == facts.account && release.drawing->image == facts.drawing->image &&
        release.signed_by == facts.signed_by && release.signed_at == facts.signed_at;
    if (!consistent) return false;
  } else if (release.account || release.drawing || release.payload_version != 0 || facts.account ||
             facts.drawing) {
    return false;
  }
  KV_ASSIGN_OR_RETURN(const std::string payload, ProtocolPayload(facts));
  if (Matches(kProtocolTag, payload, release.value)) return true;
  // A drawn release has no second form, and a weighed one has no null to replace.
  if (drawn || !facts.unweighed) return false;
  // An internal release of an unweighed protocol also stands when it was
  // signed over the form that writes the mass as the number 0, not null.
  wg::ReleaseFacts weighed = facts;
  weighed.unweighed = false;
  // Set to 0 whatever the facts hold, so the second form depends on the unweighed flag and not on
  // a leftover mass.
  weighed.measured_milligrams = 0;
  KV_ASSIGN_OR_RETURN(const std::string legacy, ProtocolPayload(weighed));
  return Matches(kProtocolTag, legacy, release.value);
}

}  // namespace kalvento::integrations::release
