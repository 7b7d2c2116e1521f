/*
 * Builds product types from user input, numbers their documents and extracts the facts of a
 * release. NewProductType runs its checks in a fixed order, returns the first fault, and fills the
 * object after the input checks have passed. It takes the key from CreationKey, the total from
 * TotalGrams and the three numbers from DocumentNumber. Bad input comes back as an error result,
 * while a missing location or clock reading throws errs::Panic. Content is flattened by Texts, on
 * which both Fields and Empty rest, so its order governs them too.
 */
#include "internal/domain/products/product_type.h"

#include <string>

#include "internal/domain/batchproduction/numbers.h"
#include "internal/domain/products/error.h"
#include "internal/platform/enumtable/enumtable.h"
#include "internal/platform/format/format.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::domain::products {
namespace {

namespace bp = batchproduction;

// Copies the trimmed part into an owned string. Spacing inside the text stays: "  Bedrocan  Flos "
// becomes "Bedrocan  Flos".
std::string Trimmed(std::string_view s) { return std::string(textfold::TrimSpace(s)); }

// Makes the bare error; callers wrap it with errs::Fail to turn it into a failed result. Key and
// field stay empty where the fault has none to name.
errs::Error Fail(std::string_view code, std::string key = {}, std::string field = {}) {
  return NewError(
      Fault{.code = std::string(code), .key = std::move(key), .field = std::move(field)});
}

// The total quantity of a run: a given total wins; otherwise fill weight
// times package count when both are set.
errs::Result<Milligrams> TotalGrams(const CreateInput& in, const std::string& key) {
  // Runs before a given total can win, so a negative package count is refused even beside a valid
  // total. No field is named, because the one test covers three of them.
  if (in.fill_weight < 0 || in.package_count < 0 || in.total_grams < 0) {
    return errs::Fail(Fail(kCodeQuantityInvalid, key));
  }
  // Zero stands for "not given" and falls through to the product below.
  if (in.total_grams > 0) {
    if (in.total_grams > kMaxTotal)
      return errs::Fail(Fail(kCodeQuantityInvalid, key, "totalGrams"));
    return in.total_grams;
  }
  // Must come before the division, which would otherwise divide by zero. A run without both values
  // is accepted with a total of 0.
  if (in.fill_weight == 0 || in.package_count == 0) return 0;
  // Compares by division because the product itself could overflow. For 10,001 packages the
  // quotient is 999,900, so a fill weight of 1,000,000 is refused; for 10,000 packages it is
  // 1,000,000 and the same weight passes.
  if (kMaxTotal / in.package_count < in.fill_weight) {
    return errs::Fail(Fail(kCodeQuantityInvalid, key, "fillWeight"));
  }
  return in.fill_weight * in.package_count;
}

constexpr auto kStatuses = enumtable::Of<Status>({
    {Status::kUnknown, "unknown"},
    {Status::kOpen, "open"},
    {Status::kReleased, "released"},
});

constexpr auto kDocumentKindNames = enumtable::Of<DocumentKind>({
    {DocumentKind::kUnknown, "unknown"},
    {DocumentKind::kPlausibility, "plausibility"},
    {DocumentKind::kManufacture, "manufacture"},
    {DocumentKind::kInspection, "inspection"},
});

// The unknown kind has no prefix here, and DocumentNumber relies on the resulting empty text to
// refuse it.
constexpr auto kPrefixes = enumtable::Of<DocumentKind>({
    {DocumentKind::kUnknown, enumtable::kUnnamed},
    {DocumentKind::kPlausibility, "PF"},
    {DocumentKind::kManufacture, "FH"},
    {DocumentKind::kInspection, "FA"},
});

constexpr auto kSignatureKinds = enumtable::Of<SignatureKind>({
    {SignatureKind::kInternal, "internal"},
    {SignatureKind::kQES, "qes"},
});

}  // namespace

std::string_view String(Status s) { return kStatuses.NameOr(s, "unknown"); }

std::string_view String(DocumentKind k) { return kDocumentKindNames.NameOr(k, "unknown"); }

std::string_view Prefix(DocumentKind k) { return kPrefixes.Name(k); }

std::string_view String(SignatureKind k) { return kSignatureKinds.NameOr(k, "internal"); }

// Fills a fresh Profile field by field, so a member added to Profile is lost here until it is
// copied too. The route is not range-checked; NewProductType does that before calling.
Profile Profile::Normalized() const {
  Profile p;
  p.kind = kind == bp::Kind::kExtract ? bp::Kind::kExtract : bp::Kind::kFlower;
  p.application_route =
      application_route == bp::Route::kNone ? bp::Route::kInhalation : application_route;
  p.thc = Trimmed(thc);
  p.cbd = Trimmed(cbd);
  p.scale = Trimmed(scale);
  p.correction_factor = Trimmed(correction_factor);
  return p;
}

