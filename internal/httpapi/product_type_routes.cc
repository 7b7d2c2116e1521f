#include "internal/httpapi/product_type_routes.h"

#include <cmath>
#include <utility>
#include <vector>

#include "internal/domain/products/error.h"
#include "internal/domain/products/key.h"
#include "internal/httpapi/response/allow.h"
#include "internal/httpapi/response/instant.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/httpapi/route_faults.h"
#include "internal/httpapi/router.h"
#include "internal/httpapi/session.h"
#include "internal/httpapi/throttle.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::httpapi {
namespace {

namespace bp = domain::batchproduction;
namespace pd = domain::products;

// ---- document texts --------------------------------------------------------

// The texts travel under the names of their fields, each left out when
// empty; the same tables read the create body, so request and answer have
// one shape.
const jsonx::FieldTable& PlausibilityTable() {
  using P = pd::PlausibilityContent;
  static const jsonx::Fields<P> fields{
      jsonx::Field<&P::starting_material>("startingMaterial", jsonx::kOmitEmpty),
      jsonx::Field<&P::application_route>("applicationRoute", jsonx::kOmitEmpty),
      jsonx::Field<&P::dosage_form>("dosageForm", jsonx::kOmitEmpty),
      jsonx::Field<&P::risk_class>("riskClass", jsonx::kOmitEmpty),
      jsonx::Field<&P::risk_score>("riskScore", jsonx::kOmitEmpty),
      jsonx::Field<&P::risk_quantity>("riskQuantity", jsonx::kOmitEmpty),
      jsonx::Field<&P::harmlessness>("harmlessness", jsonx::kOmitEmpty),
      jsonx::Field<&P::preservation>("preservation", jsonx::kOmitEmpty),
      jsonx::Field<&P::concentration_dose>("concentrationDose", jsonx::kOmitEmpty),
      jsonx::Field<&P::stability>("stability", jsonx::kOmitEmpty),
      jsonx::Field<&P::stability_measures>("stabilityMeasures", jsonx::kOmitEmpty),
      jsonx::Field<&P::compatibility>("compatibility", jsonx::kOmitEmpty),
      jsonx::Field<&P::shelf_life_lead_in>("shelfLifeLeadIn", jsonx::kOmitEmpty),
      jsonx::Field<&P::shelf_life>("shelfLife", jsonx::kOmitEmpty),
      jsonx::Field<&P::final_assessment>("finalAssessment", jsonx::kOmitEmpty),
  };
  return fields;
}

const jsonx::FieldTable& ManufactureTable() {
  using M = pd::ManufactureContent;
  static const jsonx::Fields<M> fields{
      jsonx::Field<&M::workplace>("workplace", jsonx::kOmitEmpty),
      jsonx::Field<&M::protective_measures>("protectiveMeasures", jsonx::kOmitEmpty),
      jsonx::Field<&M::technique>("technique", jsonx::kOmitEmpty),
      jsonx::Field<&M::equipment>("equipment", jsonx::kOmitEmpty),
      jsonx::Field<&M::steps>("steps", jsonx::kOmitEmpty),
      jsonx::Field<&M::production_surcharge>("productionSurcharge", jsonx::kOmitEmpty),
      jsonx::Field<&M::primary_packaging>("primaryPackaging", jsonx::kOmitEmpty),
      jsonx::Field<&M::scale>("scale", jsonx::kOmitEmpty),
      jsonx::Field<&M::in_process_controls>("inProcessControls", jsonx::kOmitEmpty),
      jsonx::Field<&M::legal_status>("legalStatus", jsonx::kOmitEmpty),
      jsonx::Field<&M::indicated_for>("indicatedFor", jsonx::kOmitEmpty),
      jsonx::Field<&M::intended_use>("intendedUse", jsonx::kOmitEmpty),
      jsonx::Field<&M::mode_of_application>("modeOfApplication", jsonx::kOmitEmpty),
      jsonx::Field<&M::dosage>("dosage", jsonx::kOmitEmpty),
      jsonx::Field<&M::storage>("storage", jsonx::kOmitEmpty),
      jsonx::Field<&M::disposal>("disposal", jsonx::kOmitEmpty),
      jsonx::Field<&M::warnings>("warnings", jsonx::kOmitEmpty),
      jsonx::Field<&M::authorisation_number>("authorisationNumber", jsonx::kOmitEmpty),
      jsonx::Field<&M::shelf_life>("shelfLife", jsonx::kOmitEmpty),
      jsonx::Field<&M::shelf_life_after_opening>("shelfLifeAfterOpening", jsonx::kOmitEmpty),
  };
  return fields;
}

const jsonx::FieldTable& InspectionTable() {
  using I = pd::InspectionContent;
  static const jsonx::Fields<I> fields{
      jsonx::Field<&I::method>("method", jsonx::kOmitEmpty),
      jsonx::Field<&I::limits>("limits", jsonx::kOmitEmpty),
      jsonx::Field<&I::sampling>("sampling", jsonx::kOmitEmpty),
      jsonx::Field<&I::sample_count>("sampleCount", jsonx::kOmitEmpty),
      jsonx::Field<&I::conditions>("conditions", jsonx::kOmitEmpty),
      jsonx::Field<&I::organoleptic>("organoleptic", jsonx::kOmitEmpty),
      jsonx::Field<&I::target_colour>("targetColour", jsonx::kOmitEmpty),
      jsonx::Field<&I::target_odour>("targetOdour", jsonx::kOmitEmpty),
      jsonx::Field<&I::procedure>("procedure", jsonx::kOmitEmpty),
  };
  return fields;
}

// The domain's content records join the mapping through these codecs
// rather than through field tables beside their types, which the store's
// codec already gives them in another form.
template <const jsonx::FieldTable& (*Table)()>
struct TextsCodec {
  template <class M>
  static void Write(jsonx::Writer& w, const M& v) {
    jsonx::detail::WriteStruct(w, &v, Table());
  }
  template <class M>
  static errs::Result<void> Read(jsonx::Decoder& d, M& v) {
    return d.ReadStruct(&v, Table());
  }
  template <class M>
  static bool Empty(const M&) {
    return false;
  }
};

struct ProductTypeContentView {
  pd::PlausibilityContent plausibility;
  pd::ManufactureContent manufacture;
  pd::InspectionContent inspection;

