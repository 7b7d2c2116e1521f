#include "internal/httpapi/batch_routes.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "internal/domain/analytics/days.h"
#include "internal/domain/batchproduction/batch.h"
#include "internal/domain/batchproduction/error.h"
#include "internal/domain/batchproduction/fulfilment.h"
#include "internal/domain/batchproduction/numbers.h"
#include "internal/domain/inventory/stock.h"
#include "internal/domain/production/quota.h"
#include "internal/httpapi/batch_match_view.h"
#include "internal/httpapi/paging/paging.h"
#include "internal/httpapi/paging/sorting.h"
#include "internal/httpapi/response/allow.h"
#include "internal/httpapi/response/document.h"
#include "internal/httpapi/response/instant.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/httpapi/response/release_integrity.h"
#include "internal/httpapi/route_faults.h"
#include "internal/httpapi/router.h"
#include "internal/httpapi/session.h"
#include "internal/kernel/apperr/apperr.h"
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

void Create(httpx::ResponseWriter& w, httpx::Request& r, const tenant::ID& tenant,
            const BatchProductionDeps& d);

void HandleCollection(const BatchProductionDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!response::Allow(w, r, {"GET", "POST"})) return;
  if (!Ready(w, d)) return;
  const std::optional<tenant::ID> tenant = Scope(w, r);
  if (!tenant) return;
  if (r.method == "POST") {
    Create(w, r, *tenant, d);
    return;
  }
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

// ---- create --------------------------------------------------------------

struct BatchCreateRequest {
  std::string product_name;
  std::string product_key;
  std::string product_id;
  std::string pzn;
  std::string category;
  std::string product_kind;
  std::string genetics;
  std::string producer;
  std::string thc;
  std::string cbd;
  bool irradiated = false;
  std::string source_batch;
  std::int64_t fill_weight_mg = 0;
  std::int64_t package_count = 0;
  std::string application_route;
  std::string correction_factor;
  std::string target_content;
  std::string operator_name;
  std::string inspection;
  std::string storage_location;
  std::string notes;
  std::string scale;
  std::string produced_at;

  static const jsonx::Fields<BatchCreateRequest>& JsonFields() {
    using T = BatchCreateRequest;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::product_name>("productName"),
        jsonx::Field<&T::product_key>("productKey"),
        jsonx::Field<&T::product_id>("productId"),
        jsonx::Field<&T::pzn>("pzn"),
        jsonx::Field<&T::category>("category"),
        jsonx::Field<&T::product_kind>("productKind"),
        jsonx::Field<&T::genetics>("genetics"),
        jsonx::Field<&T::producer>("producer"),
        jsonx::Field<&T::thc>("thc"),
        jsonx::Field<&T::cbd>("cbd"),
        jsonx::Field<&T::irradiated>("irradiated"),
        jsonx::Field<&T::source_batch>("sourceBatch"),
        jsonx::Field<&T::fill_weight_mg>("fillWeightMg"),
        jsonx::Field<&T::package_count>("packageCount"),
        jsonx::Field<&T::application_route>("applicationRoute"),
        jsonx::Field<&T::correction_factor>("correctionFactor"),
        jsonx::Field<&T::target_content>("targetContent"),
        jsonx::Field<&T::operator_name>("operator"),
        jsonx::Field<&T::inspection>("inspection"),
        jsonx::Field<&T::storage_location>("storageLocation"),
        jsonx::Field<&T::notes>("notes"),
        jsonx::Field<&T::scale>("scale"),
        jsonx::Field<&T::produced_at>("producedAt"),
    };
    return fields;
  }
};

void AddBatchMalformed(apperr::ValidationError& faults, std::string_view field,
                       std::string_view pattern) {
  faults.AddWithParams(*apperr::FieldByName(field), "validation.malformed",
                       apperr::MustParams({{"pattern", std::string(pattern)}}));
}

// The kind, route and production date of a create, every refusal collected.
struct BatchCreateChoices {
  bp::Kind kind = bp::Kind::kUnknown;
  bp::Route route = bp::Route::kNone;
  clock::Instant produced_at{};
};