// The views point into this Content's own strings: they dangle once it is destroyed or one of
// those strings changes. Adding or removing a text also shifts the positions that Fields counts
// on.
std::vector<std::string_view> Content::Texts() const {
  const PlausibilityContent& p = plausibility;
  const ManufactureContent& m = manufacture;
  const InspectionContent& i = inspection;
  std::vector<std::string_view> out{p.starting_material,
                                    p.application_route,
                                    p.dosage_form,
                                    p.risk_class,
                                    p.risk_score,
                                    p.risk_quantity,
                                    p.harmlessness,
                                    p.preservation,
                                    p.concentration_dose,
                                    p.stability,
                                    p.stability_measures,
                                    p.compatibility,
                                    p.shelf_life_lead_in,
                                    p.shelf_life,
                                    p.final_assessment,
                                    m.workplace,
                                    m.protective_measures,
                                    m.technique,
                                    m.equipment,
                                    m.steps,
                                    m.production_surcharge,
                                    m.primary_packaging,
                                    m.scale};
  // The controls go in the middle, between the manufacture scale and the legal status, so whatever
  // follows has no fixed index.
  out.insert(out.end(), m.in_process_controls.begin(), m.in_process_controls.end());
  out.insert(out.end(),
             {m.legal_status, m.indicated_for, m.intended_use, m.mode_of_application, m.dosage,
              m.storage, m.disposal, m.warnings, m.authorisation_number, m.shelf_life,
              m.shelf_life_after_opening, i.method, i.limits, i.sampling, i.sample_count,
              i.conditions, i.organoleptic, i.target_colour, i.target_odour});
  out.insert(out.end(), i.procedure.begin(), i.procedure.end());
  return out;
}

// Walks the flat list from Texts and inserts the two counts. Without them, two contents with the
// same flat texts but different list ends would look alike. With one control and two procedure
// items the counts land at index 23 and index 44.
std::vector<std::string> Content::Fields() const {
  // The texts before each list are fixed in number, so the counts can be
  // placed by position.
  constexpr std::size_t kBeforeControls = 15 + 8;
  // The 11 manufacture texts after the controls plus the 8 inspection texts before the procedure.
  constexpr std::size_t kBeforeProcedure = 11 + 8;
  const std::vector<std::string_view> texts = Texts();
  const std::size_t controls = manufacture.in_process_controls.size();
  const std::size_t procedure = inspection.procedure.size();
  std::vector<std::string> out;
  out.reserve(texts.size() + 2);
  std::size_t at = 0;
  // Advances the shared cursor, so the calls below must keep their order. Together they take 23 +
  // controls + 19 + procedure texts, which has to equal texts.size(); if Texts grew without these
  // constants, the last texts would be dropped.
  const auto take = [&](std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) out.emplace_back(texts[at++]);
  };
  take(kBeforeControls);
  out.push_back(std::to_string(controls));
  take(controls + kBeforeProcedure);
  out.push_back(std::to_string(procedure));
  take(procedure);
  return out;
}

bool Content::Empty() const {
  for (std::string_view t : Texts()) {
    if (!textfold::TrimSpace(t).empty()) return false;
  }
  return true;
}

const std::string& ProductType::DocumentNumberOf(DocumentKind k) const {
  // Static, so the reference returned for an unknown kind stays valid after the call.
  static const std::string kNone;
  switch (k) {
    case DocumentKind::kPlausibility:
      return doc_nr_plausibility;
    case DocumentKind::kManufacture:
      return doc_nr_manufacture;
    case DocumentKind::kInspection:
      return doc_nr_inspection;
    case DocumentKind::kUnknown:
      break;
  }
  return kNone;
}

errs::Result<std::string> DocumentNumber(DocumentKind kind, clock::Instant created_at,
                                         const date::time_zone* location, std::int64_t sequence) {
  if (location == nullptr) {
    throw errs::Panic(
        "products: DocumentNumber requires an explicit location; an implicit UTC fallback "
        "misdates every document created after 22:00 local time");
  }
  const std::string_view prefix = Prefix(kind);
  if (prefix.empty()) return errs::Fail(Fail(kCodeDocumentKindUnknown));
  if (sequence <= 0) return errs::Fail(Fail(kCodeSequenceInvalid, {}, "sequence"));
  if (clock::IsZero(created_at)) return errs::Fail(Fail(kCodeCreationDateInvalid, {}, "createdAt"));
  // The calendar day depends on the location: 23:30 UTC on 31 December 2026 is already 1 January
  // 2027 in Berlin, which gives "270101".
  const clock::Civil day = clock::ToCivil(created_at, location);
  // %02d sets a minimum width and does not cut: sequence 3 is written "03" and 123 stays "123".
  return format::Sprintf("%s%02d%02d%02d-%02d", prefix, day.year % 100, day.month, day.day,
                         sequence);
}

