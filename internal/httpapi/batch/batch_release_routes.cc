// Changes to one run: its weights, its sales and its release by a
// pharmacist, one run, a list, or qualified in two steps.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/domain/approvals/proof.h"
#include "internal/domain/batchproduction/batch.h"
#include "internal/domain/batchproduction/numbers.h"
#include "internal/httpapi/batch/batch_shared.h"
#include "internal/httpapi/chain/route_faults.h"
#include "internal/httpapi/response/allow.h"
#include "internal/httpapi/response/json.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/killpoint/killpoint.h"
#include "internal/platform/ossl/secret_json.h"

namespace kalvento::httpapi::batch {

namespace {

namespace bp = domain::batchproduction;

// ---- weights, sales, release ---------------------------------------------

struct BatchWeightsRequest {
  std::vector<std::int64_t> weighed_amounts_mg;

  static const jsonx::Fields<BatchWeightsRequest>& JsonFields() {
    static const jsonx::Fields<BatchWeightsRequest> fields{
        jsonx::Field<&BatchWeightsRequest::weighed_amounts_mg>("weighedAmountsMg"),
    };
    return fields;
  }
};

struct BatchSaleRequest {
  std::int64_t quantity = 0;

  static const jsonx::Fields<BatchSaleRequest>& JsonFields() {
    static const jsonx::Fields<BatchSaleRequest> fields{
        jsonx::Field<&BatchSaleRequest::quantity>("quantity"),
    };
    return fields;
  }
};

// password is read through view(), so this object must outlive the approval request built from it.
// An empty method is turned into nullopt in HandleBatchRelease before the proof is read.
struct BatchReleaseRequest {
  ossl::SecretBytes password;
  std::string method;
  std::string signature_image;

  static const jsonx::Fields<BatchReleaseRequest>& JsonFields() {
    using T = BatchReleaseRequest;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::password>("password"),
        jsonx::Field<&T::method>("method"),
        jsonx::Field<&T::signature_image>("signatureImage"),
    };
    return fields;
  }
};

// The common start of the routes on one run: method, readiness, pharmacy
// and the stored run.
struct BatchRunCall {
  tenant::ID tenant;
  bp::Batch run;
};

// Each failed step has already written its own fault when this returns nothing, so a caller must
// return without writing again. The run is loaded before the caller decodes the body: a number
// that finds no run is answered as such even when the body is malformed too.
std::optional<BatchRunCall> StartRunCall(const BatchProductionDeps& d, httpx::ResponseWriter& w,
                                         httpx::Request& r, std::string_view method) {
  if (!response::Allow(w, r, {std::string(method)})) return std::nullopt;
  if (!BatchReady(w, d)) return std::nullopt;
  std::optional<tenant::ID> tenant = BatchScope(w, r);
  if (!tenant) return std::nullopt;
  std::optional<bp::Batch> run = LoadRun(w, r, *tenant, d);
  if (!run) return std::nullopt;
  return BatchRunCall{std::move(*tenant), std::move(*run)};
}

// Applies a change to the stored run inside the store's transaction and
// answers the stored result.
void UpdateAndAnswer(httpx::ResponseWriter& w, httpx::Request& r, const BatchRunCall& call,
                     const BatchProductionDeps& d, const bp::ApplyFunc& change) {
  // Only the number of the loaded run goes to the store. The change works on the run that Update
  // hands it, so nothing read earlier by StartRunCall is written back over a newer state.
  errs::Result<bp::Batch> stored = d.batches->Update(r.context, call.tenant, call.run.nr, change);
  if (!stored) {
    response::Error(w, BatchFault(stored.error()));
    return;
  }
  AnswerRun(w, call.tenant, 200, d, *stored);
}

}  // namespace

void HandleBatchWeights(const BatchProductionDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<BatchRunCall> call = StartRunCall(d, w, r, "PUT");
  if (!call) return;
  BatchWeightsRequest in;
  if (!response::DecodeJSON(w, r, in)) return;
  // Taken once before the update, so the recorded time does not depend on when the store calls the
  // change.
  const clock::Instant now = d.now();
  // The change owns its copy of the run. A refusal from RecordWeighing leaves the lambda as an
  // error, and UpdateAndAnswer then answers it through BatchFault instead of a run document.
  UpdateAndAnswer(w, r, *call, d, [&](bp::Batch stored) -> errs::Result<bp::Batch> {
    KV_TRY(stored.RecordWeighing(in.weighed_amounts_mg, now));
    return stored;
  });
}

void HandleBatchSales(const BatchProductionDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<BatchRunCall> call = StartRunCall(d, w, r, "POST");
  if (!call) return;
  BatchSaleRequest in;
  if (!response::DecodeJSON(w, r, in)) return;
  UpdateAndAnswer(w, r, *call, d, [&](bp::Batch stored) -> errs::Result<bp::Batch> {
    // The release is verified on the run passed to the change, not on call->run. A signature or
    // content that changed since the load is therefore judged as it stands when the sale is
    // booked, and Sell receives that verdict together with the quantity.
    const bp::Integrity verdict = bp::VerifyRelease(call->tenant, d.verifiers, stored);
    KV_TRY(stored.Sell(in.quantity, d.now(), verdict));
    return stored;
  });
}