std::optional<BatchCreateChoices> ReadCreateChoices(httpx::ResponseWriter& w,
                                                    const BatchCreateRequest& in,
                                                    const date::time_zone* location) {
  apperr::ValidationError faults = apperr::NewValidation();
  BatchCreateChoices out;
  if (in.product_kind == "flower") {
    out.kind = bp::Kind::kFlower;
  } else if (in.product_kind == "extract") {
    out.kind = bp::Kind::kExtract;
  } else {
    AddBatchMalformed(faults, "productKind", "flower|extract");
  }
  if (in.application_route == "inhalation") {
    out.route = bp::Route::kInhalation;
  } else if (in.application_route == "peroral") {
    out.route = bp::Route::kPeroral;
  } else if (!in.application_route.empty() && in.application_route != "none") {
    AddBatchMalformed(faults, "applicationRoute", "inhalation|peroral");
  }
  if (!in.produced_at.empty()) {
    if (std::optional<clock::Instant> at = ParseProductionDate(in.produced_at, location)) {
      out.produced_at = *at;
    } else {
      AddBatchMalformed(faults, "producedAt", "YYYY-MM-DD | YYYY-MM-DDThh:mm:ss[.sss]Z");
    }
  }
  // A run's record names who made it: without a name no pharmacist could
  // answer for the packages.
  if (textfold::TrimSpace(in.operator_name).empty()) {
    faults.Add(*apperr::FieldByName("operator"), "validation.required");
  }
  if (std::optional<apperr::Error> refused = faults.Err()) {
    response::Error(w, *refused);
    return std::nullopt;
  }
  return out;
}

// What the domain needs to decide a create beyond the request itself.
struct BatchCreateContext {
  clock::Instant now{};
  std::optional<bp::ProductTypeRef> product_type{};
  bool product_type_required = false;
  std::int64_t packages_today = 0;
  std::int64_t sequence = 1;
};

errs::Result<BatchCreateContext> GatherCreateContext(const ctx::Context& c,
                                                     const tenant::ID& tenant,
                                                     const BatchProductionDeps& d,
                                                     const BatchCreateRequest& in,
                                                     clock::Instant produced_at) {
  BatchCreateContext out;
  out.now = d.now();
  // Without a gate there is no product type and none is required.
  if (d.product_gate) {
    const domain::products::GateAnswer gate =
        d.product_gate->ProductType(c, tenant, in.product_key, in.product_name);
    if (gate.err) return errs::Fail(gate.err);
    out.product_type = gate.ref;
    out.product_type_required = gate.required;
  }
  // A refused charge is the domain's to report; nothing is reserved for it.
  const errs::Result<bp::Charge> charge = bp::ParseCharge(in.source_batch);
  if (!charge) return out;
  const domain::production::Day day = domain::production::DayOf(
      produced_at == clock::Instant{} ? out.now : produced_at, d.location);
  KV_ASSIGN_OR_RETURN(out.packages_today, d.batches->PackagesOnDay(c, tenant, day));
  KV_ASSIGN_OR_RETURN(out.sequence, d.batches->NextBatchSequence(c, tenant, *charge));
  return out;
}

void Create(httpx::ResponseWriter& w, httpx::Request& r, const tenant::ID& tenant,
            const BatchProductionDeps& d) {
  BatchCreateRequest in;
  if (!response::DecodeJSON(w, r, in)) return;
  const std::optional<BatchCreateChoices> choices = ReadCreateChoices(w, in, d.location);
  if (!choices) return;
  errs::Result<BatchCreateContext> context =
      GatherCreateContext(r.context, tenant, d, in, choices->produced_at);
  if (!context) {
    response::Error(w, context.error());
    return;
  }
  errs::Result<bp::Batch> run = bp::NewBatch(bp::BatchInput{
      .product =
          bp::Product{
              .name = in.product_name,
              .key = in.product_key,
              .id = in.product_id,
              .pzn = in.pzn,
              .category = in.category,
              .kind = choices->kind,
              .genetics = in.genetics,
              .producer = in.producer,
              .thc = in.thc,
              .cbd = in.cbd,
              .irradiated = in.irradiated,
          },
      .charge = in.source_batch,
      .fill_weight = in.fill_weight_mg,
      .package_count = in.package_count,
      .application_route = choices->route,
      .correction_factor = in.correction_factor,
      .target_content = in.target_content,
      .operator_name = in.operator_name,
      .inspection = in.inspection,
      .storage_location = in.storage_location,
      .notes = in.notes,
      .scale = in.scale,
      .product_type_ref = context->product_type,
      .now = context->now,
      .location = d.location,
      .produced_at = choices->produced_at,
      .packages_today = context->packages_today,
      .sequence = context->sequence,
      .product_type_required = context->product_type_required,
  });
  if (!run) {
    response::Error(w, BatchFault(run.error()));
    return;
  }
  // The store sums the day again inside its transaction, so two creates
  // racing for the same day's last packages cannot both pass.
  const domain::production::Day day = domain::production::DayOf(run->produced_at, d.location);
  const std::int64_t requested = run->package_count;
  errs::Result<void> created = d.batches->Create(
      r.context, tenant, *run, day, [requested](std::int64_t already) -> errs::Result<void> {
        return domain::production::CheckDailyQuota(already, requested);
      });
  if (!created) {
    response::Error(w, BatchFault(created.error()));
    return;
  }
  Answer(w, tenant, 201, d, *run);
}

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