errs::Result<ProductType> NewProductType(const CreateInput& in, clock::Instant now,
                                         const date::time_zone* location, std::int64_t sequence,
                                         const ProductType* existing) {
  if (location == nullptr) {
    throw errs::Panic(
        "products: NewProductType requires an explicit location; an implicit UTC fallback "
        "misdates every document created after 22:00 local time");
  }
  if (clock::IsZero(now)) {
    throw errs::Panic("products: NewProductType requires an injected clock reading");
  }
  // Returns early when the display name breaks its rules, so name faults come before the ones
  // below. From here on faults can carry the key.
  KV_ASSIGN_OR_RETURN(const Key key, CreationKey(in.product_key, in.product_name));
  const std::string& k = key.String();
  // An open predecessor does not block creation; a released one does unless force is set. The
  // fault hands back the predecessor's manufacture number so the caller can point to that
  // document.
  if (existing != nullptr && !in.force && existing->Released()) {
    return errs::Fail(NewError(Fault{.code = std::string(kCodeAlreadyReleased),
                                     .key = existing->key.String(),
                                     .existing_doc_nr = existing->doc_nr_manufacture}));
  }
  // DocumentNumber tests this as well, but its fault has no key; checking here names the product
  // type.
  if (sequence <= 0) return errs::Fail(Fail(kCodeSequenceInvalid, k, "sequence"));
  if (!bp::CheckCorrectionFactor(in.profile.correction_factor)) {
    return errs::Fail(Fail(kCodeCorrectionFactorInvalid, k, "correctionFactor"));
  }
  // A route outside the vocabulary could be stored but never read back, so
  // one such product type would make the whole list unreadable.
  const auto route = static_cast<int>(in.profile.application_route);
  if (route > static_cast<int>(bp::Route::kPeroral)) {
    return errs::Fail(Fail(kCodeProfileInvalid, k, "applicationRoute"));
  }
  const clock::Instant created =
      clock::IsZero(in.created_at_override) ? now : in.created_at_override;
  // Allows the given date to run up to two seconds ahead of the clock, that limit included. Dates
  // in the past have no lower bound.
  if (created > now + std::chrono::seconds(2)) {
    return errs::Fail(Fail(kCodeCreationDateInFuture, k, "erstelldatum"));
  }
  KV_ASSIGN_OR_RETURN(const Milligrams total, TotalGrams(in, k));

  ProductType pt;
  pt.key = key;
  pt.product_name = Trimmed(in.product_name);
  pt.product_key = Trimmed(in.product_key);
  pt.profile = in.profile.Normalized();
  pt.sequence = sequence;
  // Taken over as entered: unlike the names and the profile texts, the content is not trimmed.
  pt.content = in.content;
  pt.fill_weight = in.fill_weight;
  pt.package_count = in.package_count;
  pt.total_grams = total;
  pt.responsible = Trimmed(in.responsible);
  pt.status = Status::kOpen;
  pt.created_at = created;
  // Uses the clock reading and not the creation date, so a backdated product type still shows when
  // it was made.
  pt.updated_at = now;
  // The three numbers share instant, location and sequence and so differ in their prefix alone,
  // such as PF260305-03 and FH260305-03.
  for (DocumentKind kind : kDocumentKinds) {
    KV_ASSIGN_OR_RETURN(std::string nr, DocumentNumber(kind, created, location, sequence));
    switch (kind) {
      case DocumentKind::kPlausibility:
        pt.doc_nr_plausibility = std::move(nr);
        break;
      case DocumentKind::kManufacture:
        pt.doc_nr_manufacture = std::move(nr);
        break;
      case DocumentKind::kInspection:
      // Listed to complete the switch; kDocumentKinds does not hold this value, and DocumentNumber
      // would have refused it before this point.
      case DocumentKind::kUnknown:
        pt.doc_nr_inspection = std::move(nr);
        break;
    }
  }
  return pt;
}

std::optional<Reference> ReleasedReference(const ProductType& pt) {
  // The test for a signature has to precede the dereference on the next line.
  if (!pt.Released() || pt.key.IsZero() || !pt.signature) return std::nullopt;
  const Signature& s = *pt.signature;
  // A signer of spaces counts as missing, whereas the signature value is tested for emptiness
  // without trimming.
  if (textfold::TrimSpace(s.signed_by).empty() || s.value.empty() || clock::IsZero(s.signed_at)) {
    return std::nullopt;
  }
  if (pt.doc_nr_plausibility.empty() || pt.doc_nr_manufacture.empty() ||
      pt.doc_nr_inspection.empty()) {
    return std::nullopt;
  }
  // Initialised by position: the first five members are strings, so a swapped pair would compile
  // and record wrong facts.
  return Reference{pt.key.String(),       pt.doc_nr_plausibility,
                   pt.doc_nr_manufacture, pt.doc_nr_inspection,
                   s.signed_by,           s.signed_at,
                   pt.total_grams};
}

}  // namespace kalvento::domain::products
