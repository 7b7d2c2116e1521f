#include "internal/httpapi/batch_routes.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "internal/apperr/apperr.h"
#include "internal/domain/analytics/days.h"
#include "internal/domain/batchproduction/batch.h"
#include "internal/domain/batchproduction/error.h"
#include "internal/domain/batchproduction/fulfilment.h"
#include "internal/domain/batchproduction/numbers.h"
#include "internal/domain/production/quota.h"
#include "internal/httpapi/paging/paging.h"
#include "internal/httpapi/paging/sorting.h"
#include "internal/httpapi/response/allow.h"
#include "internal/httpapi/response/instant.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/httpapi/response/release_integrity.h"
#include "internal/httpapi/route_faults.h"
#include "internal/httpapi/router.h"
#include "internal/httpapi/session.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::httpapi {
namespace {

namespace bp = domain::batchproduction;

// ---- views ---------------------------------------------------------------

struct BatchProductView {
  std::string name;
  std::string key;
  std::string id;
  std::string pzn;
  std::string category;
  std::string kind;
  std::string genetics;
  std::string producer;
  std::string thc;
  std::string cbd;
  bool irradiated = false;

  static const jsonx::Fields<BatchProductView>& JsonFields() {
    static const jsonx::Fields<BatchProductView> fields{
        jsonx::Field<&BatchProductView::name>("name"),
        jsonx::Field<&BatchProductView::key>("key", jsonx::kOmitEmpty),
        jsonx::Field<&BatchProductView::id>("id", jsonx::kOmitEmpty),
        jsonx::Field<&BatchProductView::pzn>("pzn", jsonx::kOmitEmpty),
        jsonx::Field<&BatchProductView::category>("category", jsonx::kOmitEmpty),
        jsonx::Field<&BatchProductView::kind>("kind"),
        jsonx::Field<&BatchProductView::genetics>("genetics", jsonx::kOmitEmpty),
        jsonx::Field<&BatchProductView::producer>("producer", jsonx::kOmitEmpty),
        jsonx::Field<&BatchProductView::thc>("thc", jsonx::kOmitEmpty),
        jsonx::Field<&BatchProductView::cbd>("cbd", jsonx::kOmitEmpty),
        jsonx::Field<&BatchProductView::irradiated>("irradiated"),
    };
    return fields;
  }
};

struct BatchProductTypeView {
  std::string key;
  std::string plausibility_doc_number;
  std::string manufacture_doc_number;
  std::string inspection_doc_number;
  std::string released_by;
  response::Instant released_at;

  static const jsonx::Fields<BatchProductTypeView>& JsonFields() {
    static const jsonx::Fields<BatchProductTypeView> fields{
        jsonx::Field<&BatchProductTypeView::key>("key"),
        jsonx::Field<&BatchProductTypeView::plausibility_doc_number>("plausibilityDocNumber",
                                                                     jsonx::kOmitEmpty),
        jsonx::Field<&BatchProductTypeView::manufacture_doc_number>("manufactureDocNumber",
                                                                    jsonx::kOmitEmpty),
        jsonx::Field<&BatchProductTypeView::inspection_doc_number>("inspectionDocNumber",
                                                                   jsonx::kOmitEmpty),
        jsonx::Field<&BatchProductTypeView::released_by>("releasedBy", jsonx::kOmitEmpty),
        jsonx::Field<&BatchProductTypeView::released_at>("releasedAt"),
    };
    return fields;
  }
};

struct BatchReleaseView {
  std::string signature_image;
  std::string kind;
  std::string algorithm;
  std::string signed_by;
  response::Instant signed_at;
  std::string integrity;
  std::string reason;
  std::string certificate_subject;
  std::string certificate_serial;
  std::string container;
  bool qualified_container = false;

