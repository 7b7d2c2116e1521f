#include "internal/documents/printdocuments/product_type_documents.h"

#include <utility>

#include "internal/documents/batchportrait/batchportrait.h"
#include "internal/documents/grams/grams.h"
#include "internal/documents/pdfwriter/date.h"

namespace kalvento::documents::printdocuments {
namespace {

namespace pd = domain::products;
namespace bp = domain::batchproduction;

// The kinds with a document and the base of their names.
std::string_view NameBase(pd::DocumentKind kind) {
  switch (kind) {
    case pd::DocumentKind::kPlausibility:
      return "plausibilitaetspruefung";
    case pd::DocumentKind::kManufacture:
      return "herstellungsanweisung";
    case pd::DocumentKind::kInspection:
      return "pruefanweisung";
    case pd::DocumentKind::kUnknown:
      break;
  }
  return "";
}

// The route the plausibility check names, else the profile's.
std::string RouteOf(const pd::ProductType& pt) {
  if (!pt.content.plausibility.application_route.empty()) {
    return pt.content.plausibility.application_route;
  }
  return documents::producttype::RouteWord(pt.profile.application_route);
}

documents::extract::Run ExtractRunOf(const pd::ProductType& pt) {
  documents::extract::Run run;
  run.name = pt.product_name;
  run.route = RouteOf(pt);
  run.thc = pt.profile.thc;
  run.cbd = pt.profile.cbd;
  run.fill_weight = documents::grams::Stated(pt.fill_weight);
  if (pt.package_count != 0) run.package_count = pt.package_count;
  run.total_weight = documents::grams::Stated(pt.total_grams);
  run.correction_factor =
      documents::batchportrait::CorrectionFactorOf(pt.profile.correction_factor);
  return run;
}

}  // namespace

std::string ProductTypeDateOf(clock::Instant t, const date::time_zone* loc) {
  if (clock::IsZero(t)) return "";
  return documents::pdfwriter::FormatDateOf({t, documents::pdfwriter::Zone::Named(loc)});
}

std::optional<documents::producttype::Approval> ProductTypeApprovalOf(const date::time_zone* loc,
                                                                      const pd::ProductType& pt) {
  if (!pt.signature) return std::nullopt;
  const pd::Signature& s = *pt.signature;
  return documents::producttype::Approval{
      .signed_by = s.signed_by,
      .signed_at = ProductTypeDateOf(s.signed_at, loc),
      .qualified = s.kind == pd::SignatureKind::kQES,
      .covers_profile = s.payload_version > 1,
  };
}

std::optional<documents::extract::Release> ExtractReleaseOf(const date::time_zone* loc,
                                                            const pd::ProductType& pt) {
  if (!pt.signature) return std::nullopt;
  const pd::Signature& s = *pt.signature;
  documents::extract::Release r;
  r.signed_by = s.signed_by;
  r.signed_at = ProductTypeDateOf(s.signed_at, loc);
  r.algorithm = s.algorithm;
  return r;
}

errs::Result<pd::Document> ProductTypeDocuments::Render(const ctx::Context& c,
                                                        const tenant::ID& tenant,
                                                        const pd::ProductType& pt,
                                                        pd::DocumentKind kind) const {
  const std::string_view base = NameBase(kind);
  if (base.empty()) return errs::Fail(pd::kErrUnknownOneTimeDocument);
  // An open type is a draft: only a claimed release is held to its
  // signature.
  if (pt.Released() && !pd::VerifyRelease(tenant, verify_, pt).Usable()) {
    return errs::Fail(pd::kErrReleaseUnverifiable);
  }
  KV_ASSIGN_OR_RETURN(const repository::settings::Letterhead letterhead, letterhead_(c, tenant));
  if (!letterhead.Named()) return errs::Fail(pd::kErrNoLetterhead);
  const config::protocoltemplates::Templates wording = documents::renderers::WordingOf(
      c, tenant, templates_, "app: the pharmacy's § 7/§ 8 wording could not be read", log_);

  const std::string& number = pt.DocumentNumberOf(kind);
  std::string name(base);
  if (!number.empty()) name += "-" + number;
  const documents::page::Pharmacy pharmacy{letterhead.name, letterhead.street, letterhead.zip,
                                           letterhead.city};
  const std::string pharmacist = pt.responsible.empty() ? letterhead.name : pt.responsible;

  if (kind == pd::DocumentKind::kManufacture && pt.profile.IsExtract()) {
    documents::extract::Options o;
    o.pharmacy = pharmacy;
    o.pharmacist = pharmacist;
    o.templates = documents::extract::TemplatesForProduction(wording.extract_production);
    const pd::ManufactureContent& m = pt.content.manufacture;
    o.workplace = m.workplace;
    o.instruction = m.technique;
    o.steps = m.steps;
    o.storage = m.storage;
    o.warning = m.warnings;
    o.directions = m.mode_of_application;
    o.release = ExtractReleaseOf(loc_, pt);
    o.document_number = number;
    // No instant: the instruction is not dated, only its release.
    o.clock = documents::At(clock::kZeroInstant, loc_);
    return pd::Document{std::move(name),
                        documents::extract::ProductionInstruction(ExtractRunOf(pt), o)};
  }

  documents::producttype::Options o;
  o.pharmacy = pharmacy;
  o.pharmacist = pharmacist;
  o.wording = pt.profile.IsExtract() ? wording.extract_inspection : wording.inspection;
  o.content = pt.content;
  o.profile = pt.profile;
  o.total_grams = pt.total_grams;
  o.approval = ProductTypeApprovalOf(loc_, pt);
  o.product_name = pt.product_name;
  o.document_number = number;
  o.created_on = ProductTypeDateOf(pt.created_at, loc_);
  std::string pdf =
      kind == pd::DocumentKind::kPlausibility  ? documents::producttype::PlausibilityCheck(o)
      : kind == pd::DocumentKind::kManufacture ? documents::producttype::ProductionInstruction(o)
                                               : documents::producttype::InspectionInstruction(o);
  return pd::Document{std::move(name), std::move(pdf)};
}

std::unique_ptr<ProductTypeDocuments> ProductTypeDocumentsOf(LetterheadFunc letterhead,
                                                             TemplatesFunc templates,
                                                             pd::Verifiers verify,
                                                             const date::time_zone* loc,
                                                             logx::Logger log) {
  if (!letterhead) {
    log.Error("app: the product-type documents need the pharmacy's letterhead");
    return nullptr;
  }
  if (loc == nullptr) {
    log.Error("app: the product-type documents need the pharmacy's time zone");
    return nullptr;
  }
  auto d = std::unique_ptr<ProductTypeDocuments>(new ProductTypeDocuments());
  d->letterhead_ = std::move(letterhead);
  d->templates_ = std::move(templates);
  d->verify_ = std::move(verify);
  d->loc_ = loc;
  d->log_ = std::move(log);
  return d;
}

}  // namespace kalvento::documents::printdocuments