struct BatchReleaseRequest {
  std::string password;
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

std::optional<BatchRunCall> StartRunCall(const BatchProductionDeps& d, httpx::ResponseWriter& w,
                                         httpx::Request& r, std::string_view method) {
  if (!response::Allow(w, r, {std::string(method)})) return std::nullopt;
  if (!Ready(w, d)) return std::nullopt;
  std::optional<tenant::ID> tenant = Scope(w, r);
  if (!tenant) return std::nullopt;
  std::optional<bp::Batch> run = Load(w, r, *tenant, d);
  if (!run) return std::nullopt;
  return BatchRunCall{std::move(*tenant), std::move(*run)};
}

// Applies a change to the stored run inside the store's transaction and
// answers the stored result.
void UpdateAndAnswer(httpx::ResponseWriter& w, httpx::Request& r, const BatchRunCall& call,
                     const BatchProductionDeps& d, const bp::ApplyFunc& change) {
  errs::Result<bp::Batch> stored = d.batches->Update(r.context, call.tenant, call.run.nr, change);
  if (!stored) {
    response::Error(w, BatchFault(stored.error()));
    return;
  }
  Answer(w, call.tenant, 200, d, *stored);
}

void HandleWeights(const BatchProductionDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<BatchRunCall> call = StartRunCall(d, w, r, "PUT");
  if (!call) return;
  BatchWeightsRequest in;
  if (!response::DecodeJSON(w, r, in)) return;
  const clock::Instant now = d.now();
  UpdateAndAnswer(w, r, *call, d, [&](bp::Batch stored) -> errs::Result<bp::Batch> {
    KV_TRY(stored.RecordWeighing(in.weighed_amounts_mg, now));
    return stored;
  });
}

void HandleSales(const BatchProductionDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<BatchRunCall> call = StartRunCall(d, w, r, "POST");
  if (!call) return;
  BatchSaleRequest in;
  if (!response::DecodeJSON(w, r, in)) return;
  UpdateAndAnswer(w, r, *call, d, [&](bp::Batch stored) -> errs::Result<bp::Batch> {
    const bp::Integrity verdict = bp::VerifyRelease(call->tenant, d.verifiers, stored);
    KV_TRY(stored.Sell(in.quantity, d.now(), verdict));
    return stored;
  });
}

// Stores a run signed outside any transaction, only when nothing changed
// the run since it was read.
errs::Result<bp::Batch> StoreSigned(const ctx::Context& c, const tenant::ID& tenant,
                                    const BatchProductionDeps& d, const bp::Batch& loaded,
                                    const bp::Batch& run) {
  const clock::Instant read_update = loaded.updated_at;
  return d.batches->Update(
      c, tenant, loaded.nr, [&](const bp::Batch& stored) -> errs::Result<bp::Batch> {
        if (stored.updated_at != read_update) {
          return errs::Fail(
              bp::CodeError(apperr::Code("batch.release_changed_under_signature"), stored.nr));
        }
        return run;
      });
}

// Signs a copy of the run as read and stores it.
errs::Result<bp::Batch> SignAndStore(const ctx::Context& c, const tenant::ID& tenant,
                                     const BatchProductionDeps& d, const bp::Batch& loaded,
                                     domain::approvals::Method method,
                                     const bp::ReleaseRequest& request) {
  bp::Batch run = loaded;
  KV_TRY(method == domain::approvals::Method::kQES
             ? d.releaser->ReleaseWithQES(c, tenant, &run, request)
             : d.releaser->Release(tenant, &run, request));
  return StoreSigned(c, tenant, d, loaded, run);
}

void HandleRelease(const BatchProductionDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!response::Allow(w, r, {"POST"})) return;
  if (!Ready(w, d)) return;
  const std::optional<tenant::ID> tenant = Scope(w, r);
  if (!tenant) return;
  if (!d.releaser || !d.release.Available()) {
    response::Error(w, Unavailable());
    return;
  }
  std::optional<bp::Batch> loaded = Load(w, r, *tenant, d);
  if (!loaded) return;
  BatchReleaseRequest in;
  if (!response::DecodeJSON(w, r, in)) return;
  apperr::ValidationError faults = apperr::NewValidation();
  const std::optional<std::string> method =
      in.method.empty() ? std::nullopt : std::optional<std::string>(in.method);
  ReleaseProof proof =
      ReadReleaseProof(method, in.password, in.signature_image, /*allow_qes=*/true, faults);
  if (std::optional<apperr::Error> refused = faults.Err()) {
    response::Error(w, *refused);
    return;
  }
  const std::optional<integrations::release::ReleaseApprover> approver =
      AuthenticateRelease(w, r, in.password, proof.method, d.release, SessionFrom(r.context));
  if (!approver) return;
  const bp::ReleaseRequest request{
      .pharmacist = approver->name, .account = approver->account, .drawing = proof.drawing};
  errs::Result<bp::Batch> stored =
      SignAndStore(r.context, *tenant, d, *loaded, proof.method, request);
  if (!stored) {
    response::Error(w, BatchFault(stored.error()));
    return;
  }
  Answer(w, *tenant, 200, d, *stored);
}

