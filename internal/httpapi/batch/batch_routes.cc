/*
 * Mounts the batch production routes and holds the steps their handlers share, from the first
 * checks on a request to the document that answers it. BatchReady, BatchScope and LoadRun run in
 * that order, and each writes its own fault before it reports failure, so a caller only has to
 * stop. On success AnswerRun verifies the release afresh and builds the run document from the
 * verdict. Failures of the component pass through BatchFault or BatchDocumentFault, which give
 * them a public code and keep the cause. The handlers keep no state here; they work on copies of
 * the dependencies made at registration.
 */
#include "internal/httpapi/batch/batch_routes.h"

#include <optional>
#include <string>
#include <utility>

#include "internal/domain/analytics/days.h"
#include "internal/domain/batchproduction/batch.h"
#include "internal/domain/batchproduction/error.h"
#include "internal/domain/batchproduction/fulfilment.h"
#include "internal/domain/batchproduction/numbers.h"
#include "internal/domain/production/quota.h"
#include "internal/httpapi/batch/batch_shared.h"
#include "internal/httpapi/chain/route_faults.h"
#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/chain/session.h"
#include "internal/httpapi/response/allow.h"
#include "internal/httpapi/response/instant.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/release_integrity.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::httpapi::batch {

namespace {

namespace bp = domain::batchproduction;

// Leaves signature_image empty on purpose: AnswerRun fills it in, and only for a verified release.
// The certificate fields stay empty for a signature without a certificate.
BatchReleaseView BatchReleaseViewOf(const bp::Integrity& verdict, const bp::Signature& sig) {
  BatchReleaseView view{
      .signature_image = {},
      .kind = std::string(bp::String(sig.kind)),
      .algorithm = sig.algorithm,
      .signed_by = sig.signed_by,
      .signed_at = response::Instant(sig.signed_at),
      .integrity = std::string(bp::String(verdict.status)),
      .reason = verdict.reason,
      .certificate_subject = {},
      .certificate_serial = {},
      .container = std::string(bp::String(sig.container)),
      .qualified_container = bp::Qualified(sig.container),
  };
  if (sig.certificate) {
    view.certificate_subject = sig.certificate->subject;
    view.certificate_serial = sig.certificate->serial;
  }
  return view;
}

}  // namespace

// Only translates: the verdict and the time come from the caller, so nothing is verified or read
// from a clock here. Expired and remaining are worked out for this answer, so the same run can
// give a different document later.
BatchDocument BatchDocumentOf(const bp::Integrity& verdict, const bp::Batch& b,
                              clock::Instant now) {
  BatchDocument doc{
      .batch_number = b.nr.String(),
      .source_batch = b.charge.String(),
      .day = b.day.String(),
      .product =
          BatchProductView{
              .name = b.product.name,
              .key = b.product.key,
              .id = b.product.id,
              .pzn = b.product.pzn,
              .category = b.product.category,
              .kind = std::string(bp::String(b.product.kind)),
              .genetics = b.product.genetics,
              .producer = b.product.producer,
              .thc = b.product.thc,
              .cbd = b.product.cbd,
              .irradiated = b.product.irradiated,
          },
      .application_route = std::string(bp::String(b.application_route)),
      .correction_factor = b.correction_factor,
      .target_content = b.target_content,
      .product_type = std::nullopt,
      .fill_weight_mg = b.fill_weight,
      .package_count = b.package_count,
      .total_weight_mg = b.total_weight,
      .produced_at = response::Instant(b.produced_at),
      .use_by_date = response::Instant(b.usable_until),
      .expired = b.Expired(now),
      .operator_name = b.operator_name,
      .inspection = b.inspection,
      .storage_location = b.storage_location,
      .notes = b.notes,
      .scale = b.scale,
      .weighed_amounts_mg = std::nullopt,
      .sold_count = b.sold_count,
      .remaining = b.Remaining(),
      .status = std::string(bp::String(b.status)),
      .release = std::nullopt,
      .created_at = response::Instant(b.created_at),
      .updated_at = response::Instant(b.updated_at),
  };
  if (b.product_type_ref) {
    const bp::ProductTypeRef& t = *b.product_type_ref;
    doc.product_type = BatchProductTypeView{
        .key = t.key,
        .plausibility_doc_number = t.doc_nr_plausibility,
        .manufacture_doc_number = t.doc_nr_manufacture,
        .inspection_doc_number = t.doc_nr_inspection,
        .released_by = t.released_by,
        .released_at = response::Instant(t.released_at),
    };
  }
  // A run with an empty list of weights is shown like one that was never weighed: the field stays
  // nullopt in both cases.
  if (b.actual_weights && !b.actual_weights->empty()) doc.weighed_amounts_mg = *b.actual_weights;
  // Follows the signature, not the status. A run marked released but without a signature gets no
  // release section.
  if (b.signature) doc.release = BatchReleaseViewOf(verdict, *b.signature);
  return doc;
}

