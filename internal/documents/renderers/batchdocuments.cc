/*
 * Turns one stored production run into its label, its filling protocol or its test document.
 * Document settles the requested name first, then the run's release, then the letterhead, and only
 * then maps the run through LabelOf, RunOf or PortraitOf into a layout's input. Extract runs go to
 * the extract layouts and other kinds to the flower layouts, while the label is common to both.
 * The mappers keep no state and take the zone as an argument, so the instants of a document are
 * written in the one zone fixed at construction.
 */
#include "internal/documents/renderers/batchdocuments.h"

#include "internal/documents/grams/grams.h"
#include "internal/domain/signatures/drawing.h"

namespace kalvento::documents::renderers {
namespace {

namespace bp = domain::batchproduction;
namespace portrait = documents::batchportrait;
namespace extract = documents::extract;

// The drawn signature's picture; a drawing that fails its checks draws none.
std::string DrawingPNG(const bp::Signature& sig) {
  // A release without a drawing and one whose drawing is refused both end in an empty string, so a
  // bad picture does not stop the document. Signer and instant are still carried over by the
  // callers.
  if (!sig.drawing) return "";
  auto png = domain::signatures::PNG(sig.drawing);
  return png ? *png : std::string();
}

// What a filling protocol says of a run whose package weights were never
// recorded, so that a release without them does not read as a weighed run.
std::string WeightsNote(const bp::Batch& run) {
  // An empty note stands for a weighed run. For the rest the presence of a release picks the
  // wording, so an open run does not read as one released without weights.
  if (run.Weighed()) return "";
  return run.signature ? "nicht erfasst – ohne Packungsgewichte freigegeben" : "nicht erfasst";
}

documents::page::Pharmacy PagePharmacy(const repository::settings::Letterhead& l) {
  return {l.name, l.street, l.zip, l.city};
}

}  // namespace

portrait::Batch PortraitOf(const bp::Batch& run, const date::time_zone* zone) {
  portrait::Batch b;
  b.nr = run.nr.String();
  b.charge = run.charge.String();
  b.name = run.product.name;
  b.fill_weight = grams::Stated(run.fill_weight);
  b.total_weight = grams::Stated(run.total_weight);
  // A count of 0 is not copied, so the field keeps its initial value instead of stating zero
  // packages.
  if (run.package_count != 0) b.package_count = run.package_count;
  b.correction_factor = run.correction_factor;
  b.produced_at = ProtocolInstant(run.produced_at, zone);
  b.usable_until = ProtocolInstant(run.usable_until, zone);
  b.operator_name = run.operator_name;
  b.storage_location = run.storage_location;
  b.scale = run.scale;
  // Weights keep the order in which the run holds them. Without any the list stays empty and the
  // note below tells the reader why.
  if (run.actual_weights) {
    for (const bp::Milligrams mg : *run.actual_weights) b.actual_weights.emplace_back(mg);
  }
  b.weights_note = WeightsNote(run);
  if (run.signature) {
    const bp::Signature& s = *run.signature;
    // Only kQESHBA counts as a qualified signature; any other kind is shown as an internal one.
    b.signature = portrait::Signature{s.signed_by, ProtocolInstant(s.signed_at, zone),
                                      s.kind == bp::SignatureKind::kQESHBA
                                          ? portrait::SignatureKind::kQualifiedSignature
                                          : portrait::SignatureKind::kInternalSignature,
                                      DrawingPNG(s)};
  }
  if (run.product_type_ref) {
    const bp::ProductTypeRef& r = *run.product_type_ref;
    b.product_type =
        portrait::ProductTypeReference{r.doc_nr_plausibility, r.doc_nr_manufacture,
                                       r.doc_nr_inspection, ProtocolInstant(r.released_at, zone)};
  }
  return b;
}

extract::Run RunOf(const bp::Batch& run, const date::time_zone* zone) {
  extract::Run r;
  r.nr = run.nr.String();
  r.charge = run.charge.String();
  r.name = run.product.name;
  r.route = std::string(bp::String(run.application_route));
  r.thc = run.product.thc;
  r.cbd = run.product.cbd;
  r.target_content = run.target_content;
  r.fill_weight = grams::Stated(run.fill_weight);
  r.total_weight = grams::Stated(run.total_weight);
  if (run.package_count != 0) r.package_count = run.package_count;
  // PortraitOf hands on the stored text, but here it goes through the portrait layout's
  // conversion, so that a factor written "1,05" counts in both layouts: a fill weight of 10,000 mg
  // comes to 10,50 g in either.
  r.correction_factor = portrait::CorrectionFactorOf(run.correction_factor);
  r.produced_at = ProtocolInstant(run.produced_at, zone);
  r.usable_until = ProtocolInstant(run.usable_until, zone);
  r.weights_note = WeightsNote(run);
  if (run.actual_weights) {
    for (const bp::Milligrams mg : *run.actual_weights) r.actual_weights.emplace_back(mg);
  }
  r.operator_name = run.operator_name;
  // Set for each run mapped here and not derived from any field of the run.
  r.defektur = true;
  if (run.signature) {
    const bp::Signature& s = *run.signature;
    // The last field is filled for a qualified signature only; an internal release leaves it
    // empty.
    r.release = extract::Release{s.signed_by, ProtocolInstant(s.signed_at, zone), "", DrawingPNG(s),
                                 s.kind == bp::SignatureKind::kQESHBA ? "qes-hba" : ""};
  }
  if (run.product_type_ref) {
    r.product_type =
        extract::ProductTypeReference{run.product_type_ref->doc_nr_inspection,
                                      ProtocolInstant(run.product_type_ref->released_at, zone)};
  }
  return r;
}

documents::label::BatchLabel LabelOf(const bp::Batch& run,
                                     const repository::settings::Letterhead& letterhead,
                                     const date::time_zone* zone) {
  documents::label::BatchLabel l;
  // Anything that is not an extract is labelled as a flower, the same split that Document uses to
  // choose the protocol layouts.
  l.kind = run.product.kind == bp::Kind::kExtract ? domain::inventory::Kind::kExtract
                                                  : domain::inventory::Kind::kFlower;
  l.peroral = run.application_route == bp::Route::kPeroral;
  l.number = run.nr.String();
  l.product_name = run.product.name;
  l.amount_grams = domain::weighing::Mass(run.fill_weight);
  l.thc = run.product.thc;
  l.cbd = run.product.cbd;
  // The label takes the raw instants together with their zone, whereas the protocols get text
  // already written by ProtocolInstant.
  const documents::pdfwriter::Zone z = documents::pdfwriter::Zone::Named(zone);
  l.produced_at = {run.produced_at, z};
  l.usable_until = {run.usable_until, z};
  l.pharmacy.name = letterhead.name;
  l.pharmacy.official_name = letterhead.official_name;
  l.pharmacy.street = letterhead.street;
  // Place() fills this one line, where PagePharmacy passes zip and city separately.
  l.pharmacy.city = letterhead.Place();
  l.pharmacy.phone = letterhead.phone;
  l.pharmacy.logo_text = letterhead.logo_text;
  return l;
}

// Only loc gets its fallback here. Empty functions are stored as they are: now_ and verify_ are
// tested where they are called, templates_ is handed on to WordingOf. The zone is kept as a plain
// pointer and must outlive the object.
BatchDocuments::BatchDocuments(LetterheadFunc letterhead, TemplatesFunc templates,
                               VerifyFunc verify, clock::NowFunc now, const date::time_zone* loc)
    : letterhead_(std::move(letterhead)),
      templates_(std::move(templates)),
      verify_(std::move(verify)),
      now_(std::move(now)),
      // Without the pharmacy's zone the documents date in the machine's.
      loc_(loc != nullptr ? loc : clock::Local()) {}

const date::time_zone* BatchDocuments::Location() const { return loc_; }

documents::Clock BatchDocuments::DocumentClock() const {
  return documents::At(now_ ? now_() : clock::kZeroInstant, Location());
}

errs::Result<domain::batchproduction::BatchDocument> BatchDocuments::Document(
    const ctx::Context& c, const tenant::ID& tenant, const bp::Batch& run,
    const std::string& document) const {
  // Names are compared exactly, so "Label" or "label " is refused. Checking first means that an
  // unknown name costs neither a verification nor a read of the settings.
  if (document != "label" && document != "protocol" && document != "inspection") {
    return errs::Fail(domain::batchproduction::kErrUnknownBatchDocument);
  }
  // Without verify_ the check runs with no verifiers, and a release it would need one for then
  // comes back as unverifiable rather than passing unchecked.
  const bp::Integrity integrity =
      verify_ ? verify_(tenant, run) : bp::VerifyRelease(tenant, bp::Verifiers{}, run);
  // Only these two states stop a document; an open run without a release goes on. They stay
  // separate errors because an altered release and one that cannot be checked call for different
  // action.
  if (integrity.status == bp::IntegrityStatus::kInvalid) {
    return errs::Fail(domain::batchproduction::kErrBatchReleaseInvalid);
  }
  if (integrity.status == bp::IntegrityStatus::kUnverifiable) {
    return errs::Fail(domain::batchproduction::kErrBatchReleaseUnverifiable);
  }
  KV_ASSIGN_OR_RETURN(const repository::settings::Letterhead letterhead, letterhead_(c, tenant));
  if (letterhead.name.empty()) return errs::Fail(domain::batchproduction::kErrNoLetterhead);
  // WordingOf returns a plain value, not a result, so unlike the letterhead the wording has no
  // path here that refuses the document.
  const config::protocoltemplates::Templates wording =
      WordingOf(c, tenant, templates_, "app: the pharmacy's Defektur wording could not be read");
  const date::time_zone* zone = Location();
  const std::string& nr = run.nr.String();
  const bool extract_run = run.product.kind == bp::Kind::kExtract;

  // The label needs neither wording nor clock. Its layout can fail, and that error is returned as
  // it is.
  if (document == "label") {
    KV_ASSIGN_OR_RETURN(std::string pdf,
                        documents::label::BatchProduction(LabelOf(run, letterhead, zone)));
    return domain::batchproduction::BatchDocument{"defektur-etikett-" + nr, std::move(pdf)};
  }
  // The letterhead names the pharmacy, not a pharmacist: the documents keep
  // their handwriting lines until a release names one.
  if (extract_run) {
    extract::Options o;
    o.pharmacy = PagePharmacy(letterhead);
    o.clock = DocumentClock();
    if (document == "protocol") {
      o.templates = extract::TemplatesForProduction(wording.extract_production);
      return domain::batchproduction::BatchDocument{
          "defektur-abfuellprotokoll-" + nr, extract::ProductionProtocol(RunOf(run, zone), o)};
    }
    o.templates = extract::TemplatesForInspection(wording.extract_inspection);
    return domain::batchproduction::BatchDocument{"defektur-pruefdokument-" + nr,
                                                  extract::TestDocument(RunOf(run, zone), o)};
  }
  // Both flower documents share this one set of options, whereas the extract branch picks its
  // wording per document.
  portrait::Options o;
  o.pharmacy = PagePharmacy(letterhead);
  o.templ = wording.inspection;
  o.clock = DocumentClock();
  if (document == "protocol") {
    return domain::batchproduction::BatchDocument{
        "defektur-abfuellprotokoll-" + nr,
        portrait::FlowerProductionProtocol(PortraitOf(run, zone), o)};
  }
  // Only "inspection" can get here, because the check at the top let three names through and the
  // other two have returned.
  return domain::batchproduction::BatchDocument{
      "defektur-pruefdokument-" + nr, portrait::FlowerTestProtocol(PortraitOf(run, zone), o)};
}

std::unique_ptr<BatchDocuments> NewBatchDocuments(LetterheadFunc letterhead,
                                                  TemplatesFunc templates, bp::Verifiers verifiers,
                                                  clock::NowFunc now, const date::time_zone* loc) {
  // The lambda owns the verifiers, so they live as long as the renderer. It is never empty, which
  // means Document's fallback without verifiers is not used for objects built here.
  VerifyFunc verify = [verifiers = std::move(verifiers)](const tenant::ID& tenant,
                                                         const bp::Batch& run) {
    return bp::VerifyRelease(tenant, verifiers, run);
  };
  return std::make_unique<BatchDocuments>(std::move(letterhead), std::move(templates),
                                          std::move(verify), std::move(now), loc);
}

}  // namespace kalvento::documents::renderers