struct CollectiveReleaseRequest {
  std::vector<std::string> batch_numbers;
  std::optional<std::string> method;
  std::string password;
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

void HandleCollectiveRelease(const BatchProductionDeps& d, httpx::ResponseWriter& w,
                             httpx::Request& r) {
  if (!response::Allow(w, r, {"POST"})) return;
  if (!Ready(w, d)) return;
  const std::optional<tenant::ID> tenant = Scope(w, r);
  if (!tenant) return;
  if (!d.releaser || !d.approvals_queue || !d.release.Available()) {
    response::Error(w, Unavailable());
    return;
  }
  CollectiveReleaseRequest in;
  if (!response::DecodeJSON(w, r, in)) return;
  apperr::ValidationError faults = apperr::NewValidation();
  const ReleaseProof proof =
      ReadReleaseProof(in.method, in.password, in.signature_image, /*allow_qes=*/true, faults);
  const std::vector<std::string> numbers =
      ReadCollectiveIdentifiers(in.batch_numbers, "batchNumbers", faults);
  if (std::optional<apperr::Error> refused = faults.Err()) {
    response::Error(w, *refused);
    return;
  }
  const std::optional<integrations::release::ReleaseApprover> approver =
      AuthenticateRelease(w, r, in.password, proof.method, d.release, SessionFrom(r.context));
  if (!approver) return;
  const bp::ReleaseRequest request{
      .pharmacist = approver->name, .account = approver->account, .drawing = proof.drawing};
  AnswerCollectiveRelease(
      w, r, *d.approvals_queue, *tenant, numbers, proof.method, CollectiveRecords::kBatches,
      [&](const ctx::Context& c,
          const std::string& id) -> errs::Result<domain::approvals::Approval> {
        KV_ASSIGN_OR_RETURN(const bp::Nr nr, bp::ParseNr(id));
        KV_ASSIGN_OR_RETURN(const std::optional<bp::Batch> found, d.batches->Get(c, *tenant, nr));
        if (!found) return errs::Fail(apperr::New("batch.not_found"));
        KV_TRY(SignAndStore(c, *tenant, d, *found, proof.method, request));
        return domain::approvals::Approval{};
      });
}

// ---- qualified release in two steps --------------------------------------

constexpr QESFamily kBatchQES{
    .kind = "defektur-release",
    .failed = "batch.qes_failed",
    .ticket_invalid = "batch.qes_ticket_invalid",
    .payload_mismatch = "batch.qes_payload_mismatch",
    .identity_mismatch = "batch.qes_identity_mismatch",
    .fault = BatchFault,
};

// The run a qualified release of one request reads and files: the payload
// is always computed from the run as it is stored now, and the signed run
// is stored only over the run it was computed from.
class BatchQESRecords final : public domain::qes::Records {
 public:
  BatchQESRecords(const BatchProductionDeps& d, tenant::ID tenant,
                  integrations::release::ReleaseApprover approver)
      : d_(d), tenant_(std::move(tenant)), approver_(std::move(approver)) {}

  errs::Result<std::string> Payload(const ctx::Context& c, std::string_view subject,
                                    const domain::qes::Signature& partial) override {
    KV_ASSIGN_OR_RETURN(const bp::Batch run, Open(c, subject));
    return bp::ReleasePayload(tenant_, run, SignatureOf(partial));
  }