// ---- shared steps --------------------------------------------------------

bool BatchReady(httpx::ResponseWriter& w, const BatchProductionDeps& d) {
  // Handlers call through runs and now without further checks, so this must come before any of
  // them does. Members needed by single routes only, such as the releaser, are tested in those
  // routes.
  if (d.runs && d.now && d.location != nullptr) return true;
  response::Error(w, chain::Unavailable());
  return false;
}

// A pharmacy session's tenant. Unlike the settings families an invalid
// pharmacy identifier is tenant.unknown: the run store names it so too.
std::optional<tenant::ID> BatchScope(httpx::ResponseWriter& w, const httpx::Request& r) {
  // The checks go from who is asking to what they may see: no session asks for sign-in, a session
  // that is not a pharmacy's is refused, and only then is the identifier itself validated.
  const std::optional<kalvento::auth::Session> session = chain::SessionFrom(r.context);
  if (!session) {
    response::Error(w, chain::AuthRequired());
    return std::nullopt;
  }
  // Both halves count: a session with tenant scope is still refused when its tenant is the
  // platform.
  if (session->scope != authz::Scope::kTenant || session->tenant.IsPlatform()) {
    response::Error(w, apperr::New("authz.platform_admin_has_no_tenant_data"));
    return std::nullopt;
  }
  if (errs::Result<void> valid = session->tenant.Validate(); !valid) {
    response::Error(w, apperr::New("tenant.unknown").Wrap(valid.error()));
    return std::nullopt;
  }
  return session->tenant;
}

// The number is parsed before the store is asked, so a malformed one is refused without a read.
// Both failures go through BatchFault.
std::optional<bp::Batch> LoadRun(httpx::ResponseWriter& w, const httpx::Request& r,
                                 const tenant::ID& tenant, const BatchProductionDeps& d) {
  errs::Result<bp::Nr> nr = bp::ParseNr(r.PathValue("batchNumber"));
  if (!nr) {
    response::Error(w, BatchFault(nr.error()));
    return std::nullopt;
  }
  errs::Result<bp::Batch> found = d.runs->Get(r.context, tenant, *nr);
  if (!found) {
    response::Error(w, BatchFault(found.error()));
    return std::nullopt;
  }
  return std::move(*found);
}

void AnswerRun(httpx::ResponseWriter& w, const tenant::ID& tenant, int status,
               const BatchProductionDeps& d, const bp::Batch& b) {
  // Computed anew for every answer from the run passed in, so the document never repeats an
  // earlier verdict.
  const bp::Integrity verdict = bp::VerifyRelease(tenant, d.verifiers, b);
  // A released run without a signature also reports its verdict here, although its document has no
  // release section. A run that is neither signed nor released reports none. The call has to
  // precede response::JSON, which sends the answer.
  if (b.signature || b.status == bp::Status::kReleased) {
    response::ReleaseIntegrity(w, bp::String(verdict.status));
  }
  BatchDocument doc = BatchDocumentOf(verdict, b, d.now());
  // doc.release is set only when b.signature is, which is what allows the next test to dereference
  // the signature. The drawn image is withheld unless the release was verified.
  if (doc.release && b.signature->drawing && verdict.status == bp::IntegrityStatus::kVerified) {
    doc.release->signature_image = b.signature->drawing->image;
  }
  response::JSON(w, status, doc);
}

