#include "internal/bootstrap/inspection_steps.h"

#include "internal/keyvault/errors.h"

namespace kalvento::bootstrap {

bool FileRead::missing() const {
  return !outcome && errs::Is(outcome.error(), keyvault::kErrKeyMissing);
}

std::optional<errs::Result<Inspection>> InspectPairing(std::string_view, std::string_view,
                                                       std::string_view, const FileRead&,
                                                       const FileRead&) {
  // No pairing records exist yet, so nothing here decides.
  return std::nullopt;
}

errs::Result<Inspection> ApplyRecoveryOverlay(std::string_view, std::string_view, std::string_view,
                                              errs::Result<Inspection> base) {
  // No recovery records exist yet: the base result stands, errors included.
  return base;
}

}  // namespace kalvento::bootstrap
