/*
 * Holds the protocol wording as plain value structs, each with a table of JSON fields that drives
 * both encoding and overlaying. Resolve starts from a fresh Defaults value, finds each saved group
 * by its German key and walks that group's table, so a saved member outside the table has no
 * effect. Four groups are merged, where a blank or mistyped member keeps the default; the fifth is
 * overlaid, where a blank text counts and null empties the field. Saved text identical to the
 * encoded defaults skips this walk.
 */
#pragma once

// The built-in wording of the protocols printed for stock preparations:
// five groups of fixed German texts (inspection and production of flowers
// and of extracts, and the production of extract prescriptions). A
// pharmacy's saved wording is laid over these defaults.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/jsonx/mapping.h"

namespace kalvento::config::protocoltemplates {

// Serves both the flower and the extract inspection, so a field added here appears in both groups.
// A field takes part in saving and overlaying only through the JsonFields table. Resolve tells
// kinds apart by the first byte of an empty field's JSON: a quote means text, a bracket means a
// list, and anything else is handled as the integer, so a field of a further type needs its own
// case there.
struct InspectionTemplate {
  std::string route_of_administration{};
  std::string dosage_form{};
  std::string risk_class{};
  // A saved number or numeric string is truncated toward zero: 12.9 gives 12. A saved 0 keeps the
  // default, but 0.5 gives 0, because the zero check comes before the truncation.
  std::int64_t risk_score = 0;
  std::string sampling{};
  std::string organoleptic{};
  std::string target_limits{};
  std::string inspection_method{};
  std::string sample_count{};
  std::string inspection_conditions{};
  std::string color_target{};
  std::string odor_target{};
  // A saved list replaces the default as a whole, never line by line. Blank or non-string lines
  // are dropped, and if none remain the default list stays.
  std::vector<std::string> procedure{};
  std::string risk_quantity{};
  std::string starting_material{};
  std::string safety{};
  std::string preservation{};
  std::string concentration{};
  std::string stability{};
  std::string stability_measures{};
  std::string compatibility{};
  std::string shelf_life_intro{};
  std::string shelf_life{};
  std::string final_assessment{};
  std::string workplace{};
  std::string occupational_safety{};
  std::string production_technique{};
  std::string equipment{};
  std::string production_steps{};
  std::string production_surcharge{};
  std::string primary_packaging{};
  std::string scale{};
  std::vector<std::string> in_process_controls{};
  std::string legal_status{};
  std::string use_in{};
  std::string intended_use{};
  std::string method_of_use{};
  std::string dosage{};
  std::string storage{};
  std::string disposal{};
  std::string warnings{};
  std::string authorization_number{};
  std::string shelf_life_short{};
  std::string shelf_life_after_opening{};
  std::string heading_composition{};
  std::string heading_plausibility_result{};
  std::string heading_final_assessment{};
  std::string heading_labeling{};
  std::string heading_production_steps_instruction{};
  std::string heading_procedure{};
  std::string heading_weighing_protocol{};
  std::string heading_production_technique{};
  std::string heading_production_steps_protocol{};
  std::string heading_filling_protocol{};
  std::string heading_organoleptic_table{};
  std::string heading_release{};

  // The order of this table is also the order in which Resolve pairs fields with their cached
  // kinds, so it must stay the same for the life of the process.
  static const jsonx::Fields<InspectionTemplate>& JsonFields();
  friend bool operator==(const InspectionTemplate&, const InspectionTemplate&) = default;
};

// These are all texts of a merged group: a saved blank cannot clear one, it only brings the
// default back.
struct ProductionTemplate {
  std::string warning{};
  std::string storage{};
  std::string production_instruction{};
  std::string workplace{};
  std::string production_steps{};
  std::string directions_for_use{};

  static const jsonx::Fields<ProductionTemplate>& JsonFields();
  friend bool operator==(const ProductionTemplate&, const ProductionTemplate&) = default;
};

// Repeats the fields of ProductionTemplate without sharing them, so a change to one struct does
// not reach the other.
struct ExtractProductionTemplate {
  std::string warning{};
  std::string storage{};
  std::string production_instruction{};
  std::string workplace{};
  std::string production_steps{};
  std::string directions_for_use{};
  std::string starting_material{};
  std::string safety{};
  std::string preservation{};
  std::string concentration{};
  std::string stability{};
  std::string compatibility{};
  std::string shelf_life_intro{};
  std::string shelf_life{};
  std::string final_assessment{};
  std::string occupational_safety{};
  std::string production_technique{};
  std::string equipment{};
  std::string production_surcharge{};
  std::string primary_packaging{};
  std::string scale{};
  std::vector<std::string> in_process_controls{};
  std::string legal_status{};
  std::string use_in{};
  std::string intended_use{};
  std::string method_of_use{};
  std::string dosage{};
  std::string disposal{};
  std::string warnings{};
  std::string authorization_number{};
  std::string shelf_life_short{};
  std::string shelf_life_after_opening{};

  static const jsonx::Fields<ExtractProductionTemplate>& JsonFields();
  friend bool operator==(const ExtractProductionTemplate&,
                         const ExtractProductionTemplate&) = default;
};

// The overlaid group. Resolve replaces only text fields here, so a list or integer added to this
// struct would keep its default whatever is saved.
struct CompoundingExtractProductionTemplate {
  std::string primary_packaging{};
  std::string in_process_control{};

  static const jsonx::Fields<CompoundingExtractProductionTemplate>& JsonFields();
  friend bool operator==(const CompoundingExtractProductionTemplate&,
                         const CompoundingExtractProductionTemplate&) = default;
};

// Once the built-in wording changes, a document saved with the former wording no longer equals the
// encoded defaults, and its non-blank texts then win like edited ones.
struct Templates {
  InspectionTemplate inspection{};
  ProductionTemplate production{};
  InspectionTemplate extract_inspection{};
  ExtractProductionTemplate extract_production{};
  CompoundingExtractProductionTemplate compounding_extract_production{};

  // The keys in this table have to match the group names that Resolve looks up as literals; a key
  // renamed on one side alone leaves that group at its defaults.
  static const jsonx::Fields<Templates>& JsonFields();
  friend bool operator==(const Templates&, const Templates&) = default;
};

// The built-in wording; every call gives a fresh value.
Templates Defaults();

// The saved wording (raw JSON of the "protokollVorlagen" member; may be
// empty) laid over the defaults. Never fails: unreadable input, groups and
// members keep the built-in wording.
Templates Resolve(std::string_view saved);

}  // namespace kalvento::config::protocoltemplates
