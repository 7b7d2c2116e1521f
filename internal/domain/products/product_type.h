#pragma once

// A product type: the standing documentation of one preparation produced in
// batch runs. Three documents (plausibility check, manufacturing instruction,
// inspection instruction) with dated numbers, a profile, planned quantities,
// the responsible person and a pharmacist's release.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/batchproduction/values.h"
#include "internal/domain/products/key.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"

namespace date {
class time_zone;
}

namespace kalvento::domain::products {

using Milligrams = batchproduction::Milligrams;

// The largest total quantity of one run: 10,000 kg.
inline constexpr Milligrams kMaxTotal = 10'000'000'000;

// 1 open, 2 released; the component never makes another value.
enum class Status : std::uint8_t { kUnknown = 0, kOpen = 1, kReleased = 2 };
// "open", "released", any other value "unknown".
std::string_view String(Status s);

enum class DocumentKind : std::uint8_t {
  kUnknown = 0,
  kPlausibility = 1,
  kManufacture = 2,
  kInspection = 3,
};
inline constexpr DocumentKind kDocumentKinds[] = {
    DocumentKind::kPlausibility, DocumentKind::kManufacture, DocumentKind::kInspection};
// "plausibility", "manufacture", "inspection", any other value "unknown".
std::string_view String(DocumentKind k);
// "PF", "FH", "FA", any other value empty.
std::string_view Prefix(DocumentKind k);

// 0 internal, 1 qes.
enum class SignatureKind : std::uint8_t { kInternal = 0, kQES = 1 };
// "qes" for 1, "internal" for every other value.
std::string_view String(SignatureKind k);

struct Certificate {
  std::string subject{};
  std::string serial{};
  std::vector<std::string> chain{};
  friend bool operator==(const Certificate&, const Certificate&) = default;
};

// The release signature of a product type.
struct Signature {
  SignatureKind kind = SignatureKind::kInternal;
  std::string algorithm{};
  std::string value{};
  std::string signed_by{};
  clock::Instant signed_at{};
  // The payload version the signature covers: 1 or 2; releases made now
  // carry 2.
  std::int64_t payload_version = 0;
  // Qualified signatures only.
  std::string container{};
  std::optional<Certificate> certificate{};
  friend bool operator==(const Signature&, const Signature&) = default;
};

struct Profile {
  batchproduction::Kind kind = batchproduction::Kind::kUnknown;
  batchproduction::Route application_route = batchproduction::Route::kNone;
  std::string thc{};
  std::string cbd{};
  std::string scale{};
  // As the user wrote it, with a point or a comma.
  std::string correction_factor{};
  friend bool operator==(const Profile&, const Profile&) = default;

  bool IsExtract() const { return kind == batchproduction::Kind::kExtract; }
  // Kind 2 kept and every other kind 1; route 0 made 1, every other value
  // kept; the texts trimmed.
  Profile Normalized() const;
};

struct PlausibilityContent {
  std::string starting_material{}, application_route{}, dosage_form{}, risk_class{}, risk_score{},
      risk_quantity{}, harmlessness{}, preservation{}, concentration_dose{}, stability{},
      stability_measures{}, compatibility{}, shelf_life_lead_in{}, shelf_life{}, final_assessment{};
  friend bool operator==(const PlausibilityContent&, const PlausibilityContent&) = default;
};

struct ManufactureContent {
  std::string workplace{}, protective_measures{}, technique{}, equipment{}, steps{},
      production_surcharge{}, primary_packaging{}, scale{};
  std::vector<std::string> in_process_controls{};
  std::string legal_status{}, indicated_for{}, intended_use{}, mode_of_application{}, dosage{},
      storage{}, disposal{}, warnings{}, authorisation_number{}, shelf_life{},
      shelf_life_after_opening{};
  friend bool operator==(const ManufactureContent&, const ManufactureContent&) = default;
};

struct InspectionContent {
  std::string method{}, limits{}, sampling{}, sample_count{}, conditions{}, organoleptic{},
      target_colour{}, target_odour{};
  std::vector<std::string> procedure{};
  friend bool operator==(const InspectionContent&, const InspectionContent&) = default;
};

// The texts of the three documents; their order is part of the content hash.
struct Content {
  PlausibilityContent plausibility{};
  ManufactureContent manufacture{};
  InspectionContent inspection{};
  friend bool operator==(const Content&, const Content&) = default;

  // Every text in order, list items in place of their list.
  std::vector<std::string_view> Texts() const;
  // As Texts, with each list's item count in decimal before its items.
  std::vector<std::string> Fields() const;
  // Every text blank after trimming; list items count like other texts.
  bool Empty() const;
};

struct ProductType {
  Key key{};
  std::string product_name{};
  std::string product_key{};
  Profile profile{};
  // At least 1.
  std::int64_t sequence = 0;
  std::string doc_nr_plausibility{};
  std::string doc_nr_manufacture{};
  std::string doc_nr_inspection{};
  Content content{};
  Milligrams fill_weight = 0;
  std::int64_t package_count = 0;
  Milligrams total_grams = 0;
  std::string responsible{};
  Status status = Status::kUnknown;
  std::optional<Signature> signature{};
  // Dates the document numbers.
  clock::Instant created_at{};
  // The creation, or the release instant.
  clock::Instant updated_at{};
  friend bool operator==(const ProductType&, const ProductType&) = default;

  // Empty for an unknown kind.
  const std::string& DocumentNumberOf(DocumentKind k) const;
  bool Released() const { return status == Status::kReleased; }
};

struct CreateInput {
  std::string product_key{};
  std::string product_name{};
  Profile profile{};
  Content content{};
  Milligrams fill_weight = 0;
  std::int64_t package_count = 0;
  Milligrams total_grams = 0;
  std::string responsible{};
  // The zero instant means now.
  clock::Instant created_at_override{};
  // Replace a released product type of the same key.
  bool force = false;
};

// What batch production records of a released product type.
struct Reference {
  std::string key{};
  std::string doc_nr_plausibility{};
  std::string doc_nr_manufacture{};
  std::string doc_nr_inspection{};
  std::string released_by{};
  clock::Instant released_at{};
  Milligrams total_grams = 0;
  friend bool operator==(const Reference&, const Reference&) = default;
};

// The number of a document: prefix, two-digit year, month and day of the
// creation instant in the location, "-" and the sequence in at least two
// digits. A missing location is a programming error.
errs::Result<std::string> DocumentNumber(DocumentKind kind, clock::Instant created_at,
                                         const date::time_zone* location, std::int64_t sequence);

// Checks the input and builds a new open product type. A missing location or
// clock reading is a programming error.
errs::Result<ProductType> NewProductType(const CreateInput& input, clock::Instant now,
                                         const date::time_zone* location, std::int64_t sequence,
                                         const ProductType* existing);

// The facts of a complete release; nothing when the product type is not
// released, lacks a signer, value, instant or a document number. Whether
// the signature is genuine is not checked here.
std::optional<Reference> ReleasedReference(const ProductType& pt);

}  // namespace kalvento::domain::products