  errs::Result<void> Commit(const ctx::Context& c, std::string_view subject,
                            const domain::qes::Signature& signature) override {
    KV_ASSIGN_OR_RETURN(const bp::Batch loaded, Open(c, subject));
    KV_ASSIGN_OR_RETURN(std::string payload,
                        bp::ReleasePayload(tenant_, loaded, SignatureOf(signature)));
    bp::QESResult result{.value = signature.value,
                         .algorithm = signature.algorithm,
                         .certificate = std::nullopt,
                         .container = bp::SignatureContainer::kRawPKCS11,
                         .signer_name = signature.CertificateName()};
    if (signature.certificate) {
      result.certificate = bp::Certificate{.subject = signature.certificate->subject,
                                           .serial = signature.certificate->serial,
                                           .chain = signature.certificate->chain};
    }
    bp::Batch run = loaded;
    KV_TRY(d_.releaser->AttachQES(
        tenant_, &run,
        bp::ReleaseRequest{.pharmacist = signature.signed_by, .account = approver_.account},
        bp::QESProof{.signed_at = signature.signed_at,
                     .payload = std::move(payload),
                     .result = std::move(result)}));
    KV_ASSIGN_OR_RETURN(bp::Batch stored, StoreSigned(c, tenant_, d_, loaded, run));
    released_ = std::move(stored);
    return {};
  }

  const std::optional<bp::Batch>& released() const { return released_; }

 private:
  bp::Signature SignatureOf(const domain::qes::Signature& s) const {
    return bp::Signature{.kind = bp::SignatureKind::kQESHBA,
                         .signed_by = s.signed_by,
                         .signed_at = s.signed_at,
                         .payload_version = 2,
                         .account = approver_.account};
  }

  errs::Result<bp::Batch> Open(const ctx::Context& c, std::string_view subject) const {
    KV_ASSIGN_OR_RETURN(const bp::Nr nr, bp::ParseNr(subject));
    KV_ASSIGN_OR_RETURN(std::optional<bp::Batch> found, d_.batches->Get(c, tenant_, nr));
    if (!found) return errs::Fail(bp::CodeError("batch.not_found", nr));
    if (found->signature) return errs::Fail(bp::CodeError("batch.already_released", nr));
    return std::move(*found);
  }

  const BatchProductionDeps& d_;
  const tenant::ID tenant_;
  const integrations::release::ReleaseApprover approver_;
  std::optional<bp::Batch> released_;
};

struct BatchQESCall {
  tenant::ID tenant;
  bp::Nr nr;
};

// The checks both steps take first; nothing once answered.
std::optional<BatchQESCall> StartQESCall(const BatchProductionDeps& d, httpx::ResponseWriter& w,
                                         httpx::Request& r) {
  if (!response::Allow(w, r, {"POST"})) return std::nullopt;
  if (!Ready(w, d)) return std::nullopt;
  std::optional<tenant::ID> tenant = Scope(w, r);
  if (!tenant) return std::nullopt;
  if (!d.releaser || !d.release.identify || !d.qes.handshake) {
    response::Error(w, Unavailable());
    return std::nullopt;
  }
  errs::Result<bp::Nr> nr = bp::ParseNr(r.PathValue("batchNumber"));
  if (!nr) {
    response::Error(w, BatchFault(nr.error()));
    return std::nullopt;
  }
  return BatchQESCall{std::move(*tenant), std::move(*nr)};
}

void HandleQESPrepare(const BatchProductionDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<BatchQESCall> call = StartQESCall(d, w, r);
  if (!call) return;
  QESPrepareRequest in;
  if (!response::DecodeJSON(w, r, in)) return;
  const std::optional<integrations::release::ReleaseApprover> approver =
      QESApproverOf(w, r, *d.release.identify);
  if (!approver) return;
  PrepareQES(w, r, kBatchQES, d.qes, call->tenant, call->nr.String(), approver->name,
             in.certificate_name, std::make_shared<BatchQESRecords>(d, call->tenant, *approver),
             d.now);
}

void HandleQESFinish(const BatchProductionDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<BatchQESCall> call = StartQESCall(d, w, r);
  if (!call) return;
  QESFinishRequest in;
  if (!response::DecodeJSON(w, r, in)) return;
  errs::Result<QESSubmission> submission = ReadQESSubmission(in);
  if (!submission) return response::Error(w, submission.error());
  const std::optional<integrations::release::ReleaseApprover> approver =
      QESApproverOf(w, r, *d.release.identify);
  if (!approver) return;
  auto records = std::make_shared<BatchQESRecords>(d, call->tenant, *approver);
  if (!FinishQES(w, r, kBatchQES, d.qes, call->nr.String(), approver->name, *submission,
                 in.signature, records, d.now)) {
    return;
  }
  Answer(w, call->tenant, 200, d, *records->released());
}

// ---- documents -----------------------------------------------------------

void HandleDocument(const BatchProductionDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!response::Allow(w, r, {"GET"})) return;
  if (!Ready(w, d)) return;
  const std::optional<tenant::ID> tenant = Scope(w, r);
  if (!tenant) return;
  if (!d.documents) {
    response::Error(w, Unavailable());
    return;
  }
  const std::string document(r.PathValue("document"));
  if (document != "label" && document != "protocol" && document != "inspection") {
    response::Error(w, paging::InvalidParameter("document"));
    return;
  }
  const std::optional<bp::Batch> run = Load(w, r, *tenant, d);
  if (!run) return;
  errs::Result<bp::BatchDocument> rendered =
      d.documents->Document(r.context, *tenant, *run, document);
  if (!rendered) {
    response::Error(w, BatchDocumentFault(rendered.error()));
    return;
  }
  response::PDF(w, rendered->name);
  w.WriteHeader(200);
  errs::Discard(w.Write(rendered->bytes));
}

