// Releasing a protocol: internally (optionally with a drawn signature) or by
// attaching a qualified signature over exactly the bytes prepared for it.

#include "internal/domain/weighing/error.h"
#include "internal/domain/weighing/service.h"
#include "internal/platform/killpoint/killpoint.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::domain::weighing {

ReleaseFacts ReleaseFactsOf(const Record& record, std::string_view signed_by, clock::Instant at) {
  return ReleaseFacts{
      .account = record.release.account,
      .drawing = record.release.drawing,
      .order = record.order.String(),
      .measured_milligrams = record.measured.Milligrams(),
      .expected_milligrams = record.comparison.target.Milligrams(),
      .batch_number = record.BatchNumber(),
      .recorded_at = record.recorded_at,
      .signed_by = std::string(signed_by),
      .signed_at = at,
      .unweighed = !record.HasWeight(),
  };
}

errs::Result<Service::Releasable> Service::CheckReleasable(const ctx::Context& c,
                                                           const tenant::ID& tenant,
                                                           const OrderNumber& order,
                                                           std::string_view signed_by) const {
  KV_TRY(RequireTenant(tenant));
  if (order.IsZero()) return errs::Fail(CodeError("validation.malformed"));
  auto signer = ParseOperator(signed_by);
  if (!signer) return errs::Fail(WithOrder(signer.error(), order.String()));
  auto latest = deps_.protocols->Latest(c, tenant, order);
  if (!latest) {
    if (errs::Is(latest.error(), kErrNoProtocolRecord)) {
      return errs::Fail(CodeError("weighing.not_recorded", order.String()));
    }
    return errs::Fail(latest.error());
  }
  if (!latest->release.IsZero()) {
    return errs::Fail(NewError(Fault{.code = "weighing.already_released",
                                     .order = order.String(),
                                     .recorded_at = latest->release.signed_at}));
  }
  KV_TRY(CheckRelease(*latest));
  return Releasable{signer->String(), std::move(*latest)};
}

errs::Result<void> Service::CheckQualified(std::string_view payload,
                                           const weighing::Release& release,
                                           const std::string& order) const {
  // A value checked only against the certificate it brought proves nothing
  // about who signed: without card authorities to judge it, nothing is
  // filed as qualified (the cause says which).
  auto judged = deps_.qualified ? deps_.qualified->CheckQualified(payload, release)
                                : errs::Result<void>(errs::Fail(kErrNoCardAuthorities));
  if (judged) return {};
  return errs::Fail(
      errs::Errorf("%w: %w", CodeError("weighing.qes_failed", order), judged.error()));
}

errs::Result<weighing::Record> Service::File(const ctx::Context& c, const tenant::ID& tenant,
                                             weighing::Record record,
                                             weighing::Release release) const {
  if (auto valid = release.Validate(); !valid) {
    return errs::Fail(WithOrder(valid.error(), record.order.String()));
  }
  // Filed only over the revision that was read and signed: a weighing that
  // landed since must not be overtaken by a released copy of the older one.
  const int read = record.revision;
  record.release = std::move(release);
  return deps_.protocols->AppendOver(c, tenant, read, record);
}

errs::Result<bool> Service::Rehearsing(const ctx::Context& c, const tenant::ID& tenant) const {
  if (!deps_.rehearsing) return errs::Fail(kErrNoRehearsalSwitch);
  return deps_.rehearsing(c, tenant);
}

errs::Result<void> Service::RefuseRehearsal(const ctx::Context& c, const tenant::ID& tenant,
                                            std::string_view order) const {
  KV_ASSIGN_OR_RETURN(const bool rehearsing, Rehearsing(c, tenant));
  if (rehearsing) return errs::Fail(CodeError("weighing.rehearsal", std::string(order)));
  return {};
}

errs::Result<weighing::Record> Service::Release(const ctx::Context& c, const tenant::ID& tenant,
                                                const ReleaseRequest& request) const {
  KV_TRY(RefuseRehearsal(c, tenant, request.order.String()));
  if (!deps_.releases) return errs::Fail(kErrNoReleaseSigner);
  KV_ASSIGN_OR_RETURN(Releasable r, CheckReleasable(c, tenant, request.order, request.signed_by));
  ReleaseFacts facts = ReleaseFactsOf(r.record, r.signer, Now());
  const std::string& order = request.order.String();
  if (request.drawing) {
    const bool usable = request.account && request.account->ValidFor(tenant) &&
                        signatures::ValidateCanonical(request.drawing).has_value();
    if (!usable) return errs::Fail(CodeError("weighing.release_unusable", order));
    facts.account = request.account;
    facts.drawing = request.drawing;
  }
  KV_ASSIGN_OR_RETURN(weighing::Release release, deps_.releases->SignProtocol(facts));
  killpoint::Reached("protocol release: after the signature");
  if (request.drawing) {
    const bool matches = release.kind == ReleaseKind::kDrawn && release.drawing &&
                         release.drawing->image == request.drawing->image && release.account &&
                         *release.account == *request.account &&
                         release.signed_by == facts.signed_by &&
                         release.signed_at == facts.signed_at;
    if (!matches) return errs::Fail(CodeError("weighing.release_unusable", order));
  }
  errs::Result<weighing::Record> filed = File(c, tenant, std::move(r.record), std::move(release));
  if (filed) killpoint::Reached("protocol release: after the append");
  return filed;
}

errs::Result<std::string> Service::QESPayload(const ctx::Context& c, const tenant::ID& tenant,
                                              const OrderNumber& order, std::string_view signed_by,
                                              clock::Instant at) const {
  KV_TRY(RefuseRehearsal(c, tenant, order.String()));
  if (!deps_.payloads) return errs::Fail(kErrNoReleasePayloads);
  KV_ASSIGN_OR_RETURN(Releasable r, CheckReleasable(c, tenant, order, signed_by));
  return deps_.payloads->ProtocolPayload(ReleaseFactsOf(r.record, r.signer, at));
}

errs::Result<weighing::Record> Service::AttachQES(const ctx::Context& c, const tenant::ID& tenant,
                                                  const AttachQESRequest& request) const {
  KV_TRY(RefuseRehearsal(c, tenant, request.order.String()));
  if (!deps_.payloads) return errs::Fail(kErrNoReleasePayloads);
  KV_ASSIGN_OR_RETURN(Releasable r, CheckReleasable(c, tenant, request.order, request.signed_by));
  KV_ASSIGN_OR_RETURN(const std::string payload, deps_.payloads->ProtocolPayload(ReleaseFactsOf(
                                                     r.record, r.signer, request.signed_at)));
  if (payload != request.payload) {
    return errs::Fail(CodeError("weighing.qes_payload_mismatch", request.order.String()));
  }
  weighing::Release release{
      .kind = ReleaseKind::kQESHBA,
      .algorithm = std::string(textfold::TrimSpace(request.signature.algorithm)),
      .value = std::string(textfold::TrimSpace(request.signature.value)),
      .signed_by = r.signer,
      .signed_at = request.signed_at,
      .container = request.signature.container,
      .certificate = request.signature.certificate,
  };
  KV_TRY(CheckQualified(payload, release, request.order.String()));
  return File(c, tenant, std::move(r.record), std::move(release));
}

}  // namespace kalvento::domain::weighing