  static const jsonx::Fields<ProductTypeContentView>& JsonFields() {
    using V = ProductTypeContentView;
    static const jsonx::Fields<V> fields{
        jsonx::Field<&V::plausibility, TextsCodec<PlausibilityTable>>("plausibility"),
        jsonx::Field<&V::manufacture, TextsCodec<ManufactureTable>>("manufacture"),
        jsonx::Field<&V::inspection, TextsCodec<InspectionTable>>("inspection"),
    };
    return fields;
  }
};

// ---- bodies ----------------------------------------------------------------

struct ProductTypeRequest {
  std::string product_name;
  std::string product_key;
  std::string kind;
  std::string application_route;
  std::string thc;
  std::string cbd;
  std::string scale;
  std::string correction_factor;
  double fill_weight_grams = 0;
  std::int64_t package_count = 0;
  double total_grams = 0;
  std::string responsible;
  clock::Instant created_at{};
  bool force = false;
  ProductTypeContentView documents;

  static const jsonx::Fields<ProductTypeRequest>& JsonFields() {
    using R = ProductTypeRequest;
    static const jsonx::Fields<R> fields{
        jsonx::Field<&R::product_name>("productName"),
        jsonx::Field<&R::product_key>("productKey"),
        jsonx::Field<&R::kind>("kind"),
        jsonx::Field<&R::application_route>("applicationRoute"),
        jsonx::Field<&R::thc>("thc"),
        jsonx::Field<&R::cbd>("cbd"),
        jsonx::Field<&R::scale>("scale"),
        jsonx::Field<&R::correction_factor>("correctionFactor"),
        jsonx::Field<&R::fill_weight_grams>("fillWeightGrams"),
        jsonx::Field<&R::package_count>("packageCount"),
        jsonx::Field<&R::total_grams>("totalGrams"),
        jsonx::Field<&R::responsible>("responsible"),
        jsonx::Field<&R::created_at>("createdAt"),
        jsonx::Field<&R::force>("force"),
        jsonx::Field<&R::documents>("documents"),
    };
    return fields;
  }
};

struct ProductTypeReleaseRequest {
  std::string password;

