/*
 * Derives, stores and reads back the pairing progress record, which ties a tenant and an
 * enrollment generation to the current attempt. Reading opens the sealed file, decodes it strictly
 * and then compares it with the stored pending record and the recorded candidate, so it is
 * accepted only while all three agree. Creating goes through that same reader before and after the
 * write. The pending record and an attempt with a candidate must therefore exist first.
 */
#include "internal/services/bootstrap/pairing_progress.h"

#include "internal/kernel/keyvault/errors.h"
#include "internal/kernel/keyvault/private_files.h"
#include "internal/services/bootstrap/canonical_record.h"
#include "internal/services/bootstrap/errors.h"
#include "internal/services/bootstrap/install_paths.h"
#include "internal/services/bootstrap/sealed_record.h"

namespace kalvento::bootstrap {
namespace {

// Sealing and opening must build the same label. As the file name is part of it, a record belongs
// to one name and a renamed file needs a different label.
std::string ProgressLabel(std::string_view name) {
  return std::string(kProgressLabel) + std::string(name);
}

}  // namespace

// These names are part of the sealed text, so renaming one would make stored records unreadable.
// An empty generation or attempt id is left out instead of written as "".
const jsonx::FieldTable& PairingProgress::JsonFields() {
  static const jsonx::Fields<PairingProgress> fields{
      jsonx::Field<&PairingProgress::version>("version"),
      jsonx::Field<&PairingProgress::pending_digest>("pendingDigest"),
      jsonx::Field<&PairingProgress::tenant>("tenant"),
      jsonx::Field<&PairingProgress::generation>("generation", jsonx::kOmitEmpty),
      jsonx::Field<&PairingProgress::attempt_id>("attemptId", jsonx::kOmitEmpty),
  };
  return fields;
}

errs::Result<void> DecodePairingProgress(std::string_view plaintext, PairingProgress& out) {
  return DecodeCanonical(plaintext, out);
}

errs::Result<PairingProgress> PairingCandidateProgress(std::string_view dir,
                                                       std::string_view master_key) {
  KV_ASSIGN_OR_RETURN(const PairingAttempt attempt, LoadPairingAttempt(dir, master_key));
  if (!attempt.current || !attempt.current->candidate) {
    return errs::Fail(keyvault::kErrKeyMissing);
  }
  // The generation is still empty, and ReadPairingProgress requires 32 hex digits there, so this
  // value describes the candidate but cannot be stored until a generation is filled in.
  return PairingProgress{2, attempt.pending_digest, attempt.current->candidate->pharmacy_id, "",
                         attempt.current->id};
}

errs::Result<PairingProgress> ReadPairingProgress(std::string_view dir, std::string_view master_key,
                                                  std::string_view name) {
  // The file is read before the master key is checked, and a read error passes through unchanged.
  // CreatePairingProgress depends on seeing kErrKeyMissing from here to know that it may write.
  KV_ASSIGN_OR_RETURN(const ossl::SecretBytes sealed,
                      keyvault::ReadCiphertext(InstallPath(dir, name), kProgressFileCap));
  KV_TRY(ProfileKeyring(master_key));
  KV_ASSIGN_OR_RETURN(const ossl::SecretBytes plaintext,
                      OpenRecord(master_key, ProgressLabel(name), sealed.view()));
  PairingProgress progress;
  KV_TRY(DecodePairingProgress(plaintext.view(), progress));
  // The digest is recomputed from pairing.sealed as it is now, so progress made for another
  // pending record is refused. A digest that cannot be computed counts as a mismatch.
  auto digest = PendingDigest(dir);
  if (!digest || progress.version != 2 || progress.pending_digest != *digest ||
      !networksetup::ParseServerTenant(progress.tenant) || name != kNetworkActivationFile ||
      !PendingHex(progress.generation)) {
    return errs::Fail(kErrInvalidProfile);
  }
  // The id and tenant must match the current attempt's candidate. Any failure to load the attempt
  // becomes kErrInvalidProfile, so that its kErrKeyMissing is not mistaken for a missing progress
  // file.
  auto attempt = LoadPairingAttempt(dir, master_key);
  if (!attempt || !attempt->current || !attempt->current->candidate ||
      progress.attempt_id != attempt->current->id ||
      progress.tenant != attempt->current->candidate->pharmacy_id) {
    return errs::Fail(kErrInvalidProfile);
  }
  return progress;
}

errs::Result<void> CreatePairingProgress(std::string_view dir, std::string_view master_key,
                                         std::string_view name, const PairingProgress& progress) {
  auto stored = ReadPairingProgress(dir, master_key, name);
  if (stored) {
    if (*stored != progress) return errs::Fail(keyvault::kErrKeyExists);
    return {};
  }
  // Only a missing file leads to a write; one that exists but cannot be read or checked keeps its
  // error and is not replaced.
  if (!errs::Is(stored.error(), keyvault::kErrKeyMissing)) return errs::Fail(stored.error());
  KV_TRY(ProfileKeyring(master_key));
  KV_ASSIGN_OR_RETURN(std::string json, EncodeCanonical(progress));
  auto sealed = SealRecord(master_key, ProgressLabel(name), json);
  // The plaintext is wiped before the seal's result is looked at, so it is cleared on failure as
  // well.
  ossl::Wipe(json);
  if (!sealed) return errs::Fail(kErrInvalidProfile);
  auto created = keyvault::CreateCiphertext(InstallPath(dir, name), *sealed, kProgressFileCap);
  ossl::Wipe(*sealed);
  // The file may have appeared since the read above. That is not yet an error: the read below
  // decides, and it succeeds if the other writer stored the same record.
  if (!created && !errs::Is(created.error(), keyvault::kErrKeyExists)) {
    return errs::Fail(created.error());
  }
  KV_ASSIGN_OR_RETURN(const PairingProgress again, ReadPairingProgress(dir, master_key, name));
  if (again != progress) return errs::Fail(keyvault::kErrKeyExists);
  return {};
}

}  // namespace kalvento::bootstrap
