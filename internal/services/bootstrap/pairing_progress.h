#pragma once

// The pairing progress record: the tenant the recorded candidate pairs
// with, derived from the attempt, and once enrolled the record kept for
// good in network-activation.sealed with the enrollment generation.

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"
#include "internal/services/bootstrap/pairing_attempt.h"

namespace kalvento::bootstrap {

inline constexpr std::int64_t kProgressFileCap = 4096;
// Fixed for good; the file's name follows it.
inline constexpr std::string_view kProgressLabel =
    "kalvento.bootstrap.pairing-progress.v2.desktop.";

struct PairingProgress {
  std::int64_t version = 0;
  Digest32 pending_digest{};
  std::string tenant;
  std::string generation;
  std::string attempt_id;

  static const jsonx::FieldTable& JsonFields();
  friend bool operator==(const PairingProgress&, const PairingProgress&) = default;
};

// The progress the recorded candidate implies; kErrKeyMissing while the
// attempt has none.
errs::Result<PairingProgress> PairingCandidateProgress(std::string_view dir,
                                                       std::string_view master_key);
// The checked record of the named file (only network-activation.sealed is
// accepted).
errs::Result<PairingProgress> ReadPairingProgress(std::string_view dir, std::string_view master_key,
                                                  std::string_view name);
// Writes the file once; the same record again succeeds, another one is
// kErrKeyExists.
errs::Result<void> CreatePairingProgress(std::string_view dir, std::string_view master_key,
                                         std::string_view name, const PairingProgress& progress);
// The strict canonical reading of the plaintext.
errs::Result<void> DecodePairingProgress(std::string_view plaintext, PairingProgress& out);

}  // namespace kalvento::bootstrap
