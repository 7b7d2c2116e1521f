/*
 * Turns one looked-up setting into yes or no; a missing lookup, a missing value and an unknown
 * word all mean no.
 */
#include "internal/showcase/showcase.h"

#include <string>

#include "internal/platform/textfold/textfold.h"

namespace kalvento::showcase {

bool Requested(const config::Lookup& lookup) {
  if (!lookup) return false;
  const auto value = lookup("KALVENTO_SHOWCASE_MODE");
  if (!value) return false;
  const std::string word = textfold::Lower(textfold::TrimSpace(*value));
  return word == "1" || word == "true";
}

}  // namespace kalvento::showcase