  static const jsonx::Fields<BatchReleaseView>& JsonFields() {
    static const jsonx::Fields<BatchReleaseView> fields{
        jsonx::Field<&BatchReleaseView::signature_image>("signatureImage", jsonx::kOmitEmpty),
        jsonx::Field<&BatchReleaseView::kind>("kind"),
        jsonx::Field<&BatchReleaseView::algorithm>("algorithm", jsonx::kOmitEmpty),
        jsonx::Field<&BatchReleaseView::signed_by>("signedBy"),
        jsonx::Field<&BatchReleaseView::signed_at>("signedAt"),
        jsonx::Field<&BatchReleaseView::integrity>("integrity"),
        jsonx::Field<&BatchReleaseView::reason>("reason", jsonx::kOmitEmpty),
        jsonx::Field<&BatchReleaseView::certificate_subject>("certificateSubject",
                                                             jsonx::kOmitEmpty),
        jsonx::Field<&BatchReleaseView::certificate_serial>("certificateSerial", jsonx::kOmitEmpty),
        jsonx::Field<&BatchReleaseView::container>("container"),
        jsonx::Field<&BatchReleaseView::qualified_container>("qualifiedContainer"),
    };
    return fields;
  }
};

struct BatchDocument {
  std::string batch_number;
  std::string source_batch;
  std::string day;
  BatchProductView product;
  std::string application_route;
  std::string correction_factor;
  std::string target_content;
  std::optional<BatchProductTypeView> product_type;
  std::int64_t fill_weight_mg = 0;
  std::int64_t package_count = 0;
  std::int64_t total_weight_mg = 0;
  response::Instant produced_at;
  response::Instant use_by_date;
  bool expired = false;
  std::string operator_name;
  std::string inspection;
  std::string storage_location;
  std::string notes;
  std::string scale;
  std::optional<std::vector<std::int64_t>> weighed_amounts_mg;
  std::int64_t sold_count = 0;
  std::int64_t remaining = 0;
  std::string status;
  std::optional<BatchReleaseView> release;
  response::Instant created_at;
  response::Instant updated_at;

  static const jsonx::Fields<BatchDocument>& JsonFields() {
    static const jsonx::Fields<BatchDocument> fields{
        jsonx::Field<&BatchDocument::batch_number>("batchNumber"),
        jsonx::Field<&BatchDocument::source_batch>("sourceBatch"),
        jsonx::Field<&BatchDocument::day>("day"),
        jsonx::Field<&BatchDocument::product>("product"),
        jsonx::Field<&BatchDocument::application_route>("applicationRoute"),
        jsonx::Field<&BatchDocument::correction_factor>("correctionFactor", jsonx::kOmitEmpty),
        jsonx::Field<&BatchDocument::target_content>("targetContent", jsonx::kOmitEmpty),
        jsonx::Field<&BatchDocument::product_type>("productType", jsonx::kOmitEmpty),
        jsonx::Field<&BatchDocument::fill_weight_mg>("fillWeightMg"),
        jsonx::Field<&BatchDocument::package_count>("packageCount"),
        jsonx::Field<&BatchDocument::total_weight_mg>("totalWeightMg"),
        jsonx::Field<&BatchDocument::produced_at>("producedAt"),
        jsonx::Field<&BatchDocument::use_by_date>("useByDate"),
        jsonx::Field<&BatchDocument::expired>("expired"),
        jsonx::Field<&BatchDocument::operator_name>("operator", jsonx::kOmitEmpty),
        jsonx::Field<&BatchDocument::inspection>("inspection", jsonx::kOmitEmpty),
        jsonx::Field<&BatchDocument::storage_location>("storageLocation", jsonx::kOmitEmpty),
        jsonx::Field<&BatchDocument::notes>("notes", jsonx::kOmitEmpty),
        jsonx::Field<&BatchDocument::scale>("scale", jsonx::kOmitEmpty),
        jsonx::Field<&BatchDocument::weighed_amounts_mg>("weighedAmountsMg", jsonx::kOmitEmpty),
        jsonx::Field<&BatchDocument::sold_count>("soldCount"),
        jsonx::Field<&BatchDocument::remaining>("remaining"),
        jsonx::Field<&BatchDocument::status>("status"),
        jsonx::Field<&BatchDocument::release>("release", jsonx::kOmitEmpty),
        jsonx::Field<&BatchDocument::created_at>("createdAt"),
        jsonx::Field<&BatchDocument::updated_at>("updatedAt"),
    };
    return fields;
  }
};

struct BatchQuotaView {
  std::int64_t limit = 0;
  std::int64_t produced = 0;
  std::int64_t remaining = 0;

