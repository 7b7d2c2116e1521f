/*
 * Moves an installation directory from nothing set up, through a stored profile, to an active one,
 * and works out from the files on disk which of these states holds. PrepareActivation writes the
 * sealed profile; CommitActivation then adds a second sealed record holding the SHA-256 of that
 * profile's stored bytes. Both begin with InspectActivation, so the files are the only state
 * shared between calls and between processes. Inspection lets pairing decide first, then judges
 * the two files, and finally passes the result through the recovery overlay.
 */
#include "internal/services/bootstrap/activation.h"

#include "internal/kernel/keyvault/errors.h"
#include "internal/kernel/keyvault/private_files.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/services/bootstrap/errors.h"
#include "internal/services/bootstrap/inspection_steps.h"
#include "internal/services/bootstrap/install_paths.h"
#include "internal/services/bootstrap/sealed_record.h"

namespace kalvento::bootstrap {
namespace {

// The plaintext inside the activation file. Field names, version and digest form are all part of
// the stored format: decoding is strict, so changing one makes existing installations unreadable.
struct ActivationRecord {
  std::int64_t version = 0;
  // An array of 32 numbers, not base64 text.
  std::array<std::uint8_t, ossl::kSHA256Size> digest{};
};

// The pointer only selects the overload and is never read. The table is built once, on first use.
const jsonx::FieldTable& JsonFields(const ActivationRecord*) {
  static const jsonx::Fields<ActivationRecord> fields{
      jsonx::Field<&ActivationRecord::version>("version"),
      jsonx::Field<&ActivationRecord::digest>("digest"),
  };
  return fields;
}

bool ValidArguments(std::string_view dir, std::string_view master_key, std::string_view role) {
  return ValidRole(role) && ValidInstallDir(dir, master_key);
}

// The role is part of the sealing label, so a record sealed for "desktop" does not open as
// "server".
std::string ActivationLabel(std::string_view role) {
  return std::string(kActivationLabel) + std::string(role);
}

}  // namespace

// Hashes the profile as stored, that is the sealed bytes and not the decoded profile. Sealing the
// same profile again gives other bytes and needs a new record.
errs::Result<std::string> SealActivation(std::string_view master_key, std::string_view role,
                                         std::string_view stored_profile) {
  KV_TRY(ProfileKeyring(master_key));
  ActivationRecord record;
  record.version = 1;
  const std::string digest = ossl::SHA256(stored_profile);
  std::copy(digest.begin(), digest.end(), record.digest.begin());
  auto json = jsonx::Encode(record);
  if (!json) return errs::Fail(kErrInvalidProfile);
  auto sealed = SealRecord(master_key, ActivationLabel(role), *json);
  // The plaintext is wiped whether or not sealing worked; the result is returned only afterwards.
  ossl::Wipe(*json);
  return sealed;
}

errs::Result<void> VerifyActivation(std::string_view master_key, std::string_view role,
                                    std::string_view stored_profile,
                                    std::string_view stored_activation) {
  KV_TRY(ProfileKeyring(master_key));
  KV_ASSIGN_OR_RETURN(const ossl::SecretBytes plaintext,
                      OpenRecord(master_key, ActivationLabel(role), stored_activation));
  ActivationRecord record;
  jsonx::DecodeOptions options = jsonx::DecodeOptions::Strict();
  options.max_bytes = static_cast<std::size_t>(kActivationFileCap);
  // The version is looked at only after decoding succeeded. Trailing data and unknown fields
  // already fail in the strict decoder.
  if (!jsonx::Decode(plaintext.view(), record, options) || record.version != 1) {
    return errs::Fail(kErrInvalidProfile);
  }
  const std::string digest = ossl::SHA256(stored_profile);
  // Only a view into the record, which therefore has to outlive the comparison.
  const std::string_view stored(reinterpret_cast<const char*>(record.digest.data()),
                                record.digest.size());
  if (!ossl::ConstantTimeEqual(stored, digest)) return errs::Fail(kErrInvalidProfile);
  return {};
}

errs::Result<Inspection> InspectOriginalActivation(std::string_view dir,
                                                   std::string_view master_key,
                                                   std::string_view role) {
  if (!ValidArguments(dir, master_key, role)) return errs::Fail(kErrInvalidProfile);
  // Both files are read before anything is decided, because pairing judges them together. A failed
  // read is kept in its FileRead and reported only if no earlier rule settles the state.
  const FileRead runtime{keyvault::ReadCiphertext(InstallPath(dir, kProfileFile), kProfileFileCap)};
  const FileRead activation{
      keyvault::ReadCiphertext(InstallPath(dir, kActivationFile), kActivationFileCap)};

  if (auto decided = InspectPairing(dir, master_key, role, runtime, activation)) {
    return std::move(*decided);
  }
  // Without a profile, only a missing activation file means a fresh directory. One that exists, or
  // can't be read, makes the installation invalid.
  if (runtime.missing()) {
    if (activation.missing()) return Inspection{std::string(kStateAwaitingChoice), {}};
    return errs::Fail(kErrInvalidProfile);
  }
  if (!runtime.outcome) return errs::Fail(runtime.outcome.error());
  KV_ASSIGN_OR_RETURN(Profile profile, Unseal(master_key, role, runtime.outcome->view()));
  if (activation.missing()) {
    return Inspection{std::string(kStateAwaitingActivation), std::move(profile)};
  }
  if (!activation.outcome) return errs::Fail(activation.outcome.error());
  // Checks against the bytes already in memory, so the profile returned is the very one the record
  // was verified for.
  KV_TRY(VerifyActivation(master_key, role, runtime.outcome->view(), activation.outcome->view()));
  return Inspection{std::string(kStateActive), std::move(profile)};
}

errs::Result<Inspection> InspectActivation(std::string_view dir, std::string_view master_key,
                                           std::string_view role) {
  auto base = InspectOriginalActivation(dir, master_key, role);
  // Checked again because a failed base is handed to the overlay instead of being returned.
  // Without this, bad arguments would reach the overlay.
  if (!ValidArguments(dir, master_key, role)) return errs::Fail(kErrInvalidProfile);
  return ApplyRecoveryOverlay(dir, master_key, role, std::move(base));
}

errs::Result<void> PrepareActivation(std::string_view dir, std::string_view master_key,
                                     const Profile& profile) {
  KV_TRY(profile.Validate());
  KV_ASSIGN_OR_RETURN(const Inspection inspection,
                      InspectActivation(dir, master_key, profile.role));
  // An inspection that fails has already returned its own error, so kErrKeyExists stands for a
  // readable state other than a fresh directory.
  if (inspection.state != kStateAwaitingChoice) return errs::Fail(keyvault::kErrKeyExists);
  return CreateFile(InstallPath(dir, kProfileFile), master_key, profile);
}

errs::Result<void> CommitActivation(std::string_view dir, std::string_view master_key,
                                    std::string_view role) {
  KV_ASSIGN_OR_RETURN(const Inspection first, InspectActivation(dir, master_key, role));
  if (first.state == kStateActive) return {};
  if (first.state != kStateAwaitingActivation) return errs::Fail(kErrInvalidProfile);

  // The inspection yields only the decoded profile, while the digest needs the stored bytes, so
  // the file is read again.
  KV_ASSIGN_OR_RETURN(const ossl::SecretBytes stored,
                      keyvault::ReadCiphertext(InstallPath(dir, kProfileFile), kProfileFileCap));
  // The bytes may have changed since the inspection, so they must still open for this role before
  // a record is made for them.
  KV_TRY(Unseal(master_key, role, stored.view()));
  KV_ASSIGN_OR_RETURN(std::string sealed, SealActivation(master_key, role, stored.view()));
  auto created =
      keyvault::CreateCiphertext(InstallPath(dir, kActivationFile), sealed, kActivationFileCap);
  ossl::Wipe(sealed);
  // Another process committing at the same time created the same record.
  if (!created && !errs::Is(created.error(), keyvault::kErrKeyExists)) {
    return errs::Fail(created.error());
  }
  // Success is judged from the files, not from the write. This also covers a record created by
  // another process: it has to match the stored profile too.
  KV_ASSIGN_OR_RETURN(const Inspection second, InspectActivation(dir, master_key, role));
  if (second.state != kStateActive) return errs::Fail(kErrInvalidProfile);
  return {};
}

}  // namespace kalvento::bootstrap
