#pragma once

// The documents of cannabis extract preparations: the production instruction,
// the filling protocol (Defektur under a released product type, else
// Rezeptur) and the two-page test document. Pure: records in, PDF bytes out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/documents/clock.h"
#include "internal/documents/page/page.h"
#include "internal/domain/weighing/values.h"
#include "internal/kernel/config/protocoltemplates/protocoltemplates.h"

namespace date {
class time_zone;
}

namespace kalvento::documents::extract {

// Type "qes-hba" is a qualified signature with the health-professional card;
// every other value counts as an internal release.
struct Release {
  std::string signed_by;
  std::string signed_at;  // ISO text
  std::string algorithm;
  std::string image_png;  // a drawn signature; empty when none
  std::string type;
};

struct ProductTypeReference {
  std::string inspection_instruction_number;
  std::string released_at;  // ISO text
};

struct Run {
  std::string nr;  // its trailing "D" and digits feed the document numbers
  std::string charge;
  std::string name;
  std::string route;  // as stored; only the forms NormalizeRoute accepts count
  std::string thc;
  std::string cbd;
  std::string target_content;
  std::optional<domain::weighing::Mass> fill_weight;
  std::optional<std::int64_t> package_count;
  std::optional<domain::weighing::Mass> total_weight;
  std::optional<double> correction_factor;
  std::string produced_at;  // ISO text
  std::string usable_until;
  std::string operator_name;
  // When set, the filling protocol states it as "Packungsgewichte:" (the
  // caller says so for a run whose package weights were never recorded).
  std::string weights_note;
  // The weighed package weights, in filling order, once recorded.
  std::vector<domain::weighing::Mass> actual_weights;
  std::optional<Release> release;
  std::optional<ProductTypeReference> product_type;
  // A run of batch production: its filling protocol is a Defektur protocol
  // (§ 8 Abs. 2 ApBetrO) whether or not it cites a product type.
  bool defektur = false;
};

struct Templates {
  std::string route_of_administration;
  std::string dosage_form;
  std::string workplace;
  std::string production_instruction;
  std::string production_steps;
  std::string storage;
  std::string warning;
  std::string directions_for_use;
  std::string risk_class;
  std::int64_t risk_score = 0;
  std::string sampling;
  std::string organoleptic;
  std::string inspection_method;
  std::string sample_count;
  std::string inspection_conditions;
  std::vector<std::string> procedure;
  std::string color_target;
  std::string odor_target;
};

struct Options {
  page::Pharmacy pharmacy;
  std::string pharmacist;
  bool sample = false;  // print the sample run with the sample watermark
  Templates templates;
  // The released product type's own texts for the production instruction.
  std::string workplace;
  std::string instruction;
  std::string steps;
  std::string storage;
  std::string warning;
  std::string directions;
  std::optional<Release> release;  // of the product type
  std::string document_number;
  Clock clock;
};

// A text for each route: Oral for "peroral", Inhalation for any other.
struct RouteTexts {
  std::string_view inhalation;
  std::string_view oral;
  std::string_view Of(std::string_view route) const {
    return route == "peroral" ? oral : inhalation;
  }
};

// The built-in pairs.
const RouteTexts& DosageFormTexts();
const RouteTexts& WorkplaceTexts();
const RouteTexts& InstructionTexts();
const RouteTexts& StepsTexts();
const RouteTexts& DirectionsTexts();
const RouteTexts& InProcessControlTexts();

std::string ProductionInstruction(const Run& run, const Options& options);
std::string ProductionProtocol(const Run& run, const Options& options);
// Inspection instruction and test protocol.
std::string TestDocument(const Run& run, const Options& options);

// "peroral" or "inhalativ": the run's route, else the templates', else
// "inhalativ".
std::string ApplicationRoute(const Run& run, const Templates& templates);
// "peroral" for oral/peroral, "inhalativ" for inhalativ/inhalation (trimmed,
// any case); empty for anything else.
std::string NormalizeRoute(std::string_view route);
std::string RouteText(std::string_view template_text, std::string_view route,
                      const RouteTexts& pair, const Run& run);
std::string ProductionText(std::string_view template_text, std::string_view route,
                           const RouteTexts& pair, const Run& run);

Templates TemplatesForProduction(const config::protocoltemplates::ExtractProductionTemplate& t);
Templates TemplatesForInspection(const config::protocoltemplates::InspectionTemplate& t);

// The first `limit` UTF-16 units of the text; half a surrogate pair becomes
// U+FFFD.
std::string Truncate(std::string_view text, std::size_t limit);
// The sample run when the options ask for one, else the run.
Run RunFor(const Run& run, const Options& options);
// The clock's zone, or the process's local zone when the clock has none.
const date::time_zone* Location(const Options& options);
// The signed note of the run's release, or the fallback without one.
std::string ReleaseFootnote(std::string_view fallback, const Run& run, const Options& options);
// fill weight x factor (1 unless a positive factor) rounded half up to two
// places, + " g"; "–" without a fill weight.
std::string CorrectedWeight(const Run& run);

}  // namespace kalvento::documents::extract