  static const jsonx::Fields<BatchQuotaView>& JsonFields() {
    static const jsonx::Fields<BatchQuotaView> fields{
        jsonx::Field<&BatchQuotaView::limit>("limit"),
        jsonx::Field<&BatchQuotaView::produced>("produced"),
        jsonx::Field<&BatchQuotaView::remaining>("remaining"),
    };
    return fields;
  }
};

struct BatchSummaryView {
  std::int64_t total = 0;
  std::int64_t open = 0;
  std::int64_t released = 0;
  std::int64_t stock = 0;
  std::int64_t expired = 0;
  std::int64_t sold = 0;
  std::string day;
  std::int64_t runs = 0;
  BatchQuotaView quota;

  static const jsonx::Fields<BatchSummaryView>& JsonFields() {
    static const jsonx::Fields<BatchSummaryView> fields{
        jsonx::Field<&BatchSummaryView::total>("total"),
        jsonx::Field<&BatchSummaryView::open>("open"),
        jsonx::Field<&BatchSummaryView::released>("released"),
        jsonx::Field<&BatchSummaryView::stock>("stock"),
        jsonx::Field<&BatchSummaryView::expired>("expired"),
        jsonx::Field<&BatchSummaryView::sold>("sold"),
        jsonx::Field<&BatchSummaryView::day>("day"),
        jsonx::Field<&BatchSummaryView::runs>("runs"),
        jsonx::Field<&BatchSummaryView::quota>("quota"),
    };
    return fields;
  }
};

struct BatchCollection {
  std::vector<BatchDocument> items;
  std::int64_t page = 0;
  std::int64_t size = 0;
  std::int64_t total = 0;
  BatchSummaryView summary;