  static const jsonx::Fields<ProductTypeReleaseRequest>& JsonFields() {
    static const jsonx::Fields<ProductTypeReleaseRequest> fields{
        jsonx::Field<&ProductTypeReleaseRequest::password>("password"),
    };
    return fields;
  }
};

// ---- views -----------------------------------------------------------------

struct ProductTypeNumbersView {
  std::string plausibility;
  std::string manufacture;
  std::string inspection;

  static const jsonx::Fields<ProductTypeNumbersView>& JsonFields() {
    using V = ProductTypeNumbersView;
    static const jsonx::Fields<V> fields{
        jsonx::Field<&V::plausibility>("plausibility"),
        jsonx::Field<&V::manufacture>("manufacture"),
        jsonx::Field<&V::inspection>("inspection"),
    };
    return fields;
  }
};

struct ProductTypeReleaseView {
  std::string signed_by;
  response::Instant signed_at;
  std::string algorithm;

  static const jsonx::Fields<ProductTypeReleaseView>& JsonFields() {
    using V = ProductTypeReleaseView;
    static const jsonx::Fields<V> fields{
        jsonx::Field<&V::signed_by>("signedBy"),
        jsonx::Field<&V::signed_at>("signedAt"),
        jsonx::Field<&V::algorithm>("algorithm", jsonx::kOmitEmpty),
    };
    return fields;
  }
};

struct ProductTypeView {
  std::string key;
  std::string product_name;
  std::string product_key;
  std::int64_t sequence = 0;
  std::string status;
  std::string kind;
  std::string application_route;
  std::string thc;
  std::string cbd;
  std::string scale;
  std::string correction_factor;
  ProductTypeNumbersView document_numbers;
  double fill_weight_grams = 0;
  std::int64_t package_count = 0;
  double total_grams = 0;
  std::string responsible;
  ProductTypeContentView documents;
  std::optional<ProductTypeReleaseView> release;
  response::Instant created_at;
  response::Instant updated_at;

  static const jsonx::Fields<ProductTypeView>& JsonFields() {
    using V = ProductTypeView;
    static const jsonx::Fields<V> fields{
        jsonx::Field<&V::key>("key"),
        jsonx::Field<&V::product_name>("productName"),
        jsonx::Field<&V::product_key>("productKey", jsonx::kOmitEmpty),
        jsonx::Field<&V::sequence>("sequence"),
        jsonx::Field<&V::status>("status"),
        jsonx::Field<&V::kind>("kind"),
        jsonx::Field<&V::application_route>("applicationRoute"),
        jsonx::Field<&V::thc>("thc", jsonx::kOmitEmpty),
        jsonx::Field<&V::cbd>("cbd", jsonx::kOmitEmpty),
        jsonx::Field<&V::scale>("scale", jsonx::kOmitEmpty),
        jsonx::Field<&V::correction_factor>("correctionFactor", jsonx::kOmitEmpty),
        jsonx::Field<&V::document_numbers>("documentNumbers"),
        jsonx::Field<&V::fill_weight_grams>("fillWeightGrams"),
        jsonx::Field<&V::package_count>("packageCount"),
        jsonx::Field<&V::total_grams>("totalGrams"),
        jsonx::Field<&V::responsible>("responsible", jsonx::kOmitEmpty),
        jsonx::Field<&V::documents>("documents"),
        jsonx::Field<&V::release>("release", jsonx::kOmitEmpty),
        jsonx::Field<&V::created_at>("createdAt"),
        jsonx::Field<&V::updated_at>("updatedAt"),
    };
    return fields;
  }
};

struct ProductTypeListView {
  std::vector<ProductTypeView> product_types;

  static const jsonx::Fields<ProductTypeListView>& JsonFields() {
    static const jsonx::Fields<ProductTypeListView> fields{
        jsonx::Field<&ProductTypeListView::product_types>("productTypes"),
    };
    return fields;
  }
};

struct ProductTypeSupersededView {
  std::vector<ProductTypeView> revisions;
  std::int64_t count = 0;