// ---- coverage and fulfilment ---------------------------------------------

struct BatchCoverageRequest {
  std::vector<std::string> order_numbers;

  static const jsonx::Fields<BatchCoverageRequest>& JsonFields() {
    static const jsonx::Fields<BatchCoverageRequest> fields{
        jsonx::Field<&BatchCoverageRequest::order_numbers>("orderNumbers"),
    };
    return fields;
  }
};

struct BatchFulfilmentRequest {
  std::string order_number;

  static const jsonx::Fields<BatchFulfilmentRequest>& JsonFields() {
    static const jsonx::Fields<BatchFulfilmentRequest> fields{
        jsonx::Field<&BatchFulfilmentRequest::order_number>("orderNumber"),
    };
    return fields;
  }
};

struct BatchCoverageMatchView {
  BatchMatchView match;
  std::int64_t line = 0;

  static const jsonx::Fields<BatchCoverageMatchView>& JsonFields() {
    using T = BatchCoverageMatchView;
    static const jsonx::Fields<T> fields{
        jsonx::Embed<&T::match>(),
        jsonx::Field<&T::line>("line"),
    };
    return fields;
  }
};

struct BatchCoverageOrderView {
  std::string order_number;
  bool covered = false;
  std::string customer;
  std::string code;
  std::vector<BatchCoverageMatchView> matches;

  static const jsonx::Fields<BatchCoverageOrderView>& JsonFields() {
    using T = BatchCoverageOrderView;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::order_number>("orderNumber"),
        jsonx::Field<&T::covered>("covered"),
        jsonx::Field<&T::customer>("customer"),
        jsonx::Field<&T::code>("code", jsonx::kOmitEmpty),
        jsonx::Field<&T::matches>("matches"),
    };
    return fields;
  }
};

struct BatchCoverageView {
  std::vector<BatchCoverageOrderView> orders;

  static const jsonx::Fields<BatchCoverageView>& JsonFields() {
    static const jsonx::Fields<BatchCoverageView> fields{
        jsonx::Field<&BatchCoverageView::orders>("orders"),
    };
    return fields;
  }
};

struct BatchFulfilmentAllocationView {
  std::string batch_production_number;
  std::int64_t packages = 0;

  static const jsonx::Fields<BatchFulfilmentAllocationView>& JsonFields() {
    using T = BatchFulfilmentAllocationView;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::batch_production_number>("batchProductionNumber"),
        jsonx::Field<&T::packages>("packages"),
    };
    return fields;
  }
};

struct BatchFulfilmentView {
  bool already_applied = false;
  std::optional<response::Instant> applied_at;
  std::vector<BatchFulfilmentAllocationView> allocations;

  static const jsonx::Fields<BatchFulfilmentView>& JsonFields() {
    using T = BatchFulfilmentView;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::already_applied>("alreadyApplied"),
        jsonx::Field<&T::applied_at>("appliedAt", jsonx::kOmitEmpty),
        jsonx::Field<&T::allocations>("allocations"),
    };
    return fields;
  }
};

BatchCoverageView BatchCoverageViewOf(const std::vector<bp::CoverageOrder>& orders) {
  BatchCoverageView view;
  for (const bp::CoverageOrder& o : orders) {
    BatchCoverageOrderView row{.order_number = o.number,
                               .covered = o.covered,
                               .customer = o.customer.FullName(),
                               .code = o.code,
                               .matches = {}};
    for (const bp::Match& m : o.matches) {
      row.matches.push_back(
          BatchCoverageMatchView{.match = {.batch_production_number = m.nr.String(),
                                           .storage_location = m.storage_location,
                                           .name = m.name,
                                           .packages = m.packages,
                                           .remaining = m.remaining},
                                 .line = m.line});
    }
    view.orders.push_back(std::move(row));
  }
  return view;
}

