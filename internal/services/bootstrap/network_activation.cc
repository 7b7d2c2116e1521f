#include "internal/services/bootstrap/network_activation.h"

#include "internal/kernel/keyvault/errors.h"
#include "internal/kernel/keyvault/private_files.h"
#include "internal/services/bootstrap/connection_document.h"
#include "internal/services/bootstrap/errors.h"
#include "internal/services/bootstrap/install_paths.h"
#include "internal/services/bootstrap/pairing_progress.h"

namespace kalvento::bootstrap {
namespace {

bool IsKeyMissing(const errs::Error& err) { return errs::Is(err, keyvault::kErrKeyMissing); }

template <class T>
bool LoadedOrMissing(const errs::Result<T>& r) {
  return r || IsKeyMissing(r.error());
}

struct NetworkProgress {
  PairingPending pending;
  PairingProgress expected;
};

errs::Result<NetworkProgress> NetworkProgressFor(std::string_view dir, std::string_view master_key,
                                                 std::string_view tenant,
                                                 std::string_view device_id,
                                                 std::string_view instance_id,
                                                 std::string_view generation) {
  KV_ASSIGN_OR_RETURN(PairingPending pending, LoadPairingPending(dir, master_key));
  KV_ASSIGN_OR_RETURN(PairingProgress progress, PairingCandidateProgress(dir, master_key));
  if (tenant != progress.tenant || device_id != pending.device_id ||
      instance_id != pending.instance_id || !PendingHex(generation)) {
    return errs::Fail(kErrInvalidProfile);
  }
  progress.generation = std::string(generation);
  return NetworkProgress{std::move(pending), std::move(progress)};
}

}  // namespace

errs::Result<Profile> NetworkProfile(const PairingPending& pending) {
  auto parsed = ParseServerConnectionStructure(pending.server_connection);
  if (!parsed) return errs::Fail(kErrInvalidProfile);
  Profile profile;
  profile.version = 1;
  profile.role = std::string(kRoleDesktop);
  profile.mode = std::string(kModeNetwork);
  profile.connection = ServerConnection{parsed->document.demo, parsed->document.origin,
                                        parsed->document.ca_certificate_pem, pending.bearer};
  KV_TRY(profile.Validate());
  return profile;
}

bool SameWorkstationProfile(const Profile& a, const Profile& b) {
  return a.version == b.version && a.role == b.role && a.mode == b.mode && !a.postgres &&
         !b.postgres && !a.listener && !b.listener && a.connection && b.connection &&
         *a.connection == *b.connection;
}

std::optional<errs::Result<Inspection>> InspectPairingActivation(std::string_view dir,
                                                                 std::string_view master_key,
                                                                 std::string_view role,
                                                                 const FileRead& runtime,
                                                                 const FileRead& activation) {
  if (!RequireNoCandidateFile(dir)) return errs::Result<Inspection>(errs::Fail(kErrInvalidProfile));
  const auto pending = LoadPairingPending(dir, master_key);
  errs::Result<PairingAttempt> attempt = LoadPairingAttempt(dir, master_key);
  errs::Result<PairingProgress> progress = PairingCandidateProgress(dir, master_key);
  const auto network = ReadPairingProgress(dir, master_key, kNetworkActivationFile);
  if (!attempt) {
    // A first attempt whose owner file was never written still counts.
    auto incomplete = IncompletePairingAttempt(dir, master_key);
    if (incomplete && incomplete->incomplete) {
      attempt = std::move(incomplete->record);
      progress = errs::Fail(keyvault::kErrKeyMissing);
    }
  }
  if (!pending && IsKeyMissing(pending.error()) && !attempt && IsKeyMissing(attempt.error()) &&
      !progress && IsKeyMissing(progress.error()) && !network && IsKeyMissing(network.error())) {
    return std::nullopt;
  }
  const auto invalid = [] { return errs::Result<Inspection>(errs::Fail(kErrInvalidProfile)); };
  // A directory that cannot be inspected at all is reported as such, as
  // the base inspection reports it, not as a damaged record.
  if (!pending && errs::Is(pending.error(), keyvault::kErrStorageUnavailable)) {
    return errs::Result<Inspection>(errs::Fail(pending.error()));
  }
  if (role != kRoleDesktop || !pending || !LoadedOrMissing(attempt) || !LoadedOrMissing(progress) ||
      !LoadedOrMissing(network)) {
    return invalid();
  }
  if (network && (!progress || progress->tenant != network->tenant)) return invalid();

  if (runtime.missing() && activation.missing()) {
    return Inspection{std::string(kStateAwaitingPairing), {}};
  }
  if (!runtime.outcome || !network) return invalid();
  auto stored = Unseal(master_key, kRoleDesktop, runtime.outcome->view());
  auto expected = NetworkProfile(*pending);
  if (!stored || !expected || !SameWorkstationProfile(*stored, *expected)) return invalid();
  if (activation.missing()) return Inspection{std::string(kStateAwaitingPairing), *stored};
  if (activation.outcome && VerifyActivation(master_key, kRoleDesktop, runtime.outcome->view(),
                                             activation.outcome->view())) {
    return Inspection{std::string(kStateActive), *stored};
  }
  return invalid();
}

errs::Result<void> RecordPairingCandidate(std::string_view dir, std::string_view master_key,
                                          const networksetup::Candidate& candidate) {
  KV_ASSIGN_OR_RETURN(const Inspection inspection,
                      InspectActivation(dir, master_key, kRoleDesktop));
  if (inspection.state != kStateAwaitingPairing) return errs::Fail(kErrInvalidProfile);
  return RecordAttemptCandidate(dir, master_key, candidate);
}

errs::Result<std::string> LoadPairingCandidateTenant(std::string_view dir,
                                                     std::string_view master_key) {
  KV_TRY(LoadPairingPending(dir, master_key));
  KV_ASSIGN_OR_RETURN(PairingProgress progress, PairingCandidateProgress(dir, master_key));
  return std::move(progress.tenant);
}

errs::Result<networksetup::Identity> LoadNetworkActivationIdentity(std::string_view dir,
                                                                   std::string_view master_key) {
  KV_TRY(InspectActivation(dir, master_key, kRoleDesktop));
  KV_ASSIGN_OR_RETURN(const PairingPending pending, LoadPairingPending(dir, master_key));
  KV_ASSIGN_OR_RETURN(PairingProgress record,
                      ReadPairingProgress(dir, master_key, kNetworkActivationFile));
  return networksetup::Identity{std::move(record.tenant), pending.device_id, pending.instance_id,
                                std::move(record.generation)};
}

errs::Result<void> PrepareNetworkActivation(std::string_view dir, std::string_view master_key,
                                            std::string_view tenant, std::string_view device_id,
                                            std::string_view instance_id,
                                            std::string_view generation) {
  KV_ASSIGN_OR_RETURN(const Inspection first, InspectActivation(dir, master_key, kRoleDesktop));
  if (first.state != kStateAwaitingPairing && first.state != kStateActive) {
    return errs::Fail(kErrInvalidProfile);
  }
  KV_ASSIGN_OR_RETURN(
      const NetworkProgress network,
      NetworkProgressFor(dir, master_key, tenant, device_id, instance_id, generation));
  KV_TRY(CreatePairingProgress(dir, master_key, kNetworkActivationFile, network.expected));
  KV_ASSIGN_OR_RETURN(const Profile derived, NetworkProfile(network.pending));
  KV_ASSIGN_OR_RETURN(const Inspection second, InspectActivation(dir, master_key, kRoleDesktop));
  if (second.profile.version == 0) {
    KV_TRY(CreateFile(InstallPath(dir, kProfileFile), master_key, derived));
  }
  KV_ASSIGN_OR_RETURN(const Inspection third, InspectActivation(dir, master_key, kRoleDesktop));
  if (!SameWorkstationProfile(third.profile, derived)) return errs::Fail(kErrInvalidProfile);
  return {};
}

errs::Result<void> CommitNetworkActivation(std::string_view dir, std::string_view master_key,
                                           std::string_view tenant, std::string_view device_id,
                                           std::string_view instance_id,
                                           std::string_view generation) {
  KV_ASSIGN_OR_RETURN(
      const NetworkProgress network,
      NetworkProgressFor(dir, master_key, tenant, device_id, instance_id, generation));
  KV_ASSIGN_OR_RETURN(const PairingProgress stored,
                      ReadPairingProgress(dir, master_key, kNetworkActivationFile));
  if (stored != network.expected) return errs::Fail(kErrInvalidProfile);
  KV_ASSIGN_OR_RETURN(const Inspection first, InspectActivation(dir, master_key, kRoleDesktop));
  if (first.state == kStateActive) return {};
  if (first.state != kStateAwaitingPairing || first.profile.mode != kModeNetwork) {
    return errs::Fail(kErrInvalidProfile);
  }
  KV_ASSIGN_OR_RETURN(const ossl::SecretBytes profile_bytes,
                      keyvault::ReadCiphertext(InstallPath(dir, kProfileFile), kProfileFileCap));
  KV_ASSIGN_OR_RETURN(std::string sealed,
                      SealActivation(master_key, kRoleDesktop, profile_bytes.view()));
  auto created =
      keyvault::CreateCiphertext(InstallPath(dir, kActivationFile), sealed, kActivationFileCap);
  ossl::Wipe(sealed);
  if (!created && !errs::Is(created.error(), keyvault::kErrKeyExists)) {
    return errs::Fail(created.error());
  }
  KV_ASSIGN_OR_RETURN(const Inspection second, InspectActivation(dir, master_key, kRoleDesktop));
  if (second.state != kStateActive) return errs::Fail(kErrInvalidProfile);
  return {};
}

}  // namespace kalvento::bootstrap