  static const jsonx::Fields<ProductTypeSupersededView>& JsonFields() {
    static const jsonx::Fields<ProductTypeSupersededView> fields{
        jsonx::Field<&ProductTypeSupersededView::revisions>("revisions"),
        jsonx::Field<&ProductTypeSupersededView::count>("count"),
    };
    return fields;
  }
};

std::string_view KindName(bp::Kind kind) {
  switch (kind) {
    case bp::Kind::kFlower:
      return "flower";
    case bp::Kind::kExtract:
      return "extract";
    case bp::Kind::kUnknown:
      break;
  }
  return "unknown";
}

std::string_view RouteName(bp::Route route) {
  switch (route) {
    case bp::Route::kInhalation:
      return "inhalation";
    case bp::Route::kPeroral:
      return "peroral";
    case bp::Route::kNone:
      break;
  }
  return "none";
}

ProductTypeContentView ContentViewOf(const pd::Content& content) {
  return ProductTypeContentView{.plausibility = content.plausibility,
                                .manufacture = content.manufacture,
                                .inspection = content.inspection};
}

double GramsOf(pd::Milligrams mg) { return static_cast<double>(mg) / 1000.0; }

ProductTypeView ProductTypeViewOf(const pd::ProductType& pt) {
  ProductTypeView view{
      .key = pt.key.String(),
      .product_name = pt.product_name,
      .product_key = pt.product_key,
      .sequence = pt.sequence,
      .status = std::string(pd::String(pt.status)),
      .kind = std::string(KindName(pt.profile.kind)),
      .application_route = std::string(RouteName(pt.profile.application_route)),
      .thc = pt.profile.thc,
      .cbd = pt.profile.cbd,
      .scale = pt.profile.scale,
      .correction_factor = pt.profile.correction_factor,
      .document_numbers = {.plausibility = pt.doc_nr_plausibility,
                           .manufacture = pt.doc_nr_manufacture,
                           .inspection = pt.doc_nr_inspection},
      .fill_weight_grams = GramsOf(pt.fill_weight),
      .package_count = pt.package_count,
      .total_grams = GramsOf(pt.total_grams),
      .responsible = pt.responsible,
      .documents = ContentViewOf(pt.content),
      .release = std::nullopt,
      .created_at = response::Instant(pt.created_at),
      .updated_at = response::Instant(pt.updated_at),
  };
  if (pt.signature) {
    view.release = ProductTypeReleaseView{.signed_by = pt.signature->signed_by,
                                          .signed_at = response::Instant(pt.signature->signed_at),
                                          .algorithm = pt.signature->algorithm};
  }
  return view;
}

// ---- the create body -------------------------------------------------------

// Whole milligrams, half up; the largest magnitude a request may carry
// (10,000 kg) keeps every later sum far from overflowing.
constexpr double kMaxRequestMilligrams = 10'000'000'000.0;

pd::Milligrams ProductTypeGrams(double grams, std::string_view field,
                                apperr::ValidationError& faults) {
  const double mg = std::floor(grams * 1000.0 + 0.5);
  if (!std::isfinite(grams) || !std::isfinite(mg) || std::abs(mg) > kMaxRequestMilligrams) {
    faults.Add(*apperr::FieldByName(field), "validation.out_of_range");
    return 0;
  }
  return static_cast<pd::Milligrams>(mg);
}

void AddMalformed(apperr::ValidationError& faults, std::string_view field,
                  std::string_view pattern) {
  faults.AddWithParams(*apperr::FieldByName(field), "validation.malformed",
                       apperr::MustParams({{"pattern", std::string(pattern)}}));
}

pd::Profile ProfileOf(const ProductTypeRequest& in, apperr::ValidationError& faults) {
  pd::Profile profile{.kind = bp::Kind::kUnknown,
                      .application_route = bp::Route::kNone,
                      .thc = in.thc,
                      .cbd = in.cbd,
                      .scale = in.scale,
                      .correction_factor = in.correction_factor};
  if (in.kind == "flower") {
    profile.kind = bp::Kind::kFlower;
  } else if (in.kind == "extract") {
    profile.kind = bp::Kind::kExtract;
  } else if (!in.kind.empty()) {
    AddMalformed(faults, "kind", "flower|extract");
  }
  if (in.application_route == "inhalation") {
    profile.application_route = bp::Route::kInhalation;
  } else if (in.application_route == "peroral") {
    profile.application_route = bp::Route::kPeroral;
  } else if (!in.application_route.empty() && in.application_route != "none") {
    AddMalformed(faults, "applicationRoute", "inhalation|peroral");
  }
  return profile;
}

errs::Result<pd::CreateInput> InputOf(ProductTypeRequest in) {
  apperr::ValidationError faults = apperr::NewValidation();
  const pd::Milligrams fill = ProductTypeGrams(in.fill_weight_grams, "fillWeightGrams", faults);
  const pd::Milligrams total = ProductTypeGrams(in.total_grams, "totalGrams", faults);
  pd::Profile profile = ProfileOf(in, faults);
  if (std::optional<apperr::Error> refused = faults.Err()) return errs::Fail(*refused);
  return pd::CreateInput{
      .product_key = std::move(in.product_key),
      .product_name = std::move(in.product_name),
      .profile = std::move(profile),
      .content = pd::Content{.plausibility = std::move(in.documents.plausibility),
                             .manufacture = std::move(in.documents.manufacture),
                             .inspection = std::move(in.documents.inspection)},
      .fill_weight = fill,
      .package_count = in.package_count,
      .total_grams = total,
      .responsible = std::move(in.responsible),
      .created_at_override = in.created_at,
      .force = in.force,
  };
}

// ---- handlers --------------------------------------------------------------

void HandleList(const ProductTypeDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<ProductTypeCall> call = BeginProductTypeCall(d, w, r, false);
  if (!call) return;
  errs::Result<std::vector<pd::ProductType>> types = d.types->List(r.context, call->tenant);
  if (!types) {
    response::Error(w, ProductTypeFault(types.error()));
    return;
  }
  ProductTypeListView view;
  view.product_types.reserve(types->size());
  for (const pd::ProductType& pt : *types) view.product_types.push_back(ProductTypeViewOf(pt));
  response::JSON(w, 200, view);
}

void AnswerProductType(httpx::ResponseWriter& w, int status,
                       const errs::Result<pd::ProductType>& pt) {
  if (!pt) {
    response::Error(w, ProductTypeFault(pt.error()));
    return;
  }
  response::JSON(w, status, ProductTypeViewOf(*pt));
}

void HandleCreate(const ProductTypeDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<ProductTypeCall> call = BeginProductTypeCall(d, w, r, false);
  if (!call) return;
  ProductTypeRequest in;
  if (!response::DecodeJSON(w, r, in)) return;
  errs::Result<pd::CreateInput> input = InputOf(std::move(in));
  if (!input) {
    response::Error(w, input.error());
    return;
  }
  AnswerProductType(w, 201, d.types->Create(r.context, call->tenant, *input, ProductTypeNow(d)));
}

void HandleGet(const ProductTypeDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<ProductTypeCall> call = BeginProductTypeCall(d, w, r, true);
  if (!call) return;
  AnswerProductType(w, 200, d.types->Get(r.context, call->tenant, call->key));
}

void HandleRemove(const ProductTypeDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<ProductTypeCall> call = BeginProductTypeCall(d, w, r, true);
  if (!call) return;
  if (errs::Result<void> removed = d.types->Remove(r.context, call->tenant, call->key); !removed) {
    response::Error(w, ProductTypeFault(removed.error()));
    return;
  }
  response::NoContent(w);
}

void HandleSuperseded(const ProductTypeDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<ProductTypeCall> call = BeginProductTypeCall(d, w, r, true);
  if (!call) return;
  errs::Result<std::vector<pd::ProductType>> revisions =
      d.types->Superseded(r.context, call->tenant, call->key);
  if (!revisions) {
    response::Error(w, ProductTypeFault(revisions.error()));
    return;
  }
  ProductTypeSupersededView view;
  view.revisions.reserve(revisions->size());
  for (const pd::ProductType& pt : *revisions) view.revisions.push_back(ProductTypeViewOf(pt));
  view.count = static_cast<std::int64_t>(view.revisions.size());
  response::JSON(w, 200, view);
}

// The pharmacist named by the password, or nothing once answered. The
// reservation is the caller's; every refusal of the caller's making counts
// against it, a blank password included.
std::optional<std::string> ProductTypeApproverOf(const ProductTypeDeps& d, httpx::ResponseWriter& w,
                                                 const httpx::Request& r,
                                                 const auth::Session& session,
                                                 std::string_view password,
                                                 const auth::Reservation& reservation) {
  if (textfold::TrimSpace(password).empty()) {
    reservation.Fail();
    apperr::ValidationError faults = apperr::NewValidation();
    faults.Add(*apperr::FieldByName("password"), "validation.required");
    response::Error(w, *faults.Err());
    return std::nullopt;
  }
  errs::Result<std::string> name = d.approvals->Reauthenticate(r.context, session, password);
  if (!name) {
    SettleFailure(reservation, name.error());
    WriteRetryAfter(w, name.error());
    response::Error(w, name.error());
    return std::nullopt;
  }
  if (textfold::TrimSpace(*name).empty()) {
    reservation.Fail();
    response::Error(w, apperr::New("auth.reauthentication_required"));
    return std::nullopt;
  }
  reservation.Succeed();
  return std::move(*name);
}

void HandleRelease(const ProductTypeDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!ProductTypeServiceOf(w, d)) return;
  if (!d.approvals || !d.throttle) {
    response::Error(w, Unavailable());
    return;
  }
  const std::optional<ProductTypeCall> call = BeginProductTypeCall(d, w, r, true);
  if (!call) return;
  // The attempt is reserved before the body is read, so that a client
  // cannot probe passwords with bodies that never reach the check.
  std::optional<auth::Reservation> reservation =
      ReserveAttempt(w, r, d.throttle, auth::Kind::kPassword);
  if (!reservation) return;
  const ReleaseOnReturn release_unsettled(*reservation);
  ProductTypeReleaseRequest in;
  if (!response::DecodeJSON(w, r, in)) return;
  const std::optional<std::string> approver =
      ProductTypeApproverOf(d, w, r, call->session, in.password, *reservation);
  if (!approver) return;
  AnswerProductType(
      w, 200,
      d.types->Release(r.context, call->tenant, call->key,
                       pd::ReleaseRequest{.pharmacist = *approver}, ProductTypeNow(d)));
}