namespace {

void Remove(httpx::ResponseWriter& w, const httpx::Request& r, const tenant::ID& tenant,
            const BatchProductionDeps& d, const bp::Batch& b) {
  // Decided again on the run as stored when it is deleted: a release that
  // landed since the load keeps the run.
  if (errs::Result<void> removed = d.runs->Remove(r.context, tenant, b.nr); !removed) {
    response::Error(w, BatchFault(removed.error()));
    return;
  }
  response::NoContent(w);
}

// DELETE loads the run first as well, so an unknown number gets the same fault for both methods.
// Allow has let only GET and DELETE through, so whatever is not DELETE is a GET.
void HandleBatch(const BatchProductionDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!response::Allow(w, r, {"GET", "DELETE"})) return;
  if (!BatchReady(w, d)) return;
  const std::optional<tenant::ID> tenant = BatchScope(w, r);
  if (!tenant) return;
  const std::optional<bp::Batch> b = LoadRun(w, r, *tenant, d);
  if (!b) return;
  if (r.method == "DELETE") {
    Remove(w, r, *tenant, d, *b);
    return;
  }
  AnswerRun(w, *tenant, 200, d, *b);
}

errs::Error QuotaFault(const domain::production::QuotaError& q, const errs::Error& err) {
  // Tested before the fault is built, so that a code without a registered status becomes an
  // internal error instead of reaching apperr::New.
  if (!apperr::RegisteredStatus(q.code().String())) return apperr::Internal(err);
  apperr::ParamMap params{{"limit", q.limit()}, {"requested", q.requested()}};
  // Only the daily limit carries the running total. With limit 100, already 80, requested 30 and
  // remaining 20, this code sends all four values, while any other quota code sends just 100 and
  // 30.
  if (q.code() == apperr::Code("batch.daily_limit_exceeded")) {
    params.emplace("already", q.already());
    params.emplace("remaining", q.remaining());
  }
  return apperr::New(q.code()).WithParams(apperr::MustParams(params)).Wrap(err);
}

}  // namespace

errs::Error BatchFault(const errs::Error& err) {
  // Comes first so that an error with this code leaves unchanged even if it would also match one
  // of the types below.
  if (apperr::HasCode(err, apperr::Code("data.snapshot_cold"))) return err;
  if (const auto q = errs::As<domain::production::QuotaError>(err)) return QuotaFault(*q, err);
  const auto own = errs::As<bp::Error>(err);
  // Passing foreign errors through lets callers use this on mixed results, as HandleBatchRelease
  // does with refusals of the approval.
  if (!own) return err;
  const bp::Fault& f = own->fault();
  if (!apperr::RegisteredStatus(f.code.String())) return apperr::Internal(err);
  apperr::Error fault = apperr::New(f.code);
  // Parameters are added only for the codes that have them: a stock refusal with 3 packages left
  // carries remaining 3, while a code outside these branches goes out without parameters.
  if (f.code == apperr::Code("batch.stock_insufficient")) {
    fault = fault.WithParams(apperr::MustParams({{"remaining", f.remaining}}));
  } else if (f.code == apperr::Code("batch.sold_count_negative")) {
    fault = fault.WithParams(apperr::MustParams({{"soldCount", f.got}}));
  } else if (f.code == apperr::Code("batch.weight_count_mismatch")) {
    fault = fault.WithParams(apperr::MustParams({{"expected", f.expected}, {"got", f.got}}));
  }
  return fault.Wrap(err);
}