  static const jsonx::Fields<BatchCollection>& JsonFields() {
    static const jsonx::Fields<BatchCollection> fields{
        jsonx::Field<&BatchCollection::items>("items"),
        jsonx::Field<&BatchCollection::page>("page"),
        jsonx::Field<&BatchCollection::size>("size"),
        jsonx::Field<&BatchCollection::total>("total"),
        jsonx::Field<&BatchCollection::summary>("summary"),
    };
    return fields;
  }
};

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

BatchDocument DocumentOf(const bp::Integrity& verdict, const bp::Batch& b, clock::Instant now) {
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
  if (b.actual_weights && !b.actual_weights->empty()) doc.weighed_amounts_mg = *b.actual_weights;
  if (b.signature) doc.release = BatchReleaseViewOf(verdict, *b.signature);
  return doc;
}

// ---- shared steps --------------------------------------------------------

bool Ready(httpx::ResponseWriter& w, const BatchProductionDeps& d) {
  if (d.batches && d.now && d.location != nullptr) return true;
  response::Error(w, Unavailable());
  return false;
}

// A pharmacy session's tenant. Unlike the settings families an invalid
// pharmacy identifier is tenant.unknown: the run store names it so too.
std::optional<tenant::ID> Scope(httpx::ResponseWriter& w, const httpx::Request& r) {
  const std::optional<auth::Session> session = SessionFrom(r.context);
  if (!session) {
    response::Error(w, AuthRequired());
    return std::nullopt;
  }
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

std::optional<bp::Batch> Load(httpx::ResponseWriter& w, const httpx::Request& r,
                              const tenant::ID& tenant, const BatchProductionDeps& d) {
  errs::Result<bp::Nr> nr = bp::ParseNr(r.PathValue("batchNumber"));
  if (!nr) {
    response::Error(w, BatchFault(nr.error()));
    return std::nullopt;
  }
  errs::Result<std::optional<bp::Batch>> found = d.batches->Get(r.context, tenant, *nr);
  if (!found) {
    response::Error(w, found.error());
    return std::nullopt;
  }
  if (!*found) {
    response::Error(w, apperr::New("batch.not_found"));
    return std::nullopt;
  }
  return std::move(**found);
}

void Answer(httpx::ResponseWriter& w, const tenant::ID& tenant, int status,
            const BatchProductionDeps& d, const bp::Batch& b) {
  const bp::Integrity verdict = bp::VerifyRelease(tenant, d.verifiers, b);
  if (b.signature || b.status == bp::Status::kReleased) {
    response::ReleaseIntegrity(w, bp::String(verdict.status));
  }
  BatchDocument doc = DocumentOf(verdict, b, d.now());
  if (doc.release && b.signature->drawing && verdict.status == bp::IntegrityStatus::kVerified) {
    doc.release->signature_image = b.signature->drawing->image;
  }
  response::JSON(w, status, doc);
}

void Remove(httpx::ResponseWriter& w, const httpx::Request& r, const tenant::ID& tenant,
            const BatchProductionDeps& d, const bp::Batch& b) {
  if (errs::Result<void> removable = b.CheckRemovable(); !removable) {
    response::Error(w, BatchFault(removable.error()));
    return;
  }
  if (errs::Result<void> deleted = d.batches->Delete(r.context, tenant, b.nr); !deleted) {
    response::Error(w, deleted.error());
    return;
  }
  response::NoContent(w);
}

void HandleBatch(const BatchProductionDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!response::Allow(w, r, {"GET", "DELETE"})) return;
  if (!Ready(w, d)) return;
  const std::optional<tenant::ID> tenant = Scope(w, r);
  if (!tenant) return;
  const std::optional<bp::Batch> b = Load(w, r, *tenant, d);
  if (!b) return;
  if (r.method == "DELETE") {
    Remove(w, r, *tenant, d, *b);
    return;
  }
  Answer(w, *tenant, 200, d, *b);
}

// ---- list ----------------------------------------------------------------

// A day written exactly like 2024-03-01, a date the calendar has.
std::optional<domain::production::Day> ParseCalendarDay(std::string_view text) {
  const errs::Result<domain::analytics::DayKey> key = domain::analytics::ParseDayKey(text);
  if (!key) return std::nullopt;
  return domain::production::Day{key->year(), key->month(), key->day()};
}

// The summary's day: the parameter's first value, or today in the zone.
std::optional<domain::production::Day> SummaryDay(httpx::ResponseWriter& w, const httpx::Request& r,
                                                  const BatchProductionDeps& d,
                                                  clock::Instant now) {
  const std::string text = r.url.Query().Get("day");
  if (text.empty()) return domain::production::DayOf(now, d.location);
  std::optional<domain::production::Day> day = ParseCalendarDay(text);
  if (!day) response::Error(w, paging::InvalidParameter("day"));
  return day;
}

const std::vector<paging::Column<bp::Batch>>& BatchColumns() {
  using Col = paging::Column<bp::Batch>;
  const auto by_produced = [](const bp::Batch& a, const bp::Batch& b) {
    return a.produced_at < b.produced_at;
  };
  const auto signer = [](const bp::Batch& b) {
    return b.signature ? paging::Fold(textfold::TrimSpace(b.signature->signed_by)) : std::string();
  };
  static const std::vector<Col> columns{
      Col{"number", [](const bp::Batch& a, const bp::Batch& b) { return a.nr < b.nr; }, nullptr},
      Col{"product",
          [](const bp::Batch& a, const bp::Batch& b) {
            return paging::Fold(a.product.name) < paging::Fold(b.product.name);
          },
          nullptr},
      Col{"producedAt", by_produced, nullptr},
      Col{"dates", by_produced, nullptr},
      Col{"filling",
          [](const bp::Batch& a, const bp::Batch& b) { return a.fill_weight < b.fill_weight; },
          nullptr},
      Col{"storage",
          [](const bp::Batch& a, const bp::Batch& b) {
            return paging::Fold(a.storage_location) < paging::Fold(b.storage_location);
          },
          [](const bp::Batch& b) { return textfold::TrimSpace(b.storage_location).empty(); }},
      Col{"stock",
          [](const bp::Batch& a, const bp::Batch& b) { return a.Remaining() < b.Remaining(); },
          [](const bp::Batch& b) { return b.status != bp::Status::kReleased; }},
      Col{"signedBy",
          [signer](const bp::Batch& a, const bp::Batch& b) { return signer(a) < signer(b); },
          [signer](const bp::Batch& b) { return signer(b).empty(); }},
  };
  return columns;
}

BatchSummaryView SummaryViewOf(const bp::Summary& s) {
  return BatchSummaryView{
      .total = s.total,
      .open = s.open,
      .released = s.released,
      .stock = s.stock,
      .expired = s.expired,
      .sold = s.sold,
      .day = s.day.String(),
      .runs = s.runs,
      .quota = BatchQuotaView{s.quota.limit, s.quota.produced, s.quota.remaining},
  };
}

void List(httpx::ResponseWriter& w, httpx::Request& r, const tenant::ID& tenant,
          const BatchProductionDeps& d) {
  const clock::Instant now = d.now();
  const std::optional<domain::production::Day> day = SummaryDay(w, r, d, now);
  if (!day) return;
  const errs::Result<paging::Page> page = paging::Read(r.url.Query(), 50, 200);
  if (!page) {
    response::Error(w, page.error());
    return;
  }
  const std::span<const paging::Column<bp::Batch>> columns(BatchColumns());
  const errs::Result<paging::Sorting> sorting =
      paging::ReadSorting<bp::Batch>(r.url.Query(), columns);
  if (!sorting) {
    response::Error(w, sorting.error());
    return;
  }
  errs::Result<std::vector<bp::Batch>> runs = d.batches->List(r.context, tenant);
  if (!runs) {
    response::Error(w, runs.error());
    return;
  }
  const bp::Summary summary = bp::Summarise(tenant, *runs, d.verifiers, *day, now);
  const std::vector<bp::Batch> sorted = paging::Sort<bp::Batch>(*runs, *sorting, columns);
  paging::PageOf<BatchDocument> cut =
      paging::Map(std::span<const bp::Batch>(sorted), *page, [&](const bp::Batch& b) {
        return DocumentOf(bp::VerifyRelease(tenant, d.verifiers, b), b, now);
      });
  response::JSON(w, 200,
                 BatchCollection{
                     .items = std::move(cut.items),
                     .page = cut.page,
                     .size = cut.size,
                     .total = cut.total,
                     .summary = SummaryViewOf(summary),
                 });
}

void HandleCollection(const BatchProductionDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!response::Allow(w, r, {"GET"})) return;
  if (!Ready(w, d)) return;
  const std::optional<tenant::ID> tenant = Scope(w, r);
  if (!tenant) return;
  List(w, r, *tenant, d);
}

