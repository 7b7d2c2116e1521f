#include "internal/repository/products/codec.h"

#include <optional>
#include <vector>

#include "internal/platform/jsonx/mapping.h"

namespace kalvento::repository::products {
namespace {

namespace bp = domain::batchproduction;
namespace pd = domain::products;

struct ProfileRecord {
  std::string kind, application_route, thc, cbd, scale, correction_factor;
  static const jsonx::Fields<ProfileRecord>& JsonFields() {
    static const jsonx::Fields<ProfileRecord> f{
        jsonx::Field<&ProfileRecord::kind>("kind"),
        jsonx::Field<&ProfileRecord::application_route>("applicationRoute"),
        jsonx::Field<&ProfileRecord::thc>("thc"),
        jsonx::Field<&ProfileRecord::cbd>("cbd"),
        jsonx::Field<&ProfileRecord::scale>("scale"),
        jsonx::Field<&ProfileRecord::correction_factor>("correctionFactor"),
    };
    return f;
  }
};

// The document texts are stored under the names of their fields.
const jsonx::Fields<pd::PlausibilityContent>& PlausibilityFields() {
  using P = pd::PlausibilityContent;
  static const jsonx::Fields<P> f{
      jsonx::Field<&P::starting_material>("startingMaterial"),
      jsonx::Field<&P::application_route>("applicationRoute"),
      jsonx::Field<&P::dosage_form>("dosageForm"),
      jsonx::Field<&P::risk_class>("riskClass"),
      jsonx::Field<&P::risk_score>("riskScore"),
      jsonx::Field<&P::risk_quantity>("riskQuantity"),
      jsonx::Field<&P::harmlessness>("harmlessness"),
      jsonx::Field<&P::preservation>("preservation"),
      jsonx::Field<&P::concentration_dose>("concentrationDose"),
      jsonx::Field<&P::stability>("stability"),
      jsonx::Field<&P::stability_measures>("stabilityMeasures"),
      jsonx::Field<&P::compatibility>("compatibility"),
      jsonx::Field<&P::shelf_life_lead_in>("shelfLifeLeadIn"),
      jsonx::Field<&P::shelf_life>("shelfLife"),
      jsonx::Field<&P::final_assessment>("finalAssessment"),
  };
  return f;
}

const jsonx::Fields<pd::ManufactureContent>& ManufactureFields() {
  using M = pd::ManufactureContent;
  static const jsonx::Fields<M> f{
      jsonx::Field<&M::workplace>("workplace"),
      jsonx::Field<&M::protective_measures>("protectiveMeasures"),
      jsonx::Field<&M::technique>("technique"),
      jsonx::Field<&M::equipment>("equipment"),
      jsonx::Field<&M::steps>("steps"),
      jsonx::Field<&M::production_surcharge>("productionSurcharge"),
      jsonx::Field<&M::primary_packaging>("primaryPackaging"),
      jsonx::Field<&M::scale>("scale"),
      jsonx::Field<&M::in_process_controls>("inProcessControls"),
      jsonx::Field<&M::legal_status>("legalStatus"),
      jsonx::Field<&M::indicated_for>("indicatedFor"),
      jsonx::Field<&M::intended_use>("intendedUse"),
      jsonx::Field<&M::mode_of_application>("modeOfApplication"),
      jsonx::Field<&M::dosage>("dosage"),
      jsonx::Field<&M::storage>("storage"),
      jsonx::Field<&M::disposal>("disposal"),
      jsonx::Field<&M::warnings>("warnings"),
      jsonx::Field<&M::authorisation_number>("authorisationNumber"),
      jsonx::Field<&M::shelf_life>("shelfLife"),
      jsonx::Field<&M::shelf_life_after_opening>("shelfLifeAfterOpening"),
  };
  return f;
}

const jsonx::Fields<pd::InspectionContent>& InspectionFields() {
  using I = pd::InspectionContent;
  static const jsonx::Fields<I> f{
      jsonx::Field<&I::method>("method"),
      jsonx::Field<&I::limits>("limits"),
      jsonx::Field<&I::sampling>("sampling"),
      jsonx::Field<&I::sample_count>("sampleCount"),
      jsonx::Field<&I::conditions>("conditions"),
      jsonx::Field<&I::organoleptic>("organoleptic"),
      jsonx::Field<&I::target_colour>("targetColour"),
      jsonx::Field<&I::target_odour>("targetOdour"),
      jsonx::Field<&I::procedure>("procedure"),
  };
  return f;
}

}  // namespace
}  // namespace kalvento::repository::products