std::optional<clock::Instant> ParseProductionDate(std::string_view text,
                                                  const date::time_zone* location) {
  // The length alone chooses the form. Ten characters that are not a valid day are refused and not
  // tried as an instant.
  if (text.size() == 10) {
    const errs::Result<domain::analytics::DayKey> day = domain::analytics::ParseDayKey(text);
    if (!day) return std::nullopt;
    return day->Start(location);
  }
  // Narrower than the parser's format: an offset such as +02:00 or a lowercase z is turned away
  // before parsing.
  if (!text.ends_with('Z')) return std::nullopt;
  if (const std::size_t point = text.find('.'); point != std::string_view::npos) {
    // Counts the characters between the point and the Z. After 19 characters of date and time,
    // ".123Z" gives size 24 and point 19, so 24 - 1 - 20 = 3 passes; ".1234Z" gives 4 and is
    // refused. The final Z lies behind the point, so the unsigned subtraction cannot wrap.
    if (text.size() - 1 - (point + 1) > 3) return std::nullopt;
  }
  errs::Result<clock::Instant> at = clock::ParseRFC3339(text);
  if (!at) return std::nullopt;
  return *at;
}

// Knows only the document failures. A bp::Error that matches none of them comes back untranslated,
// since its codes are BatchFault's part.
errs::Error BatchDocumentFault(const errs::Error& err) {
  if (errs::Is(err, bp::kErrUnknownBatchDocument) || errs::Is(err, bp::kErrNoLetterhead)) {
    return apperr::New("internal.not_implemented").Wrap(err);
  }
  if (errs::Is(err, bp::kErrBatchReleaseInvalid)) {
    return apperr::New("batch.release_integrity_invalid").Wrap(err);
  }
  if (errs::Is(err, bp::kErrBatchReleaseUnverifiable)) {
    return apperr::New("batch.release_unverifiable").Wrap(err);
  }
  return err;
}

void RegisterBatchProduction(chain::APIMux& mux, BatchProductionDeps deps) {
  // Runs supplied by the caller win. With neither runs nor batches the routes are still mounted,
  // and BatchReady answers them as unavailable.
  if (!deps.runs && deps.batches) {
    // Runs receives plain pointers to the store and the releaser and does not own them. The copies
    // of deps held by the routes keep both alive, so runs must not outlive those copies.
    deps.runs = std::make_shared<const bp::Runs>(bp::RunsDeps{
        .runs = deps.batches.get(),
        .releaser = deps.releaser.get(),
        .authorities = releases::AuthoritiesOf(deps.release),
        .queue = deps.approvals_queue,
    });
  }
  // Fixed names such as coverage and releases also fit the {batchNumber} pattern listed before
  // them, so they reach their own handlers only if the mux ranks a literal segment above a
  // placeholder.
  const std::pair<const char*, BatchHandler> routes[] = {
      {"/api/v1/batch-production", HandleBatchCollection},
      {"/api/v1/batch-production/{batchNumber}", HandleBatch},
      {"/api/v1/batch-production/{batchNumber}/weights", HandleBatchWeights},
      {"/api/v1/batch-production/{batchNumber}/sales", HandleBatchSales},
      {"/api/v1/batch-production/{batchNumber}/release", HandleBatchRelease},
      {"/api/v1/batch-production/{batchNumber}/documents/{document}", HandleBatchDocument},
      {"/api/v1/batch-production/coverage", HandleBatchCoverage},
      {"/api/v1/batch-production/fulfilment", HandleBatchFulfilment},
      {"/api/v1/batch-production/products", HandleBatchProducts},
      {"/api/v1/batch-production/operators", HandleBatchOperators},
      {"/api/v1/batch-production/releases", HandleBatchReleases},
      {"/api/v1/batch-production/{batchNumber}/qes/prepare", HandleBatchQESPrepare},
      {"/api/v1/batch-production/{batchNumber}/qes/finish", HandleBatchQESFinish},
  };
  for (const auto& [pattern, handle] : routes) {
    // Captures by value because deps and the routes table end with this function. Members held as
    // plain pointers, such as location and the queue, must outlive the mux.
    mux.Handle(pattern,
               [deps, handle](httpx::ResponseWriter& w, httpx::Request& r) { handle(deps, w, r); });
  }
}

}  // namespace kalvento::httpapi::batch
