#pragma once

// The two documents of a flower batch produced in advance: the filling
// protocol (weighing record sheets and the production method page) and the
// one-page test protocol, both portrait A4. Pure: records in, PDF bytes out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/documents/clock.h"
#include "internal/documents/page/page.h"
#include "internal/domain/weighing/values.h"
#include "internal/kernel/config/protocoltemplates/protocoltemplates.h"
#include "internal/platform/clock/clock.h"

namespace kalvento::documents::batchportrait {

enum class SignatureKind : std::uint8_t {
  kInternalSignature = 0,   // internal release, with or without a drawn image
  kQualifiedSignature = 1,  // qualified signature with the health-professional card
};

struct Signature {
  std::string signed_by;
  std::string signed_at;  // ISO text
  SignatureKind kind = SignatureKind::kInternalSignature;
  std::string image_png;  // a drawn signature; empty when none
};

struct ProductTypeReference {
  std::string plausibility_document_number;
  std::string production_instruction_number;
  std::string test_instruction_number;
  std::string released_at;  // ISO text
};

// The batch as the documents print it; absent numbers print as "–".
struct Batch {
  std::string nr;  // its trailing "D" and digits feed the document numbers
  std::string charge;
  std::string name;
  std::optional<domain::weighing::Mass> fill_weight;
  std::optional<std::int64_t> package_count;
  std::optional<domain::weighing::Mass> total_weight;
  std::string correction_factor;  // as entered
  std::string produced_at;        // ISO date or date-time text
  std::string usable_until;
  std::string operator_name;
  std::string storage_location;
  std::string scale;
  std::vector<domain::weighing::Mass> actual_weights;  // in filling order
  // When set, the last weighing sheet states it as "Packungsgewichte:" (the
  // caller says so for a run whose package weights were never recorded).
  std::string weights_note;
  std::optional<Signature> signature;
  std::optional<ProductTypeReference> product_type;
};

struct Options {
  page::Pharmacy pharmacy;
  std::string pharmacist;  // shown when the release names nobody
  config::protocoltemplates::InspectionTemplate templ;
  bool sample = false;  // print SampleBatch with the sample watermark
  Clock clock;
};

// A clock without zone, or a sample request with a zero instant, is a
// programming fault (errs::Panic).
std::string FlowerProductionProtocol(const Batch& batch, const Options& options);
std::string FlowerTestProtocol(const Batch& batch, const Options& options);

// The fixed specimen batch dated from t in the zone.
Batch SampleBatch(clock::Instant t, const date::time_zone* zone);

// 1 up to 14 packages, 2 up to 39, 3 up to 76, else 4.
std::int64_t SampleCount(std::int64_t packages);

// The stored correction factor as a number: blanks trimmed, a decimal comma
// accepted; nothing for text that is no finite number above zero.
std::optional<double> CorrectionFactorOf(std::string_view text);

// fill weight x factor rounded half up to two places of grams; an empty
// factor counts as 1; nothing without a fill weight or with a factor that is
// no positive number.
std::optional<domain::weighing::Mass> CorrectedTarget(
    std::optional<domain::weighing::Mass> fill_weight, std::string_view correction_factor);

}  // namespace kalvento::documents::batchportrait
