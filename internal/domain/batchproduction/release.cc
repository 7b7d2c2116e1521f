#include "internal/domain/batchproduction/release.h"

#include <string>

#include "internal/domain/batchproduction/error.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::domain::batchproduction {
namespace {

constexpr std::string_view kHMAC = "HMAC-SHA256";
constexpr std::string_view kDefaultQESAlgorithm = "RSA-SHA256";

std::string Trim(std::string_view s) { return std::string(textfold::TrimSpace(s)); }

// The checks every release makes before it signs, in order.
errs::Result<void> ReleaseCheck(const tenant::ID& tenant, const Batch* batch,
                                const ReleaseRequest& request) {
  if (batch == nullptr || batch->nr.IsZero()) return errs::Fail(CodeError("batch.not_found"));
  if (auto valid = tenant.Validate(); !valid) {
    return errs::Fail(
        NewError(Fault{.code = "tenant.unknown", .nr = batch->nr, .cause = valid.error()}));
  }
  if (Trim(request.pharmacist).empty()) {
    return errs::Fail(CodeError("batch.pharmacist_required", batch->nr));
  }
  if (batch->signature) return errs::Fail(CodeError("batch.already_released", batch->nr));
  if (batch->status == Status::kReleased) {
    return errs::Fail(CodeError("batch.release_integrity_invalid", batch->nr));
  }
  if (request.account && !request.account->ValidFor(tenant)) {
    return errs::Fail(CodeError("batch.release_account_invalid", batch->nr));
  }
  return {};
}

void Apply(Batch* batch, Signature signature) {
  batch->updated_at = signature.signed_at;
  batch->signature = std::move(signature);
  batch->status = Status::kReleased;
}

// Takes a qualified signer's answer into the signature.
void TakeQES(Signature& s, const QESResult& result) {
  s.value = result.value;
  s.algorithm = result.algorithm.empty() ? std::string(kDefaultQESAlgorithm) : result.algorithm;
  s.container = result.container;
  s.certificate = result.certificate;
}

Integrity Invalid(Integrity in, std::string_view reason) {
  in.status = IntegrityStatus::kInvalid;
  in.reason = std::string(reason);
  return in;
}

// Whether the signature's own fields fit its kind.
bool WellFormed(const Batch& b, const Signature& s) {
  if (b.status != Status::kReleased) return false;
  if (s.kind != SignatureKind::kInternalRelease && s.kind != SignatureKind::kQESHBA &&
      s.kind != SignatureKind::kDrawn) {
    return false;
  }
  if (s.kind == SignatureKind::kDrawn &&
      (s.algorithm != kHMAC || s.container != SignatureContainer::kNone || s.certificate)) {
    return false;
  }
  if (Trim(s.signed_by).empty() || clock::IsZero(s.signed_at) || s.value.empty()) return false;
  return s.payload_version == (s.kind == SignatureKind::kDrawn ? 3 : 2);
}

}  // namespace

Releaser::Releaser(std::unique_ptr<const Clock> clock,
                   std::shared_ptr<const InternalSigner> internal,
                   std::shared_ptr<const QESSigner> qes, const QESIdentifier* identifier)
    : clock_(std::move(clock)),
      internal_(std::move(internal)),
      qes_(std::move(qes)),
      identifier_(qes_ != nullptr ? identifier : nullptr) {
  if (!clock_) throw errs::Panic("defektur: NewReleaser requires an injected clock");
}

std::unique_ptr<const Releaser> NewReleaser(std::unique_ptr<const Clock> clock,
                                            std::shared_ptr<const InternalSigner> internal,
                                            std::shared_ptr<const QESSigner> qes,
                                            const QESIdentifier* identifier) {
  return std::make_unique<const Releaser>(std::move(clock), std::move(internal), std::move(qes),
                                          identifier);
}

errs::Result<void> Releaser::Release(const tenant::ID& tenant, Batch* batch,
                                     const ReleaseRequest& request) const {
  KV_TRY(ReleaseCheck(tenant, batch, request));
  const clock::Instant now = clock_->Now();
  if (!internal_) return errs::Fail(CodeError("batch.release_signer_missing", batch->nr));
  Signature s;
  s.kind = SignatureKind::kInternalRelease;
  s.payload_version = 2;
  s.signed_by = Trim(request.pharmacist);
  s.signed_at = now;
  s.account = request.account;
  const bool drawn = request.drawing.has_value();
  if (drawn) {
    if (!request.account || !signatures::ValidateCanonical(request.drawing)) {
      return errs::Fail(CodeError("batch.release_integrity_invalid", batch->nr));
    }
    s.kind = SignatureKind::kDrawn;
    s.payload_version = 3;
    s.drawing = request.drawing;
  }
  KV_ASSIGN_OR_RETURN(const std::string payload, ReleasePayload(tenant, *batch, s));
  auto signed_value = internal_->SignRelease(payload);
  if (!signed_value || Trim(signed_value->value).empty() ||
      (drawn && signed_value->algorithm != kHMAC)) {
    return errs::Fail(
        NewError(Fault{.code = "batch.release_signer_missing",
                       .nr = batch->nr,
                       .cause = signed_value ? errs::Error() : signed_value.error()}));
  }
  s.value = signed_value->value;
  s.algorithm = signed_value->algorithm;
  Apply(batch, std::move(s));
  return {};
}

