#pragma once

// What the batch production family's route files share: the view of one
// run, the steps every handler takes first (readiness, the pharmacy, the
// run of the path) and the handlers the registrar mounts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/domain/batchproduction/batch.h"
#include "internal/domain/batchproduction/release.h"
#include "internal/httpapi/batch/batch_routes.h"
#include "internal/httpapi/response/instant.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::httpapi::batch {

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

// The view of a run with the verdict on its release.
BatchDocument BatchDocumentOf(const domain::batchproduction::Integrity& verdict,
                              const domain::batchproduction::Batch& b, clock::Instant now);

// The shared steps; each answers its refusal itself and gives false or
// nothing. Ready: the run store, the clock and the zone are configured.
bool BatchReady(httpx::ResponseWriter& w, const BatchProductionDeps& d);
// A pharmacy session's tenant; an invalid pharmacy identifier is
// tenant.unknown.
std::optional<tenant::ID> BatchScope(httpx::ResponseWriter& w, const httpx::Request& r);
// The stored run the path's batchNumber names.
std::optional<domain::batchproduction::Batch> LoadRun(httpx::ResponseWriter& w,
                                                      const httpx::Request& r,
                                                      const tenant::ID& tenant,
                                                      const BatchProductionDeps& d);
// The run's view with the verdict on its release (and its header).
void AnswerRun(httpx::ResponseWriter& w, const tenant::ID& tenant, int status,
               const BatchProductionDeps& d, const domain::batchproduction::Batch& b);

using BatchHandler = void (*)(const BatchProductionDeps&, httpx::ResponseWriter&, httpx::Request&);
// The list and the creation of runs (batch_list_routes.cc).
void HandleBatchCollection(const BatchProductionDeps& d, httpx::ResponseWriter& w,
                           httpx::Request& r);
// Weights, sales and the releases (batch_release_routes.cc).
void HandleBatchWeights(const BatchProductionDeps& d, httpx::ResponseWriter& w, httpx::Request& r);
void HandleBatchSales(const BatchProductionDeps& d, httpx::ResponseWriter& w, httpx::Request& r);
void HandleBatchRelease(const BatchProductionDeps& d, httpx::ResponseWriter& w, httpx::Request& r);
void HandleBatchReleases(const BatchProductionDeps& d, httpx::ResponseWriter& w, httpx::Request& r);
void HandleBatchQESPrepare(const BatchProductionDeps& d, httpx::ResponseWriter& w,
                           httpx::Request& r);
void HandleBatchQESFinish(const BatchProductionDeps& d, httpx::ResponseWriter& w,
                          httpx::Request& r);
// Documents, order coverage and fulfilment, the pickers
// (batch_order_routes.cc).
void HandleBatchDocument(const BatchProductionDeps& d, httpx::ResponseWriter& w, httpx::Request& r);
void HandleBatchCoverage(const BatchProductionDeps& d, httpx::ResponseWriter& w, httpx::Request& r);
void HandleBatchFulfilment(const BatchProductionDeps& d, httpx::ResponseWriter& w,
                           httpx::Request& r);
void HandleBatchProducts(const BatchProductionDeps& d, httpx::ResponseWriter& w, httpx::Request& r);
void HandleBatchOperators(const BatchProductionDeps& d, httpx::ResponseWriter& w,
                          httpx::Request& r);

}  // namespace kalvento::httpapi::batch