// ---- qualified release in two steps ----------------------------------------

constexpr QESFamily kProductTypeQES{
    .kind = "product-type-release",
    .failed = "producttype.qes_failed",
    .ticket_invalid = "producttype.qes_ticket_invalid",
    .payload_mismatch = "producttype.qes_payload_mismatch",
    .identity_mismatch = "producttype.qes_identity_mismatch",
    .fault = ProductTypeFault,
};

// The product type a qualified release of one request reads and files
// through the service, which refuses one released or changed meanwhile.
class ProductTypeQESRecords final : public domain::qes::Records {
 public:
  ProductTypeQESRecords(const pd::TypeService& types, tenant::ID tenant)
      : types_(types), tenant_(std::move(tenant)) {}

  errs::Result<std::string> Payload(const ctx::Context& c, std::string_view subject,
                                    const domain::qes::Signature& partial) override {
    KV_ASSIGN_OR_RETURN(const pd::Key key, pd::ParseKey(subject));
    return types_.SigningPayload(c, tenant_, key, partial.signed_by, partial.signed_at);
  }

  errs::Result<void> Commit(const ctx::Context& c, std::string_view subject,
                            const domain::qes::Signature& signature) override {
    KV_ASSIGN_OR_RETURN(const pd::Key key, pd::ParseKey(subject));
    KV_ASSIGN_OR_RETURN(
        const std::string payload,
        types_.SigningPayload(c, tenant_, key, signature.signed_by, signature.signed_at));
    pd::QESResult result{.value = signature.value,
                         .algorithm = signature.algorithm,
                         .container = "raw",
                         .certificate = std::nullopt};
    if (signature.certificate) {
      result.certificate = pd::Certificate{.subject = signature.certificate->subject,
                                           .serial = signature.certificate->serial,
                                           .chain = signature.certificate->chain};
    }
    KV_ASSIGN_OR_RETURN(
        pd::ProductType released,
        types_.ReleaseQES(c, tenant_, key, pd::ReleaseRequest{.pharmacist = signature.signed_by},
                          signature.signed_at, payload, result));
    released_ = std::move(released);
    return {};
  }

