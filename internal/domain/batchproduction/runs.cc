#include "internal/domain/batchproduction/runs.h"

#include <utility>

#include "internal/domain/batchproduction/error.h"
#include "internal/domain/batchproduction/numbers.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/killpoint/killpoint.h"

namespace kalvento::domain::batchproduction {
namespace {

errs::Error Unavailable() { return apperr::New("internal.unavailable"); }

}  // namespace

Runs::Runs(RunsDeps deps) : deps_(std::move(deps)) {
  if (deps_.runs == nullptr) throw errs::Panic("batchproduction: the runs need their store");
}

errs::Result<Batch> Runs::Get(const ctx::Context& c, const tenant::ID& tenant, const Nr& nr) const {
  KV_ASSIGN_OR_RETURN(std::optional<Batch> found, deps_.runs->Get(c, tenant, nr));
  if (!found) return errs::Fail(CodeError("batch.not_found", nr));
  return std::move(*found);
}

errs::Result<void> Runs::Remove(const ctx::Context& c, const tenant::ID& tenant,
                                const Nr& nr) const {
  return deps_.runs->Delete(c, tenant, nr,
                            [](const Batch& stored) { return stored.CheckRemovable(); });
}

errs::Result<Batch> Runs::StoreSigned(const ctx::Context& c, const tenant::ID& tenant,
                                      const Batch& loaded, const Batch& signed_run) const {
  const clock::Instant read_update = loaded.updated_at;
  return deps_.runs->Update(c, tenant, loaded.nr, [&](const Batch& stored) -> errs::Result<Batch> {
    if (stored.updated_at != read_update) {
      return errs::Fail(
          CodeError(apperr::Code("batch.release_changed_under_signature"), stored.nr));
    }
    return signed_run;
  });
}

errs::Result<Batch> Runs::SignAndStore(const ctx::Context& c, const tenant::ID& tenant,
                                       const Batch& loaded, const approvals::Approver& approver,
                                       const ReleaseCall& call) const {
  const ReleaseRequest request{
      .pharmacist = approver.name, .account = approver.account, .drawing = call.drawing};
  Batch run = loaded;
  KV_TRY(call.approval.method == approvals::Method::kQES
             ? deps_.releaser->ReleaseWithQES(c, tenant, &run, request)
             : deps_.releaser->Release(tenant, &run, request));
  killpoint::Reached("batch run release: after the signature");
  errs::Result<Batch> stored = StoreSigned(c, tenant, loaded, run);
  if (stored) killpoint::Reached("batch run release: after the status write");
  return stored;
}

errs::Result<Batch> Runs::Release(const ctx::Context& c, const tenant::ID& tenant,
                                  const Batch& loaded, const ReleaseCall& call) const {
  if (deps_.releaser == nullptr) return errs::Fail(Unavailable());
  KV_ASSIGN_OR_RETURN(const approvals::Approver approver,
                      approvals::Approve(c, deps_.authorities, call.approval));
  return SignAndStore(c, tenant, loaded, approver, call);
}

errs::Result<approvals::BatchResult> Runs::ReleaseAll(const ctx::Context& c,
                                                      const tenant::ID& tenant,
                                                      const std::vector<std::string>& numbers,
                                                      const ReleaseCall& call) const {
  if (deps_.releaser == nullptr || deps_.queue == nullptr) return errs::Fail(Unavailable());
  KV_ASSIGN_OR_RETURN(const approvals::Approver approver,
                      approvals::Approve(c, deps_.authorities, call.approval));
  approvals::BatchResult result;
  errs::Result<void> ran = deps_.queue->Do(c, tenant, [&]() -> errs::Result<void> {
    result = approvals::Run(
        c, numbers,
        [&](const ctx::Context& ic, const std::string& id) -> errs::Result<approvals::Approval> {
          KV_ASSIGN_OR_RETURN(const Nr nr, ParseNr(id));
          KV_ASSIGN_OR_RETURN(const Batch found, Get(ic, tenant, nr));
          KV_TRY(SignAndStore(ic, tenant, found, approver, call));
          return approvals::Approval{};
        });
    return {};
  });
  if (!ran) return errs::Fail(apperr::New("internal.error").Wrap(ran.error()));
  return result;
}

std::unique_ptr<Runs::QESRecords> Runs::QESRelease(const tenant::ID& tenant,
                                                   approvals::Approver approver) const {
  return std::make_unique<QESRecords>(*this, tenant, std::move(approver));
}

Signature Runs::QESRecords::SignatureOf(const qes::Signature& s) const {
  return Signature{.kind = SignatureKind::kQESHBA,
                   .signed_by = s.signed_by,
                   .signed_at = s.signed_at,
                   .payload_version = 2,
                   .account = approver_.account};
}

errs::Result<Batch> Runs::QESRecords::Open(const ctx::Context& c, std::string_view subject) const {
  KV_ASSIGN_OR_RETURN(const Nr nr, ParseNr(subject));
  KV_ASSIGN_OR_RETURN(Batch found, runs_.Get(c, tenant_, nr));
  if (found.signature) return errs::Fail(CodeError("batch.already_released", nr));
  return found;
}

errs::Result<std::string> Runs::QESRecords::Payload(const ctx::Context& c, std::string_view subject,
                                                    const qes::Signature& partial) {
  KV_ASSIGN_OR_RETURN(const Batch run, Open(c, subject));
  return ReleasePayload(tenant_, run, SignatureOf(partial));
}

errs::Result<void> Runs::QESRecords::Commit(const ctx::Context& c, std::string_view subject,
                                            const qes::Signature& signature) {
  if (runs_.deps_.releaser == nullptr) return errs::Fail(Unavailable());
  KV_ASSIGN_OR_RETURN(const Batch loaded, Open(c, subject));
  KV_ASSIGN_OR_RETURN(std::string payload, ReleasePayload(tenant_, loaded, SignatureOf(signature)));
  QESResult result{.value = signature.value,
                   .algorithm = signature.algorithm,
                   .certificate = std::nullopt,
                   .container = SignatureContainer::kRawPKCS11,
                   .signer_name = signature.CertificateName()};
  if (signature.certificate) {
    result.certificate = Certificate{.subject = signature.certificate->subject,
                                     .serial = signature.certificate->serial,
                                     .chain = signature.certificate->chain};
  }
  Batch run = loaded;
  KV_TRY(runs_.deps_.releaser->AttachQES(
      tenant_, &run,
      ReleaseRequest{.pharmacist = signature.signed_by, .account = approver_.account},
      QESProof{.signed_at = signature.signed_at,
               .payload = std::move(payload),
               .result = std::move(result)}));
  KV_ASSIGN_OR_RETURN(Batch stored, runs_.StoreSigned(c, tenant_, loaded, run));
  released_ = std::move(stored);
  return {};
}

}  // namespace kalvento::domain::batchproduction
