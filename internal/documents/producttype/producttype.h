#pragma once

// The three one-off documents of a product type: plausibility check,
// production instruction (with a labelling page when anything is to be
// labelled) and inspection instruction. An unreleased type shows its own
// texts or the pharmacy's wording, so its documents are complete templates;
// a released type shows exactly what was released.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/documents/page/page.h"
#include "internal/domain/batchproduction/values.h"
#include "internal/domain/products/product_type.h"
#include "internal/kernel/config/protocoltemplates/protocoltemplates.h"

namespace kalvento::documents::producttype {

// The release as the documents show it.
struct Approval {
  std::string signed_by;
  std::string signed_at;  // as the caller formats it
  bool qualified = false;
  bool covers_profile = false;  // the signed payload also covered the profile
};

struct Options {
  page::Pharmacy pharmacy;
  std::string pharmacist;
  bool sample = false;
  config::protocoltemplates::InspectionTemplate wording;
  domain::products::Content content;
  domain::products::Profile profile;
  domain::products::Milligrams total_grams = 0;  // 0 when there is none
  std::optional<Approval> approval;              // absent while unreleased
  std::string product_name;
  std::string document_number;
  std::string created_on;
};

std::string PlausibilityCheck(const Options& options);
std::string ProductionInstruction(const Options& options);
std::string InspectionInstruction(const Options& options);

// "inhalativ", "peroral", or empty.
std::string RouteWord(domain::batchproduction::Route route);

// The text without the document's blank characters at either end.
std::string_view TrimBlank(std::string_view text);

}  // namespace kalvento::documents::producttype
