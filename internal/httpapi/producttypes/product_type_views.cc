// The JSON of the product-type routes: the view of a product type with its
// documented texts, the lists, and the create body with its checks.

#include "internal/httpapi/producttypes/product_type_views.h"

#include <cmath>
#include <utility>
#include <vector>

#include "internal/domain/products/error.h"
#include "internal/domain/products/key.h"
#include "internal/httpapi/chain/throttle.h"
#include "internal/httpapi/response/instant.h"
#include "internal/httpapi/response/json.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::httpapi::producttypes {
namespace {

namespace bp = domain::batchproduction;
namespace pd = domain::products;

// ---- document texts --------------------------------------------------------

// The texts travel under the names of their fields, each left out when
// empty; the same tables read the create body, so request and answer have
// one shape.
const jsonx::FieldTable& PlausibilityTable() {
  using P = pd::PlausibilityContent;
  // A function-local static is built once, on the first call, with thread-safe initialisation, and
  // lives until the program ends. The reference handed out therefore stays valid for every caller,
  // and the table is not rebuilt per request.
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

// Some JSON names, such as shelfLife, also occur in the plausibility table. They do not collide,
// because each record is nested under its own key: documents.plausibility.shelfLife and
// documents.manufacture.shelfLife are separate values.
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

// A text added to this record needs a row here to appear in the JSON. The one row serves both
// directions, since TextsCodec uses the same table for writing and for reading.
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
  // M is deduced from the member being mapped, while the table comes from the template argument.
  // Nothing in this template ties the two together, so the field declaration has to pair each
  // record with the table built from that record's own members.
  template <class M>
  static void Write(jsonx::Writer& w, const M& v) {
    jsonx::detail::WriteStruct(w, &v, Table());
  }
  // Fills the existing record in place through the same table that Write uses; the decoder's
  // result goes back unchanged, so a failure inside a nested text reaches whoever decodes the
  // outer body.
  template <class M>
  static errs::Result<void> Read(jsonx::Decoder& d, M& v) {
    return d.ReadStruct(&v, Table());
  }
  // A record whose texts are all blank still does not count as empty. Its key stays in the answer
  // and its object simply has no members, for example "inspection":{}, so a reader can rely on the
  // three keys being there.
  template <class M>
  static bool Empty(const M&) {
    return false;
  }
};

// Groups the three text records under one object. It is a member of both the create request and
// the answer view, so a change to its fields alters what clients send and what they receive at
// once.
struct ProductTypeContentView {
  pd::PlausibilityContent plausibility;
  pd::ManufactureContent manufacture;
  pd::InspectionContent inspection;

