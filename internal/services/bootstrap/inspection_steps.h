#pragma once

// The two fixed points where later steps join the base inspection: the
// workstation's pairing files and the pending recoveries. On a directory
// without such files both leave the base result as it is.

#include <optional>
#include <string_view>

#include "internal/platform/errs/errs.h"
#include "internal/platform/ossl/secret.h"
#include "internal/services/bootstrap/activation.h"

namespace kalvento::bootstrap {

// What reading one file of the directory gave: its bytes or the failure
// (kErrKeyMissing for a missing file).
struct FileRead {
  errs::Result<ossl::SecretBytes> outcome;
  bool missing() const;
};

// Decides the state when the directory holds pairing files; nullopt when
// it does not decide.
std::optional<errs::Result<Inspection>> InspectPairing(std::string_view dir,
                                                       std::string_view master_key,
                                                       std::string_view role,
                                                       const FileRead& runtime,
                                                       const FileRead& activation);

// Applies pending database or server recoveries to the base result.
errs::Result<Inspection> ApplyRecoveryOverlay(std::string_view dir, std::string_view master_key,
                                              std::string_view role, errs::Result<Inspection> base);

}  // namespace kalvento::bootstrap