  const std::optional<pd::ProductType>& released() const { return released_; }

 private:
  const pd::TypeService& types_;
  const tenant::ID tenant_;
  std::optional<pd::ProductType> released_;
};

// The checks both steps take first; nothing once answered.
std::optional<ProductTypeCall> StartProductTypeQES(const ProductTypeDeps& d,
                                                   httpx::ResponseWriter& w,
                                                   const httpx::Request& r) {
  if (!response::Allow(w, r, {"POST"})) return std::nullopt;
  std::optional<ProductTypeCall> call = BeginProductTypeCall(d, w, r, false);
  if (!call) return std::nullopt;
  if (!d.identify || !d.qes.handshake) {
    response::Error(w, Unavailable());
    return std::nullopt;
  }
  errs::Result<pd::Key> key = ProductTypeKeyOf(r);
  if (!key) {
    response::Error(w, key.error());
    return std::nullopt;
  }
  call->key = std::move(*key);
  return call;
}

clock::NowFunc ProductTypeClock(const ProductTypeDeps& d) {
  return d.now ? d.now : clock::NowFunc(clock::Now);
}

void HandleQESPrepare(const ProductTypeDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<ProductTypeCall> call = StartProductTypeQES(d, w, r);
  if (!call) return;
  QESPrepareRequest in;
  if (!response::DecodeJSON(w, r, in)) return;
  const std::optional<integrations::release::ReleaseApprover> approver =
      QESApproverOf(w, r, *d.identify);
  if (!approver) return;
  PrepareQES(w, r, kProductTypeQES, d.qes, call->tenant, call->key.String(), approver->name,
             in.certificate_name, std::make_shared<ProductTypeQESRecords>(*d.types, call->tenant),
             ProductTypeClock(d));
}