void HandleCoverage(const BatchProductionDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!response::Allow(w, r, {"POST"})) return;
  if (!d.fulfilment) {
    response::Error(w, Unavailable());
    return;
  }
  const std::optional<tenant::ID> tenant = Scope(w, r);
  if (!tenant) return;
  BatchCoverageRequest in;
  if (!response::DecodeJSON(w, r, in)) return;
  errs::Result<std::vector<bp::CoverageOrder>> classified =
      d.fulfilment->Classify(r.context, *tenant, in.order_numbers);
  if (!classified) {
    response::Error(w, BatchFault(classified.error()));
    return;
  }
  response::JSON(w, 200, BatchCoverageViewOf(*classified));
}

void HandleFulfilment(const BatchProductionDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!response::Allow(w, r, {"POST"})) return;
  if (!d.fulfilment) {
    response::Error(w, Unavailable());
    return;
  }
  const std::optional<tenant::ID> tenant = Scope(w, r);
  if (!tenant) return;
  BatchFulfilmentRequest in;
  if (!response::DecodeJSON(w, r, in)) return;
  errs::Result<bp::FulfilmentResult> done =
      d.fulfilment->Fulfil(r.context, *tenant, in.order_number);
  if (!done) {
    response::Error(w, BatchFault(done.error()));
    return;
  }
  BatchFulfilmentView view{
      .already_applied = done->already_applied, .applied_at = std::nullopt, .allocations = {}};
  if (done->applied_at != clock::Instant{}) view.applied_at = response::Instant(done->applied_at);
  for (const bp::Allocation& a : done->allocations) {
    view.allocations.push_back({.batch_production_number = a.nr.String(), .packages = a.packages});
  }
  response::JSON(w, 200, view);
}

// ---- pickers -------------------------------------------------------------

struct BatchOperatorView {
  std::string id;
  std::string name;

  static const jsonx::Fields<BatchOperatorView>& JsonFields() {
    static const jsonx::Fields<BatchOperatorView> fields{
        jsonx::Field<&BatchOperatorView::id>("id"),
        jsonx::Field<&BatchOperatorView::name>("name"),
    };
    return fields;
  }
};

struct BatchOperatorsView {
  std::vector<BatchOperatorView> operators;

  static const jsonx::Fields<BatchOperatorsView>& JsonFields() {
    static const jsonx::Fields<BatchOperatorsView> fields{
        jsonx::Field<&BatchOperatorsView::operators>("operators"),
    };
    return fields;
  }
};

struct BatchProductPickerRow {
  std::string id;
  std::string name;
  std::string kind;
  std::string slug;
  std::string pzn;
  std::string thc;
  std::string cbd;
  double stock_grams = 0;

  static const jsonx::Fields<BatchProductPickerRow>& JsonFields() {
    using T = BatchProductPickerRow;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::id>("id"),
        jsonx::Field<&T::name>("name"),
        jsonx::Field<&T::kind>("kind"),
        jsonx::Field<&T::slug>("slug", jsonx::kOmitEmpty),
        jsonx::Field<&T::pzn>("pzn", jsonx::kOmitEmpty),
        jsonx::Field<&T::thc>("thc", jsonx::kOmitEmpty),
        jsonx::Field<&T::cbd>("cbd", jsonx::kOmitEmpty),
        jsonx::Field<&T::stock_grams>("stockGrams"),
    };
    return fields;
  }
};

struct BatchProductPickerView {
  std::vector<BatchProductPickerRow> products;
  std::int64_t total = 0;
  bool truncated = false;

  static const jsonx::Fields<BatchProductPickerView>& JsonFields() {
    static const jsonx::Fields<BatchProductPickerView> fields{
        jsonx::Field<&BatchProductPickerView::products>("products"),
        jsonx::Field<&BatchProductPickerView::total>("total"),
        jsonx::Field<&BatchProductPickerView::truncated>("truncated"),
    };
    return fields;
  }
};