errs::Error QuotaFault(const domain::production::QuotaError& q, const errs::Error& err) {
  if (!apperr::RegisteredStatus(q.code().String())) return apperr::Internal(err);
  apperr::ParamMap params{{"limit", q.limit()}, {"requested", q.requested()}};
  if (q.code() == apperr::Code("batch.daily_limit_exceeded")) {
    params.emplace("already", q.already());
    params.emplace("remaining", q.remaining());
  }
  return apperr::New(q.code()).WithParams(apperr::MustParams(params)).Wrap(err);
}

}  // namespace

errs::Error BatchFault(const errs::Error& err) {
  if (apperr::HasCode(err, apperr::Code("data.snapshot_cold"))) return err;
  if (const auto q = errs::As<domain::production::QuotaError>(err)) return QuotaFault(*q, err);
  const auto own = errs::As<bp::Error>(err);
  if (!own) return err;
  const bp::Fault& f = own->fault();
  if (!apperr::RegisteredStatus(f.code.String())) return apperr::Internal(err);
  apperr::Error fault = apperr::New(f.code);
  if (f.code == apperr::Code("batch.stock_insufficient")) {
    fault = fault.WithParams(apperr::MustParams({{"remaining", f.remaining}}));
  } else if (f.code == apperr::Code("batch.sold_count_negative")) {
    fault = fault.WithParams(apperr::MustParams({{"soldCount", f.got}}));
  } else if (f.code == apperr::Code("batch.weight_count_mismatch")) {
    fault = fault.WithParams(apperr::MustParams({{"expected", f.expected}, {"got", f.got}}));
  }
  return fault.Wrap(err);
}

void RegisterBatchProduction(APIMux& mux, const BatchProductionDeps& deps) {
  using Handler = void (*)(const BatchProductionDeps&, httpx::ResponseWriter&, httpx::Request&);
  const std::pair<const char*, Handler> routes[] = {
      {"/api/v1/batch-production", HandleCollection},
      {"/api/v1/batch-production/{batchNumber}", HandleBatch},
  };
  for (const auto& [pattern, handle] : routes) {
    mux.Handle(pattern,
               [deps, handle](httpx::ResponseWriter& w, httpx::Request& r) { handle(deps, w, r); });
  }
}

}  // namespace kalvento::httpapi