void HandleQESFinish(const ProductTypeDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<ProductTypeCall> call = StartProductTypeQES(d, w, r);
  if (!call) return;
  QESFinishRequest in;
  if (!response::DecodeJSON(w, r, in)) return;
  errs::Result<QESSubmission> submission = ReadQESSubmission(in);
  if (!submission) return response::Error(w, submission.error());
  const std::optional<integrations::release::ReleaseApprover> approver =
      QESApproverOf(w, r, *d.identify);
  if (!approver) return;
  auto records = std::make_shared<ProductTypeQESRecords>(*d.types, call->tenant);
  if (!FinishQES(w, r, kProductTypeQES, d.qes, call->key.String(), approver->name, *submission,
                 in.signature, records, ProductTypeClock(d))) {
    return;
  }
  response::JSON(w, 200, ProductTypeViewOf(*records->released()));
}

}  // namespace

bool ProductTypeServiceOf(httpx::ResponseWriter& w, const ProductTypeDeps& deps) {
  if (deps.types) return true;
  response::Error(w, Unavailable());
  return false;
}

std::optional<tenant::ID> ProductTypeCaller(httpx::ResponseWriter& w, const httpx::Request& r,
                                            auth::Session& session) {
  std::optional<auth::Session> found = SessionFrom(r.context);
  if (!found) {
    response::Error(w, AuthRequired());
    return std::nullopt;
  }
  if (found->scope != authz::Scope::kTenant || found->tenant.IsZero() ||
      found->tenant.IsPlatform() || !found->BindsTenant(found->tenant)) {
    response::Error(w, apperr::New("authz.platform_admin_has_no_tenant_data"));
    return std::nullopt;
  }
  session = std::move(*found);
  return session.tenant;
}

errs::Result<pd::Key> ProductTypeKeyOf(const httpx::Request& r) {
  errs::Result<pd::Key> key = pd::ParseKey(r.PathValue("key"));
  if (!key) return errs::Fail(apperr::New("producttype.key_invalid"));
  return key;
}

std::optional<ProductTypeCall> BeginProductTypeCall(const ProductTypeDeps& deps,
                                                    httpx::ResponseWriter& w,
                                                    const httpx::Request& r, bool with_key) {
  if (!ProductTypeServiceOf(w, deps)) return std::nullopt;
  ProductTypeCall call;
  std::optional<tenant::ID> tenant = ProductTypeCaller(w, r, call.session);
  if (!tenant) return std::nullopt;
  call.tenant = std::move(*tenant);
  if (with_key) {
    errs::Result<pd::Key> key = ProductTypeKeyOf(r);
    if (!key) {
      response::Error(w, key.error());
      return std::nullopt;
    }
    call.key = std::move(*key);
  }
  return call;
}

clock::Instant ProductTypeNow(const ProductTypeDeps& deps) {
  return deps.now ? deps.now() : clock::Now();
}