void HandleProductionOperators(const BatchProductionDeps& d, httpx::ResponseWriter& w,
                               httpx::Request& r) {
  if (!response::Allow(w, r, {"GET"})) return;
  const std::optional<tenant::ID> tenant = Scope(w, r);
  if (!tenant) return;
  if (!d.operator_directory) {
    response::Error(w, Unavailable());
    return;
  }
  errs::Result<std::vector<domain::settings::RosterEntry>> roster =
      d.operator_directory->Roster(r.context, *tenant);
  if (!roster) {
    response::Error(w, roster.error());
    return;
  }
  BatchOperatorsView view;
  for (const domain::settings::RosterEntry& e : *roster) {
    const std::string_view name = textfold::TrimSpace(e.name);
    if (!e.active || textfold::TrimSpace(e.id).empty() || name.empty()) continue;
    view.operators.push_back({.id = e.id, .name = std::string(name)});
  }
  std::sort(view.operators.begin(), view.operators.end(),
            [](const BatchOperatorView& a, const BatchOperatorView& b) {
              return a.name != b.name ? a.name < b.name : a.id < b.id;
            });
  response::JSON(w, 200, view);
}

void HandleProductionProducts(const BatchProductionDeps& d, httpx::ResponseWriter& w,
                              httpx::Request& r) {
  if (!response::Allow(w, r, {"GET"})) return;
  const std::optional<tenant::ID> tenant = Scope(w, r);
  if (!tenant) return;
  if (!d.catalogue) {
    response::Error(w, Unavailable());
    return;
  }
  errs::Result<std::shared_ptr<const domain::inventory::Catalog>> catalogue =
      d.catalogue->Snapshot(r.context, *tenant);
  if (!catalogue) {
    response::Error(w, catalogue.error());
    return;
  }
  const std::vector<domain::inventory::CatalogProduct> products =
      *catalogue ? (*catalogue)->Products() : std::vector<domain::inventory::CatalogProduct>{};
  const domain::inventory::ProductionPick pick =
      domain::inventory::PickProductionProducts(products);
  BatchProductPickerView view{.products = {}, .total = pick.eligible, .truncated = pick.truncated};
  view.products.reserve(pick.products.size());
  for (const domain::inventory::CatalogProduct& p : pick.products) {
    const std::optional<domain::inventory::Grams> stock = domain::inventory::ProductionStock(p);
    view.products.push_back(BatchProductPickerRow{
        .id = p.id,
        .name = p.name,
        .kind = p.kind == domain::inventory::Kind::kExtract ? "extract" : "flower",
        .slug = p.slug,
        .pzn = p.pzn,
        .thc = p.thc,
        .cbd = p.cbd,
        .stock_grams = stock ? static_cast<double>(stock->value()) / 1000.0 : 0.0,
    });
  }
  response::JSON(w, 200, view);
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

std::optional<clock::Instant> ParseProductionDate(std::string_view text,
                                                  const date::time_zone* location) {
  if (text.size() == 10) {
    const errs::Result<domain::analytics::DayKey> day = domain::analytics::ParseDayKey(text);
    if (!day) return std::nullopt;
    return day->Start(location);
  }
  if (!text.ends_with('Z')) return std::nullopt;
  if (const std::size_t point = text.find('.'); point != std::string_view::npos) {
    if (text.size() - 1 - (point + 1) > 3) return std::nullopt;
  }
  errs::Result<clock::Instant> at = clock::ParseRFC3339(text);
  if (!at) return std::nullopt;
  return *at;
}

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

void RegisterBatchProduction(APIMux& mux, const BatchProductionDeps& deps) {
  using Handler = void (*)(const BatchProductionDeps&, httpx::ResponseWriter&, httpx::Request&);
  const std::pair<const char*, Handler> routes[] = {
      {"/api/v1/batch-production", HandleCollection},
      {"/api/v1/batch-production/{batchNumber}", HandleBatch},
      {"/api/v1/batch-production/{batchNumber}/weights", HandleWeights},
      {"/api/v1/batch-production/{batchNumber}/sales", HandleSales},
      {"/api/v1/batch-production/{batchNumber}/release", HandleRelease},
      {"/api/v1/batch-production/{batchNumber}/documents/{document}", HandleDocument},
      {"/api/v1/batch-production/coverage", HandleCoverage},
      {"/api/v1/batch-production/fulfilment", HandleFulfilment},
      {"/api/v1/batch-production/products", HandleProductionProducts},
      {"/api/v1/batch-production/operators", HandleProductionOperators},
      {"/api/v1/batch-production/releases", HandleCollectiveRelease},
      {"/api/v1/batch-production/{batchNumber}/qes/prepare", HandleQESPrepare},
      {"/api/v1/batch-production/{batchNumber}/qes/finish", HandleQESFinish},
  };
  for (const auto& [pattern, handle] : routes) {
    mux.Handle(pattern,
               [deps, handle](httpx::ResponseWriter& w, httpx::Request& r) { handle(deps, w, r); });
  }
}

}  // namespace kalvento::httpapi