// Takes the same first steps as StartRunCall but spells them out, because the check for the signer
// and the release authority has to sit between the tenant and the loading of the run.
void HandleBatchRelease(const BatchProductionDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!response::Allow(w, r, {"POST"})) return;
  if (!BatchReady(w, d)) return;
  const std::optional<tenant::ID> tenant = BatchScope(w, r);
  if (!tenant) return;
  if (!d.releaser || !d.release.Available()) {
    response::Error(w, chain::Unavailable());
    return;
  }
  std::optional<bp::Batch> loaded = LoadRun(w, r, *tenant, d);
  if (!loaded) return;
  BatchReleaseRequest in;
  if (!response::DecodeJSON(w, r, in)) return;
  apperr::ValidationError faults = apperr::NewValidation();
  // Lets an empty method reach ReadProof as no method at all: "" becomes nullopt, while any other
  // text is passed on as sent.
  const std::optional<std::string> method =
      in.method.empty() ? std::nullopt : std::optional<std::string>(in.method);
  // ReadProof reports problems into faults and still returns a Proof, so the proof may be used
  // only after faults.Err() has come back empty.
  domain::approvals::Proof proof = domain::approvals::ReadProof(
      method, in.password.view(), in.signature_image, /*allow_qes=*/true, faults);
  if (std::optional<apperr::Error> refused = faults.Err()) {
    response::Error(w, *refused);
    return;
  }
  releases::ReleaseAttempt attempt;
  // Reserved after validation, so a request with a faulty proof uses up no attempt, and before
  // Release, because the approval request carries the reserved attempt.
  if (errs::Result<void> reserved = attempt.Reserve(r, d.release, proof.method); !reserved) {
    return releases::AnswerApprovalRefusal(w, reserved.error());
  }
  // The approval borrows the password from the request body, which stays alive until the end of
  // the handler. The drawing is moved out of proof, so proof.drawing must not be read after this
  // call.
  errs::Result<bp::Batch> stored = d.runs->Release(
      r.context, *tenant, *loaded,
      bp::ReleaseCall{
          .approval = releases::ApprovalRequestOf(r, proof.method, in.password.view(), attempt),
          .drawing = std::move(proof.drawing)});
  // BatchFault translates run and quota failures and hands other errors back unchanged, so a
  // refusal of the approval itself still reaches AnswerApprovalRefusal in its own form.
  if (!stored) return releases::AnswerApprovalRefusal(w, BatchFault(stored.error()));
  // At this point the release has succeeded but the client has not been told. A client that gets
  // no answer therefore cannot conclude that the run is still unreleased.
  killpoint::Reached("batch run release: before the answer");
  AnswerRun(w, *tenant, 200, d, *stored);
}

namespace {

// Here method is already optional and goes to ReadProof as decoded, without the conversion of an
// empty string that the single release makes.
struct CollectiveReleaseRequest {
  std::vector<std::string> batch_numbers;
  std::optional<std::string> method;
  ossl::SecretBytes password;
  std::string signature_image;

  static const jsonx::Fields<CollectiveReleaseRequest>& JsonFields() {
    using T = CollectiveReleaseRequest;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::batch_numbers>("batchNumbers"),
        jsonx::Field<&T::method>("method"),
        jsonx::Field<&T::password>("password"),
        jsonx::Field<&T::signature_image>("signatureImage"),
    };
    return fields;
  }
};

}  // namespace

// Releases a list of runs under one approval. No run is loaded here: the numbers go to ReleaseAll,
// which works from the list itself.
void HandleBatchReleases(const BatchProductionDeps& d, httpx::ResponseWriter& w,
                         httpx::Request& r) {
  if (!response::Allow(w, r, {"POST"})) return;
  if (!BatchReady(w, d)) return;
  const std::optional<tenant::ID> tenant = BatchScope(w, r);
  if (!tenant) return;
  // Besides the signer and the authority this route needs the approvals queue, which the single
  // release does not ask for.
  if (!d.releaser || !d.approvals_queue || !d.release.Available()) {
    response::Error(w, chain::Unavailable());
    return;
  }
  CollectiveReleaseRequest in;
  if (!response::DecodeJSON(w, r, in)) return;
  apperr::ValidationError faults = apperr::NewValidation();
  // This reader and the one for the numbers report into the same faults object, which is checked
  // only after both have run. A bad proof and a bad list are thus refused in one answer.
  const domain::approvals::Proof proof =
      domain::approvals::ReadProof(in.method, in.password.view(), in.signature_image,
                                   /*allow_qes=*/true, faults);
  const std::vector<std::string> numbers =
      releases::ReadCollectiveIdentifiers(in.batch_numbers, "batchNumbers", faults);
  if (std::optional<apperr::Error> refused = faults.Err()) {
    response::Error(w, *refused);
    return;
  }
  releases::ReleaseAttempt attempt;
  // One reservation covers the whole request: a list of three numbers makes one attempt, not
  // three.
  if (errs::Result<void> reserved = attempt.Reserve(r, d.release, proof.method); !reserved) {
    return releases::AnswerApprovalRefusal(w, reserved.error());
  }
  errs::Result<domain::approvals::BatchResult> released = d.runs->ReleaseAll(
      r.context, *tenant, numbers,
      bp::ReleaseCall{
          .approval = releases::ApprovalRequestOf(r, proof.method, in.password.view(), attempt),
          .drawing = proof.drawing});
  // Unlike in the single release, the error is passed on without BatchFault, and success is
  // answered from the collective result instead of a run document.
  if (!released) return releases::AnswerApprovalRefusal(w, released.error());
  releases::AnswerCollectiveOutcome(w, *released, proof.method,
                                    releases::CollectiveRecords::kBatches);
}