errs::Error ProductTypeReleasedFault(const pd::Error& err) {
  apperr::Error fault = apperr::New("producttype.already_released");
  if (!err.existing_doc_nr().empty()) {
    fault = fault.WithParams(apperr::MustParams({{"documentNumber", err.existing_doc_nr()}}));
  }
  return fault;
}

errs::Error ProductTypeFault(const errs::Error& err) {
  const std::shared_ptr<const pd::Error> own = pd::AsError(err);
  if (!own) return err;
  const std::string& code = own->code();
  if (code == pd::kCodeAlreadyReleased) return ProductTypeReleasedFault(*own);
  if (code == pd::kCodeProfileInvalid) {
    return apperr::New("validation.malformed")
        .WithParams(apperr::WithField(*apperr::FieldByName("applicationRoute"), std::nullopt));
  }
  if (code == pd::kCodeTenantUnknown) return apperr::New("tenant.unknown");
  struct Translation {
    std::string_view from;
    apperr::Code to;
  };
  static constexpr Translation kTranslated[] = {
      {pd::kCodeNotFound, "producttype.not_found"},
      {pd::kCodeKeyInvalid, "producttype.key_invalid"},
      {pd::kCodeProductNameRequired, "producttype.product_name_required"},
      {pd::kCodeQuantityInvalid, "producttype.quantity_invalid"},
      {pd::kCodeCorrectionFactorInvalid, "producttype.correction_factor_invalid"},
      {pd::kCodeCreationDateInvalid, "producttype.creation_date_invalid"},
      {pd::kCodeCreationDateInFuture, "producttype.creation_date_in_future"},
      {pd::kCodeContentRequired, "producttype.content_required"},
      {pd::kCodePharmacistRequired, "producttype.pharmacist_required"},
      {pd::kCodeReleasedSinceRead, "producttype.released_since_read"},
      {pd::kCodeSignerMissing, "producttype.signer_missing"},
      {pd::kCodeQESPayloadMismatch, "producttype.qes_payload_mismatch"},
      {pd::kCodeQESFailed, "producttype.qes_failed"},
  };
  for (const Translation& t : kTranslated) {
    if (code == t.from) return apperr::New(t.to);
  }
  return err;
}

void RegisterProductTypes(APIMux& mux, const ProductTypeDeps& deps) {
  using Handler = void (*)(const ProductTypeDeps&, httpx::ResponseWriter&, httpx::Request&);
  const std::pair<const char*, Handler> routes[] = {
      {"GET /api/v1/product-types", HandleList},
      {"POST /api/v1/product-types", HandleCreate},
      {"GET /api/v1/product-types/{key}", HandleGet},
      {"DELETE /api/v1/product-types/{key}", HandleRemove},
      {"POST /api/v1/product-types/{key}/release", HandleRelease},
      {"POST /api/v1/product-types/{key}/qes/prepare", HandleQESPrepare},
      {"POST /api/v1/product-types/{key}/qes/finish", HandleQESFinish},
      {"GET /api/v1/product-types/{key}/superseded", HandleSuperseded},
      {"GET /api/v1/product-types/{key}/documents/{document}", HandleProductTypeDocument},
      {"POST /api/v1/product-types/{key}/documents/{document}", HandleProductTypeDocument},
  };
  for (const auto& [pattern, handle] : routes) {
    mux.Handle(pattern,
               [deps, handle](httpx::ResponseWriter& w, httpx::Request& r) { handle(deps, w, r); });
  }
}

namespace {

class AuthorityApprover final : public ProductTypeApprover {
 public:
  explicit AuthorityApprover(std::shared_ptr<const integrations::release::Authenticator> reauth)
      : reauth_(std::move(reauth)) {}
  errs::Result<std::string> Reauthenticate(const ctx::Context& c, const auth::Session& session,
                                           std::string_view password) const override {
    return reauth_->Reauthenticate(c, session, password);
  }

 private:
  std::shared_ptr<const integrations::release::Authenticator> reauth_;
};

}  // namespace

std::shared_ptr<const ProductTypeApprover> ProductTypeApproverOf(
    std::shared_ptr<const integrations::release::Authenticator> reauth) {
  if (reauth == nullptr) return nullptr;
  return std::make_shared<const AuthorityApprover>(std::move(reauth));
}

}  // namespace kalvento::httpapi
