#pragma once

// Installation activation: a profile (runtime.sealed) becomes authoritative
// only with an activation record (activation.sealed) that binds its exact
// stored bytes, and the inspection tells which state a directory is in.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"
#include "internal/services/bootstrap/profile.h"

namespace kalvento::bootstrap {

inline constexpr std::string_view kStateAwaitingChoice = "awaiting-choice";
inline constexpr std::string_view kStateAwaitingActivation = "awaiting-activation";
inline constexpr std::string_view kStateAwaitingPairing = "awaiting-pairing";
inline constexpr std::string_view kStateActive = "active";

inline constexpr std::string_view kActivationFile = "activation.sealed";
inline constexpr std::int64_t kActivationFileCap = 4096;

// A state and, for "active" and "awaiting-activation" (and some
// "awaiting-pairing" results), the stored profile.
struct Inspection {
  std::string state;
  Profile profile;
};

// The full inspection, pending recoveries included.
errs::Result<Inspection> InspectActivation(std::string_view dir, std::string_view master_key,
                                           std::string_view role);
// The inspection of the installation as set up, without the recovery
// overlay.
errs::Result<Inspection> InspectOriginalActivation(std::string_view dir,
                                                   std::string_view master_key,
                                                   std::string_view role);

// Writes runtime.sealed for a valid profile when nothing is set up yet;
// any other state gives kErrKeyExists.
errs::Result<void> PrepareActivation(std::string_view dir, std::string_view master_key,
                                     const Profile& profile);
// Writes activation.sealed over the stored profile and confirms "active";
// succeeds without writing on an active installation.
errs::Result<void> CommitActivation(std::string_view dir, std::string_view master_key,
                                    std::string_view role);

// The sealed activation record over the stored profile bytes, and its
// check; kErrInvalidProfile on every failure.
errs::Result<std::string> SealActivation(std::string_view master_key, std::string_view role,
                                         std::string_view stored_profile);
errs::Result<void> VerifyActivation(std::string_view master_key, std::string_view role,
                                    std::string_view stored_profile,
                                    std::string_view stored_activation);

}  // namespace kalvento::bootstrap
