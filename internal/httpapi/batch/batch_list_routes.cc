// The list of runs with its day summary, and the creation of a run.

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "internal/domain/analytics/days.h"
#include "internal/domain/batchproduction/batch.h"
#include "internal/domain/batchproduction/numbers.h"
#include "internal/domain/production/quota.h"
#include "internal/httpapi/batch/batch_shared.h"
#include "internal/httpapi/paging/paging.h"
#include "internal/httpapi/paging/sorting.h"
#include "internal/httpapi/response/allow.h"
#include "internal/httpapi/response/json.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/killpoint/killpoint.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::httpapi::batch {

namespace {

namespace bp = domain::batchproduction;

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
        return BatchDocumentOf(bp::VerifyRelease(tenant, d.verifiers, b), b, now);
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

}  // namespace

void HandleBatchCollection(const BatchProductionDeps& d, httpx::ResponseWriter& w,
                           httpx::Request& r) {
  if (!response::Allow(w, r, {"GET", "POST"})) return;
  if (!BatchReady(w, d)) return;
  const std::optional<tenant::ID> tenant = BatchScope(w, r);
  if (!tenant) return;
  if (r.method == "POST") {
    Create(w, r, *tenant, d);
    return;
  }
  List(w, r, *tenant, d);
}

namespace {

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

void AddBatchTooLong(apperr::ValidationError& faults, std::string_view field, std::size_t limit) {
  faults.AddWithParams(*apperr::FieldByName(field), "validation.too_long",
                       apperr::MustParams({{"maxLength", static_cast<std::int64_t>(limit)}}));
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
  // Longer texts could never be numbered, labelled or matched to a product
  // type; refused at their fields before anything is reserved.
  if (utf8::RuneCount(textfold::TrimSpace(in.product_name)) > bp::kMaxProductNameLen) {
    AddBatchTooLong(faults, "productName", bp::kMaxProductNameLen);
  }
  if (const errs::Result<bp::Charge> charge = bp::ParseCharge(in.source_batch);
      charge && charge->String().size() > bp::kMaxChargeLen) {
    AddBatchTooLong(faults, "sourceBatch", bp::kMaxChargeLen);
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
  // A refused charge is the domain's to report.
  if (!bp::ParseCharge(in.source_batch)) return out;
  const domain::production::Day day = domain::production::DayOf(
      produced_at == clock::Instant{} ? out.now : produced_at, d.location);
  KV_ASSIGN_OR_RETURN(out.packages_today, d.batches->PackagesOnDay(c, tenant, day));
  return out;
}

// Numbers an accepted run: the number is reserved only once the domain has
// accepted every other value, so that a refused request leaves no gap in
// the charge's numbers.
errs::Result<void> NumberRun(const ctx::Context& c, const tenant::ID& tenant,
                             const BatchProductionDeps& d, bp::Batch& run) {
  KV_ASSIGN_OR_RETURN(const std::int64_t sequence,
                      d.batches->NextBatchSequence(c, tenant, run.charge));
  killpoint::Reached("batch run creation: after the claim");
  KV_ASSIGN_OR_RETURN(run.nr, bp::NewNr(run.charge, sequence));
  return {};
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
      // Checked here with the first number; NumberRun gives the real one.
      .sequence = 1,
      .product_type_required = context->product_type_required,
  });
  if (!run) {
    response::Error(w, BatchFault(run.error()));
    return;
  }
  if (errs::Result<void> numbered = NumberRun(r.context, tenant, d, *run); !numbered) {
    response::Error(w, BatchFault(numbered.error()));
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
  killpoint::Reached("batch run creation: after the status write");
  AnswerRun(w, tenant, 201, d, *run);
}

}  // namespace

}  // namespace kalvento::httpapi::batch