errs::Result<void> Releaser::ReleaseWithQES(const ctx::Context& c, const tenant::ID& tenant,
                                            Batch* batch, const ReleaseRequest& request) const {
  if (request.drawing) return errs::Fail(CodeError("batch.release_integrity_invalid"));
  KV_TRY(ReleaseCheck(tenant, batch, request));
  const clock::Instant now = clock_->Now();
  if (!qes_ || identifier_ == nullptr) {
    return errs::Fail(CodeError("batch.qes_unavailable", batch->nr));
  }
  auto holder = identifier_->SignerName(c);
  if (!holder) {
    return errs::Fail(
        NewError(Fault{.code = "batch.qes_failed", .nr = batch->nr, .cause = holder.error()}));
  }
  const std::string name = Trim(*holder);
  if (name.empty()) return errs::Fail(CodeError("batch.qes_failed", batch->nr));
  Signature s;
  s.kind = SignatureKind::kQESHBA;
  s.payload_version = 2;
  s.signed_by = name;
  s.signed_at = now;
  s.account = request.account;
  KV_ASSIGN_OR_RETURN(const std::string payload, ReleasePayload(tenant, *batch, s));
  auto result = qes_->SignRelease(c, payload);
  if (!result) {
    return errs::Fail(
        NewError(Fault{.code = "batch.qes_failed", .nr = batch->nr, .cause = result.error()}));
  }
  const std::string reported = Trim(result->signer_name);
  if (result->value.empty() || (!reported.empty() && reported != name)) {
    return errs::Fail(CodeError("batch.qes_failed", batch->nr));
  }
  TakeQES(s, *result);
  Apply(batch, std::move(s));
  return {};
}

errs::Result<void> Releaser::AttachQES(const tenant::ID& tenant, Batch* batch,
                                       const ReleaseRequest& request, const QESProof& proof) const {
  if (request.drawing) return errs::Fail(CodeError("batch.release_integrity_invalid"));
  KV_TRY(ReleaseCheck(tenant, batch, request));
  if (clock::IsZero(proof.signed_at)) {
    return errs::Fail(CodeError("batch.pharmacist_required", batch->nr));
  }
  Signature s;
  s.kind = SignatureKind::kQESHBA;
  s.payload_version = 2;
  s.signed_by = Trim(request.pharmacist);
  s.signed_at = proof.signed_at;
  s.account = request.account;
  KV_ASSIGN_OR_RETURN(const std::string payload, ReleasePayload(tenant, *batch, s));
  if (payload != proof.payload || proof.result.value.empty()) {
    return errs::Fail(CodeError("batch.qes_failed", batch->nr));
  }
  TakeQES(s, proof.result);
  Apply(batch, std::move(s));
  return {};
}

Integrity VerifyRelease(const tenant::ID& tenant, const Verifiers& verifiers, const Batch& batch) {
  Integrity in;
  if (!tenant.Validate()) return Invalid(in, "tenant.unknown");
  if (!batch.signature) {
    if (batch.status == Status::kReleased) return Invalid(in, "batch.release_integrity_invalid");
    return in;
  }
  const Signature& s = *batch.signature;
  in.kind = s.kind;
  in.signed_by = Trim(s.signed_by);
  in.signed_at = s.signed_at;
  if (!WellFormed(batch, s)) return Invalid(in, "batch.release_integrity_invalid");
  if (s.account && !s.account->ValidFor(tenant))
    return Invalid(in, "batch.release_account_invalid");
  auto payload = ReleasePayload(tenant, batch, s);
  if (!payload) return Invalid(in, "batch.release_integrity_invalid");
  const SignatureVerifier* verifier =
      s.kind == SignatureKind::kQESHBA ? verifiers.qes.get() : verifiers.internal.get();
  auto valid = verifier != nullptr ? verifier->Verify(*payload, s) : errs::Result<bool>(false);
  if (verifier == nullptr || !valid) {
    in.status = IntegrityStatus::kUnverifiable;
    in.reason = "batch.release_unverifiable";
    return in;
  }
  if (*valid) {
    in.status = IntegrityStatus::kVerified;
    return in;
  }
  return Invalid(in, "batch.release_integrity_invalid");
}

}  // namespace kalvento::domain::batchproduction