  static const jsonx::Fields<ProductTypeContentView>& JsonFields() {
    using V = ProductTypeContentView;
    // The codec is named per field because the content types carry no JsonFields of their own; the
    // table in each codec must belong to the member beside it.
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
  // The texts are held just as the client sent them. The kind and the application route are plain
  // strings here too, so that ProfileOf can compare them and report a bad word against its own
  // field.
  std::string product_name;
  std::string product_key;
  std::string kind;
  std::string application_route;
  std::string thc;
  std::string cbd;
  std::string scale;
  std::string correction_factor;
  // Amounts arrive in grams, fractions included, and become whole milligrams in InputOf. The
  // initialisers on the numbers and the flag matter: the request is declared without braces in
  // ReadProductTypeCreate, so without them these members would start with indeterminate values.
  double fill_weight_grams = 0;
  std::int64_t package_count = 0;
  double total_grams = 0;
  std::string responsible;
  // Handed on as created_at_override even when it still holds its default value; no separate flag
  // records whether the client sent one.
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

// ---- views -----------------------------------------------------------------

struct ProductTypeNumbersView {
  // Holds the document numbers, not the texts. The three JSON names match those under "documents",
  // but here each is a single string taken from a doc_nr field of the product type.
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
  // The only release member left out when blank; the signer and the time are not marked for
  // omission.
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

// The answer form of one product type, with the profile's members lifted to the top level.
// ProductTypeViewOf fills it with designated initialisers, which C++ requires in declaration
// order, so moving a member here means moving its initialiser there as well.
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
  // Set only for a product type that carries a signature. Otherwise the whole "release" key is
  // left out, so its presence tells a client that the type is signed.
  std::optional<ProductTypeReleaseView> release;
  response::Instant created_at;
  response::Instant updated_at;

  static const jsonx::Fields<ProductTypeView>& JsonFields() {
    using V = ProductTypeView;
    // Optional texts such as thc or scale disappear when blank, while the amounts and the package
    // count carry no omit flag: a zero there is reported as a value rather than hidden.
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
  // Taken from the length of the list in WriteProductTypeRevisions, so the two must be filled
  // together.
  std::int64_t count = 0;

  static const jsonx::Fields<ProductTypeSupersededView>& JsonFields() {
    static const jsonx::Fields<ProductTypeSupersededView> fields{
        jsonx::Field<&ProductTypeSupersededView::revisions>("revisions"),
        jsonx::Field<&ProductTypeSupersededView::count>("count"),
    };
    return fields;
  }
};

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a kind is added. The word "unknown" is for answers only: in a request, ProfileOf takes an empty
// kind as kUnknown and reports the word itself as malformed.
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

// Unlike the unknown kind, "none" works in both directions: ProfileOf accepts it, as well as an
// empty string, and keeps kNone. A new route needs its word both here and there.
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

// Copies the texts, so the view stays usable independently of the product type it was made from.
ProductTypeContentView ContentViewOf(const pd::Content& content) {
  return ProductTypeContentView{.plausibility = content.plausibility,
                                .manufacture = content.manufacture,
                                .inspection = content.inspection};
}

// Divides in floating point to keep the fraction: 1500 mg gives 1.5, where integer division would
// give 1. This is the counterpart of ProductTypeGrams.
double GramsOf(pd::Milligrams mg) { return static_cast<double>(mg) / 1000.0; }

// Builds the view shared by the single answer and both lists. In the domain object total_grams is
// a milligram amount despite its name, so it passes through GramsOf just like fill_weight.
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
  // The view starts with no release; only a present signature is read, since dereferencing an
  // absent one would be undefined.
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

// Turns a request amount into milligrams. A refused amount is recorded in faults and comes back as
// 0, which looks like a genuine zero, so the caller must test faults before using the result.
pd::Milligrams ProductTypeGrams(double grams, std::string_view field,
                                apperr::ValidationError& faults) {
  // Adding a half and flooring rounds to the nearest milligram, with ties going upwards: 0.0625 g
  // is 62.5 mg, becomes 63.0 and stays 63. For -0.0625 g the sum is -62.0, so the tie gives -62
  // rather than -63.
  const double mg = std::floor(grams * 1000.0 + 0.5);
  // This has to come before the cast, because converting a double that does not fit the integer
  // type is undefined. NaN needs the finite test, as its comparison with the limit is false. The
  // limit applies to the magnitude and is inclusive: 10,000,000 g gives exactly 10,000,000,000 mg
  // and passes, one milligram more is refused.
  if (!std::isfinite(grams) || !std::isfinite(mg) || std::abs(mg) > kMaxRequestMilligrams) {
    // The lookup result is dereferenced at once, so field must be a name that FieldByName knows.
    // The callers pass the JSON names as literals.
    faults.Add(*apperr::FieldByName(field), "validation.out_of_range");
    return 0;
  }
  return static_cast<pd::Milligrams>(mg);
}

// Records a fault whose "pattern" parameter lists the accepted words separated by bars, so the
// answer can tell the client what would have been valid. As above, the field name must be a known
// one.
void AddMalformed(apperr::ValidationError& faults, std::string_view field,
                  std::string_view pattern) {
  faults.AddWithParams(*apperr::FieldByName(field), "validation.malformed",
                       apperr::MustParams({{"pattern", std::string(pattern)}}));
}

// Copies the texts instead of moving them, since the request is only borrowed here. Just the kind
// and the route are checked; thc, cbd, scale and the correction factor go through as sent.
pd::Profile ProfileOf(const ProductTypeRequest& in, apperr::ValidationError& faults) {
  pd::Profile profile{.kind = bp::Kind::kUnknown,
                      .application_route = bp::Route::kNone,
                      .thc = in.thc,
                      .cbd = in.cbd,
                      .scale = in.scale,
                      .correction_factor = in.correction_factor};
  // The match is exact and case-sensitive: "flower" sets kFlower, "Flower" falls through to the
  // malformed fault, and an empty string leaves kUnknown without a fault.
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
    // The kind and the route are tested independently, so a body wrong in both gets two faults.
    // After a fault the route stays kNone, but InputOf then discards the profile.
    AddMalformed(faults, "applicationRoute", "inhalation|peroral");
  }
  return profile;
}

// Takes the request by value so that its texts can be moved into the domain input; the caller
// gives up its copy.
errs::Result<pd::CreateInput> InputOf(ProductTypeRequest in) {
  apperr::ValidationError faults = apperr::NewValidation();
  const pd::Milligrams fill = ProductTypeGrams(in.fill_weight_grams, "fillWeightGrams", faults);
  const pd::Milligrams total = ProductTypeGrams(in.total_grams, "totalGrams", faults);
  pd::Profile profile = ProfileOf(in, faults);
  // All checks run before this single test, so the client learns of every fault at once: a kind of
  // "leaf" together with a fill weight of 1e12 g yields both. It also stops the placeholder 0 of a
  // refused amount from reaching the domain.
  if (std::optional<apperr::Error> refused = faults.Err()) return errs::Fail(*refused);
  // The moves empty the request's strings, so they must follow ProfileOf, which still reads them.
  // The package count, the creation time and the force flag are passed on without a check in this
  // function.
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

}  // namespace

// The status is the caller's choice, so one writer can serve routes that answer with different
// success codes; the two list writers below fix theirs at 200.
void WriteProductType(httpx::ResponseWriter& w, int status, const pd::ProductType& pt) {
  response::JSON(w, status, ProductTypeViewOf(pt));
}

void WriteProductTypes(httpx::ResponseWriter& w, const std::vector<pd::ProductType>& types) {
  ProductTypeListView view;
  // The final size is known, so reserving it avoids moving the large views again while the list
  // grows. The order of the input is kept.
  view.product_types.reserve(types.size());
  for (const pd::ProductType& pt : types) view.product_types.push_back(ProductTypeViewOf(pt));
  response::JSON(w, 200, view);
}

void WriteProductTypeRevisions(httpx::ResponseWriter& w,
                               const std::vector<pd::ProductType>& revisions) {
  ProductTypeSupersededView view;
  view.revisions.reserve(revisions.size());
  for (const pd::ProductType& pt : revisions) view.revisions.push_back(ProductTypeViewOf(pt));
  // Counted from the views just built, so it always equals the length of "revisions", and is 0 for
  // an empty input.
  view.count = static_cast<std::int64_t>(view.revisions.size());
  response::JSON(w, 200, view);
}

// Decodes first and checks second, so InputOf only sees a body that was decoded in full. An empty
// result means the request is finished: the caller should return without writing an answer of its
// own.
std::optional<pd::CreateInput> ReadProductTypeCreate(httpx::ResponseWriter& w, httpx::Request& r) {
  ProductTypeRequest in;
  if (!response::DecodeJSON(w, r, in)) return std::nullopt;
  errs::Result<pd::CreateInput> input = InputOf(std::move(in));
  if (!input) {
    // The collected faults go out as the answer here, before the empty result is returned; a
    // second write by the caller would follow a response already sent.
    response::Error(w, input.error());
    return std::nullopt;
  }
  // Dereferencing the named result gives an lvalue, so without the move the whole input, with all
  // its document texts, would be copied into the optional.
  return std::move(*input);
}

}  // namespace kalvento::httpapi::producttypes