namespace {

// ---- qualified release in two steps --------------------------------------

constexpr releases::QESFamily kBatchQES{
    .kind = "defektur-release",
    .failed = "batch.qes_failed",
    .ticket_invalid = "batch.qes_ticket_invalid",
    .payload_mismatch = "batch.qes_payload_mismatch",
    .identity_mismatch = "batch.qes_identity_mismatch",
    .fault = BatchFault,
};

// Holds a parsed number, not a stored run. StartQESCall does not look the run up, so a call with a
// well-formed number says nothing about whether that run exists.
struct BatchQESCall {
  tenant::ID tenant;
  bp::Nr nr;
};

// The checks both steps take first; nothing once answered.
std::optional<BatchQESCall> StartQESCall(const BatchProductionDeps& d, httpx::ResponseWriter& w,
                                         httpx::Request& r) {
  if (!response::Allow(w, r, {"POST"})) return std::nullopt;
  if (!BatchReady(w, d)) return std::nullopt;
  std::optional<tenant::ID> tenant = BatchScope(w, r);
  if (!tenant) return std::nullopt;
  // Both steps dereference release.identify to name the approver, so it is tested here before
  // either can reach that line. The password path's release.Available() is not consulted.
  if (!d.releaser || !d.release.identify || !d.qes.handshake) {
    response::Error(w, chain::Unavailable());
    return std::nullopt;
  }
  errs::Result<bp::Nr> nr = bp::ParseNr(r.PathValue("batchNumber"));
  if (!nr) {
    response::Error(w, BatchFault(nr.error()));
    return std::nullopt;
  }
  return BatchQESCall{std::move(*tenant), std::move(*nr)};
}

}  // namespace

void HandleBatchQESPrepare(const BatchProductionDeps& d, httpx::ResponseWriter& w,
                           httpx::Request& r) {
  const std::optional<BatchQESCall> call = StartQESCall(d, w, r);
  if (!call) return;
  releases::QESPrepareRequest in;
  if (!response::DecodeJSON(w, r, in)) return;
  // An empty result means the request was already answered through w, so the handler just stops.
  const std::optional<integrations::release::ReleaseApprover> approver =
      releases::QESApproverOf(w, r, *d.release.identify);
  if (!approver) return;
  // The approver's name and the run's number are passed in both steps, and the records object is
  // built for this tenant and approver, so the release is tied to the account that is signed in.
  releases::PrepareQES(w, r, kBatchQES, d.qes, call->tenant, call->nr.String(), approver->name,
                       in.certificate_name, d.runs->QESRelease(call->tenant, *approver), d.now);
}

void HandleBatchQESFinish(const BatchProductionDeps& d, httpx::ResponseWriter& w,
                          httpx::Request& r) {
  const std::optional<BatchQESCall> call = StartQESCall(d, w, r);
  if (!call) return;
  releases::QESFinishRequest in;
  if (!response::DecodeJSON(w, r, in)) return;
  // Read before the approver is determined, so a submission that cannot be read is refused first.
  errs::Result<releases::QESSubmission> submission = releases::ReadQESSubmission(in);
  if (!submission) return response::Error(w, submission.error());
  const std::optional<integrations::release::ReleaseApprover> approver =
      releases::QESApproverOf(w, r, *d.release.identify);
  if (!approver) return;
  // Kept in a local because the same object is used twice: FinishQES works on it, and afterwards
  // released() yields the run to answer with. A second QESRelease call would give a different
  // object.
  std::shared_ptr<bp::Runs::QESRecords> records = d.runs->QESRelease(call->tenant, *approver);
  // False means the answer is already written. The dereference of released() below relies on this
  // return, since only a finished release has a run to show.
  if (!releases::FinishQES(w, r, kBatchQES, d.qes, call->nr.String(), approver->name, *submission,
                           in.signature, records, d.now)) {
    return;
  }
  AnswerRun(w, call->tenant, 200, d, *records->released());
}

}  // namespace kalvento::httpapi::batch
