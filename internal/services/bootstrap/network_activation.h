#pragma once

// A workstation's activation through pairing: recording the candidate the
// server presents, writing the network activation record and the derived
// profile once the server has enrolled it, then the activation record;
// and the pairing part of the inspection, which decides "awaiting-pairing"
// and "active" from the pairing files.

#include <optional>
#include <string>
#include <string_view>

#include "internal/kernel/networksetup/networksetup.h"
#include "internal/platform/errs/errs.h"
#include "internal/services/bootstrap/activation.h"
#include "internal/services/bootstrap/inspection_steps.h"
#include "internal/services/bootstrap/pairing_pending.h"

namespace kalvento::bootstrap {

errs::Result<void> RecordPairingCandidate(std::string_view dir, std::string_view master_key,
                                          const networksetup::Candidate& candidate);
errs::Result<std::string> LoadPairingCandidateTenant(std::string_view dir,
                                                     std::string_view master_key);
errs::Result<networksetup::Identity> LoadNetworkActivationIdentity(std::string_view dir,
                                                                   std::string_view master_key);
errs::Result<void> PrepareNetworkActivation(std::string_view dir, std::string_view master_key,
                                            std::string_view tenant, std::string_view device_id,
                                            std::string_view instance_id,
                                            std::string_view generation);
errs::Result<void> CommitNetworkActivation(std::string_view dir, std::string_view master_key,
                                           std::string_view tenant, std::string_view device_id,
                                           std::string_view instance_id,
                                           std::string_view generation);

// The workstation profile a pending record implies.
errs::Result<Profile> NetworkProfile(const PairingPending& pending);
// Equal version, role and mode, no database or listener, and connections
// with the same demo flag, origin, device token and CA bytes.
bool SameWorkstationProfile(const Profile& a, const Profile& b);

// The pairing inspection inside the base inspection; nullopt when the
// directory holds no pairing file.
std::optional<errs::Result<Inspection>> InspectPairingActivation(std::string_view dir,
                                                                 std::string_view master_key,
                                                                 std::string_view role,
                                                                 const FileRead& runtime,
                                                                 const FileRead& activation);

}  // namespace kalvento::bootstrap
