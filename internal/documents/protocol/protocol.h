#pragma once

// The filling protocol ("Abfüllprotokoll") of one dispensed preparation: an
// A4 PDF in five numbered parts (preparation data, plausibility check,
// production instruction, filling record, release) with a signature block
// and footnotes, on one page unless many starting materials or long texts
// push the rest onto a continuation page. A pure function of the record and
// the options; it reads nothing and never fails: every missing value prints
// its fallback.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/documents/page/page.h"
#include "internal/domain/weighing/values.h"
#include "internal/kernel/config/protocoltemplates/protocoltemplates.h"
#include "internal/platform/clock/clock.h"

namespace date {
class time_zone;
}

namespace kalvento::documents::protocol {

using domain::weighing::Deviation;
using domain::weighing::Mass;

// How a weighed mass stood against its target under the pharmacy's
// tolerance when it was recorded: the deviation, the band allowed either
// way, and whether it lay outside. A filling with any mass outside says so
// on every part that would otherwise vouch for it, and its release is
// blocked.
struct ToleranceCheck {
  Deviation deviation{};
  Mass band{};
  bool exceeded = false;
};

// One starting material. An absent target prints as "–", an absent weighed
// mass of a weighed filling as "nicht gewogen"; a kind that is neither
// flower nor extract counts as a flower.
struct Item {
  std::string name{};
  std::optional<Mass> expected_grams{};
  std::optional<Mass> weighed_grams{};
  std::string batch_number{};
  domain::weighing::Kind kind = domain::weighing::Kind::kUnknown;
  std::optional<ToleranceCheck> check{};
};

// The release signature.
struct Signature {
  std::string signed_by{};
  std::string signed_at{};  // ISO text
  std::string algorithm{};
  std::string kind{};       // "qes-hba": qualified signature with the card
  std::string image_png{};  // a drawn signature; may be empty
};

struct Record {
  std::string order_number{};
  std::string first_name{};
  std::string last_name{};
  std::string product_name{};  // the single item's name when items is empty
  domain::weighing::Kind kind = domain::weighing::Kind::kUnknown;  // likewise its kind
  std::optional<Mass> expected_grams{};                            // total
  std::optional<Mass> weighed_grams{};                             // total
  std::string batch_number{};  // the single item's batch when items is empty
  std::string recorded_at{};   // ISO date or date-time
  std::string use_by_date{};   // empty: derived from the filling instant
  std::string packaging_material{};
  std::string packaging_inspection_number{};
  std::optional<std::int64_t> packaging_unit_count{};  // absent prints 1
  std::string boveda{};                                // its row only when not empty
  std::string compounding_number{};                    // empty: derived
  std::string operator_name{};
  bool no_weighing = false;  // weighed values print as a blank line
  std::vector<Item> items{};
  std::optional<protocol::Signature> signature{};
  std::optional<ToleranceCheck> check{};  // of the total
};

// Whether any mass of the record lay outside its tolerance.
bool OutOfTolerance(const Record& record);

struct Options {
  page::Pharmacy pharmacy{};
  std::string responsible{};  // printed when the signature names nobody
  std::string instruction_number{};
  std::string default_packaging{};
  bool hide_boveda = false;
  bool sample = false;  // the sample record, stamped "MUSTER"
  bool demo = false;    // stamped "DEMO"
  bool blank = false;   // empty working form; ignored with sample
  config::protocoltemplates::ProductionTemplate wording{};
  clock::Instant now{};  // fallback filling instant; zero counts as none
  // The pharmacy's zone; required (a missing zone is a programming fault).
  const date::time_zone* location = nullptr;
};

std::string Generate(const Record& record, const Options& options);

}  // namespace kalvento::documents::protocol