// The content structs join the mapping through free field tables, found
// beside their types; kept to this file.
namespace kalvento::domain::products {
static const jsonx::FieldTable& JsonFields(const PlausibilityContent*) {
  return repository::products::PlausibilityFields();
}
static const jsonx::FieldTable& JsonFields(const ManufactureContent*) {
  return repository::products::ManufactureFields();
}
static const jsonx::FieldTable& JsonFields(const InspectionContent*) {
  return repository::products::InspectionFields();
}
}  // namespace kalvento::domain::products

namespace kalvento::repository::products {
namespace {

struct ContentRecord {
  pd::PlausibilityContent plausibility;
  pd::ManufactureContent manufacture;
  pd::InspectionContent inspection;
  static const jsonx::Fields<ContentRecord>& JsonFields() {
    static const jsonx::Fields<ContentRecord> f{
        jsonx::Field<&ContentRecord::plausibility>("plausibility"),
        jsonx::Field<&ContentRecord::manufacture>("manufacture"),
        jsonx::Field<&ContentRecord::inspection>("inspection"),
    };
    return f;
  }
};

struct CertificateRecord {
  std::string subject, serial;
  std::vector<std::string> chain;
  static const jsonx::Fields<CertificateRecord>& JsonFields() {
    static const jsonx::Fields<CertificateRecord> f{
        jsonx::Field<&CertificateRecord::subject>("subject"),
        jsonx::Field<&CertificateRecord::serial>("serial"),
        jsonx::Field<&CertificateRecord::chain>("chain", jsonx::kOmitEmpty),
    };
    return f;
  }
};

struct SignatureRecord {
  std::string kind, algorithm, value, signed_by;
  clock::Instant signed_at{};
  std::int64_t payload_version = 0;
  std::string container;
  std::optional<CertificateRecord> certificate;
  static const jsonx::Fields<SignatureRecord>& JsonFields() {
    static const jsonx::Fields<SignatureRecord> f{
        jsonx::Field<&SignatureRecord::kind>("kind", jsonx::kOmitEmpty),
        jsonx::Field<&SignatureRecord::algorithm>("algorithm"),
        jsonx::Field<&SignatureRecord::value>("value"),
        jsonx::Field<&SignatureRecord::signed_by>("signedBy"),
        jsonx::Field<&SignatureRecord::signed_at>("signedAt"),
        jsonx::Field<&SignatureRecord::payload_version>("payloadVersion"),
        jsonx::Field<&SignatureRecord::container>("container", jsonx::kOmitEmpty),
        jsonx::Field<&SignatureRecord::certificate>("certificate", jsonx::kOmitEmpty),
    };
    return f;
  }
};

struct ProductTypeRecord {
  std::string key, product_name, product_key;
  std::int64_t sequence = 0;
  std::string doc_nr_plausibility, doc_nr_manufacture, doc_nr_inspection;
  ProfileRecord profile;
  ContentRecord content;
  std::int64_t fill_weight_mg = 0, package_count = 0, total_mg = 0;
  std::string responsible, status;
  std::optional<SignatureRecord> signature;
  clock::Instant created_at{}, updated_at{};
  static const jsonx::Fields<ProductTypeRecord>& JsonFields() {
    using R = ProductTypeRecord;
    static const jsonx::Fields<R> f{
        jsonx::Field<&R::key>("key"),
        jsonx::Field<&R::product_name>("productName"),
        jsonx::Field<&R::product_key>("productKey"),
        jsonx::Field<&R::sequence>("sequence"),
        jsonx::Field<&R::doc_nr_plausibility>("docNrPlausibility"),
        jsonx::Field<&R::doc_nr_manufacture>("docNrManufacture"),
        jsonx::Field<&R::doc_nr_inspection>("docNrInspection"),
        jsonx::Field<&R::profile>("profile"),
        jsonx::Field<&R::content>("content"),
        jsonx::Field<&R::fill_weight_mg>("fillWeightMg"),
        jsonx::Field<&R::package_count>("packageCount"),
        jsonx::Field<&R::total_mg>("totalMg"),
        jsonx::Field<&R::responsible>("responsible"),
        jsonx::Field<&R::status>("status"),
        jsonx::Field<&R::signature>("signature"),
        jsonx::Field<&R::created_at>("createdAt"),
        jsonx::Field<&R::updated_at>("updatedAt"),
    };
    return f;
  }
};

struct SequenceRecord {
  std::string key;
  std::int64_t sequence = 0;
  static const jsonx::Fields<SequenceRecord>& JsonFields() {
    static const jsonx::Fields<SequenceRecord> f{
        jsonx::Field<&SequenceRecord::key>("key"),
        jsonx::Field<&SequenceRecord::sequence>("sequence"),
    };
    return f;
  }
};

// Stored records name their members exactly.
jsonx::DecodeOptions Lenient() {
  jsonx::DecodeOptions o;
  o.match = jsonx::MemberMatch::kExact;
  return o;
}

std::string KindWord(bp::Kind k) {
  if (k == bp::Kind::kFlower) return "flower";
  if (k == bp::Kind::kExtract) return "extract";
  return "unknown";
}

std::string RouteWord(bp::Route r) {
  if (r == bp::Route::kInhalation) return "inhalation";
  if (r == bp::Route::kPeroral) return "peroral";
  return "none";
}

// An empty word is the default 1 (flower, inhalation).
errs::Result<int> ProfileWord(std::string_view member, std::string_view word, std::string_view one,
                              std::string_view two) {
  if (word.empty() || word == one) return 1;
  if (word == two) return 2;
  return errs::Fail(
      errs::Errorf("stored document set %s %q is outside the vocabulary", member, word));
}

errs::Result<pd::Status> ParseStatus(std::string_view word) {
  if (word == "open") return pd::Status::kOpen;
  if (word == "released") return pd::Status::kReleased;
  if (word == "unknown") return pd::Status::kUnknown;
  return errs::Fail(errs::Errorf("stored document set status %q is outside the vocabulary", word));
}

}  // namespace

std::string TypeID(const pd::Key& key) { return std::string(kTypePrefix) + key.String(); }

std::string SupersededID(std::int64_t sequence, const pd::Key& key) {
  return std::string(kSupersededPrefix) + std::to_string(sequence) + ":" + key.String();
}

std::string SequenceID(const pd::Key& key) { return std::string(kSequencePrefix) + key.String(); }

errs::Result<std::string> EncodeProductType(const pd::ProductType& pt) {
  ProductTypeRecord r;
  r.key = pt.key.String();
  r.product_name = pt.product_name;
  r.product_key = pt.product_key;
  r.sequence = pt.sequence;
  r.doc_nr_plausibility = pt.doc_nr_plausibility;
  r.doc_nr_manufacture = pt.doc_nr_manufacture;
  r.doc_nr_inspection = pt.doc_nr_inspection;
  const pd::Profile& p = pt.profile;
  r.profile = ProfileRecord{
      KindWord(p.kind), RouteWord(p.application_route), p.thc, p.cbd, p.scale, p.correction_factor};
  r.content = ContentRecord{pt.content.plausibility, pt.content.manufacture, pt.content.inspection};
  r.fill_weight_mg = pt.fill_weight;
  r.package_count = pt.package_count;
  r.total_mg = pt.total_grams;
  r.responsible = pt.responsible;
  r.status = std::string(pd::String(pt.status));
  if (pt.signature) {
    const pd::Signature& s = *pt.signature;
    SignatureRecord sr;
    sr.kind = std::string(pd::String(s.kind));
    sr.algorithm = s.algorithm;
    sr.value = s.value;
    sr.signed_by = s.signed_by;
    sr.signed_at = s.signed_at;
    sr.payload_version = s.payload_version;
    sr.container = s.container;
    if (s.certificate) {
      sr.certificate =
          CertificateRecord{s.certificate->subject, s.certificate->serial, s.certificate->chain};
    }
    r.signature = std::move(sr);
  }
  r.created_at = pt.created_at;
  r.updated_at = pt.updated_at;
  return jsonx::Encode(r);
}

errs::Result<pd::ProductType> DecodeProductType(std::string_view payload) {
  ProductTypeRecord r;
  if (auto read = jsonx::Decode(payload, r, Lenient()); !read) {
    return errs::Fail(errs::Errorf("stored document set is unreadable: %w", read.error()));
  }
  pd::ProductType pt;
  KV_ASSIGN_OR_RETURN(pt.key, pd::ParseKey(r.key));
  KV_ASSIGN_OR_RETURN(pt.status, ParseStatus(r.status));
  KV_ASSIGN_OR_RETURN(const int kind, ProfileWord("kind", r.profile.kind, "flower", "extract"));
  KV_ASSIGN_OR_RETURN(const int route, ProfileWord("applicationRoute", r.profile.application_route,
                                                   "inhalation", "peroral"));
  pt.profile = pd::Profile{static_cast<bp::Kind>(kind),
                           static_cast<bp::Route>(route),
                           r.profile.thc,
                           r.profile.cbd,
                           r.profile.scale,
                           r.profile.correction_factor};
  pt.product_name = r.product_name;
  pt.product_key = r.product_key;
  pt.sequence = r.sequence;
  pt.doc_nr_plausibility = r.doc_nr_plausibility;
  pt.doc_nr_manufacture = r.doc_nr_manufacture;
  pt.doc_nr_inspection = r.doc_nr_inspection;
  pt.content = pd::Content{r.content.plausibility, r.content.manufacture, r.content.inspection};
  pt.fill_weight = r.fill_weight_mg;
  pt.package_count = r.package_count;
  pt.total_grams = r.total_mg;
  pt.responsible = r.responsible;
  if (r.signature) {
    const SignatureRecord& sr = *r.signature;
    pd::Signature s;
    s.kind = sr.kind == "qes" ? pd::SignatureKind::kQES : pd::SignatureKind::kInternal;
    s.algorithm = sr.algorithm;
    s.value = sr.value;
    s.signed_by = sr.signed_by;
    s.signed_at = sr.signed_at;
    s.payload_version = sr.payload_version;
    s.container = sr.container;
    if (sr.certificate) {
      s.certificate =
          pd::Certificate{sr.certificate->subject, sr.certificate->serial, sr.certificate->chain};
    }
    pt.signature = std::move(s);
  }
  pt.created_at = r.created_at;
  pt.updated_at = r.updated_at;
  return pt;
}

errs::Result<std::string> EncodeSequence(const pd::Key& key, std::int64_t sequence) {
  return jsonx::Encode(SequenceRecord{key.String(), sequence});
}

errs::Result<std::int64_t> DecodeSequence(std::string_view payload) {
  SequenceRecord r;
  if (auto read = jsonx::Decode(payload, r, Lenient()); !read) {
    return errs::Fail(errs::Errorf("stored document sequence is unreadable: %w", read.error()));
  }
  return r.sequence;
}

}  // namespace kalvento::repository::products
