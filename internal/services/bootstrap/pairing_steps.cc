/*
 * Moves a pairing attempt through its steps: drawing the first id, recording the candidate,
 * renewing an ended attempt and finishing an interrupted creation. The first three load the stored
 * attempt, check the change, build a complete new record and pass old and new to
 * ReplacePairingAttempt. Version and pending digest are carried over each time, so the attempt
 * stays bound to the same pending record. Finishing a creation instead adds the missing owner file
 * beside an attempt file that is already there.
 */
#include "internal/kernel/keyvault/errors.h"
#include "internal/platform/encoding/base64.h"
#include "internal/services/bootstrap/errors.h"
#include "internal/services/bootstrap/install_paths.h"
#include "internal/services/bootstrap/pairing_attempt.h"

namespace kalvento::bootstrap {

// Draws the id first and then 32 bytes for the secret. Tests with a fixed stream depend on this
// order. The result has no candidate yet.
errs::Result<PairingAttemptCurrent> NewPairingAttemptCurrent(
    const networksetup::CandidateWindow& window, const networksetup::Entropy& entropy) {
  if (!entropy || !ValidCandidateWindow(window)) return errs::Fail(kErrInvalidProfile);
  auto id = networksetup::NewCandidateID(window.expires_at, entropy);
  if (!id) return errs::Fail(kErrInvalidProfile);
  auto secret = entropy(32);
  if (!secret) return errs::Fail(kErrInvalidProfile);
  const ossl::SecretBytes held = ossl::SecretBytes::Adopt(std::move(*secret));
  // The source may return a different number of bytes than asked for. Exactly 32 are needed, which
  // encode to 43 characters without padding.
  if (held.size() != 32) return errs::Fail(kErrInvalidProfile);
  return PairingAttemptCurrent{std::move(*id), encoding::kRawURLBase64.Encode(held.view()), window,
                               std::nullopt};
}

// Needs an initialized attempt that has no id yet. A second call gets kErrKeyExists even if the
// first id has expired.
errs::Result<PairingAttempt> CreatePairingAttempt(std::string_view dir, std::string_view master_key,
                                                  const networksetup::Entropy& entropy,
                                                  const networksetup::CandidateWindow& window) {
  KV_ASSIGN_OR_RETURN(const PairingAttempt loaded, LoadPairingAttempt(dir, master_key));
  // Later ids come only from a renewal.
  if (loaded.current) return errs::Fail(keyvault::kErrKeyExists);
  KV_ASSIGN_OR_RETURN(PairingAttemptCurrent current, NewPairingAttemptCurrent(window, entropy));
  const PairingAttempt next{loaded.version, loaded.pending_digest, std::move(current)};
  return ReplacePairingAttempt(dir, master_key, loaded, next);
}

errs::Result<void> RecordAttemptCandidate(std::string_view dir, std::string_view master_key,
                                          const networksetup::Candidate& candidate) {
  KV_ASSIGN_OR_RETURN(const PairingPending pending, LoadPairingPending(dir, master_key));
  KV_ASSIGN_OR_RETURN(const PairingAttempt loaded, LoadPairingAttempt(dir, master_key));
  // Null while no id has been drawn. ValidAttemptCandidate must refuse that case, because the code
  // after it dereferences the pointer.
  const PairingAttemptCurrent* current = loaded.current ? &*loaded.current : nullptr;
  if (!ValidAttemptCandidate(current, pending, candidate)) return errs::Fail(kErrInvalidProfile);
  if (current->candidate) {
    // Once recorded, a candidate changes only in its two flags.
    networksetup::Candidate kept = *current->candidate;
    // Taking both flags from the new candidate makes the comparison cover everything else. A
    // change of approved from false to true passes, while the same change with another device name
    // is refused.
    kept.approved = candidate.approved;
    kept.consumed = candidate.consumed;
    if (kept != candidate) return errs::Fail(kErrInvalidProfile);
  }
  PairingAttemptCurrent with = *current;
  with.candidate.emplace(candidate);
  const PairingAttempt next{loaded.version, loaded.pending_digest, std::move(with)};
  KV_TRY(ReplacePairingAttempt(dir, master_key, loaded, next));
  return {};
}

errs::Result<PairingAttempt> RenewPairingAttempt(std::string_view dir, std::string_view master_key,
                                                 const networksetup::Entropy& entropy,
                                                 const PairingAttempt& expected,
                                                 const networksetup::CandidateWindow& window) {
  KV_ASSIGN_OR_RETURN(const PairingAttempt loaded, LoadPairingAttempt(dir, master_key));
  // The caller passes the attempt it based its decision on. If the stored one has changed since,
  // the renewal stops before anything is drawn or written.
  if (!EqualAttempt(loaded, expected)) return errs::Fail(keyvault::kErrReadbackMismatch);
  if (!loaded.current || !ValidCandidateWindow(window)) return errs::Fail(kErrInvalidProfile);
  // Only an attempt that has ended by the server's clock is renewed.
  if (window.server_time < loaded.current->window.expires_at) {
    return errs::Fail(kErrInvalidProfile);
  }
  // A consumed candidate keeps its attempt id even after the window has ended.
  if (loaded.current->candidate && loaded.current->candidate->consumed) {
    return errs::Fail(kErrInvalidProfile);
  }
  // Later pairing files name the attempt id, as the progress record does, so a new id would leave
  // them bound to an attempt that is gone.
  KV_TRY(RequireNoLaterPairingFile(dir));
  KV_ASSIGN_OR_RETURN(PairingAttemptCurrent current, NewPairingAttemptCurrent(window, entropy));
  // The whole current part is replaced, so an old candidate that was not consumed disappears along
  // with its id and secret.
  const PairingAttempt next{loaded.version, loaded.pending_digest, std::move(current)};
  return ReplacePairingAttempt(dir, master_key, loaded, next);
}

// An owner file, or neither file, means there is nothing to finish. An attempt file alone is
// returned with the incomplete flag set, provided it passes the checks below. Nothing is written
// here.
errs::Result<IncompleteAttempt> IncompletePairingAttempt(std::string_view dir,
                                                         std::string_view master_key) {
  auto owner = keyvault::ReadCiphertext(InstallPath(dir, kAttemptOwnerFile), kAttemptFileCap);
  if (owner) return IncompleteAttempt{};
  // Only a clear kErrKeyMissing counts as absence; an owner file that cannot be read must not be
  // taken for an interrupted creation.
  if (!errs::Is(owner.error(), keyvault::kErrKeyMissing)) return errs::Fail(kErrInvalidProfile);
  PairingAttempt record;
  auto read = ReadAttemptRecord(dir, master_key, kAttemptFile, record);
  if (!read) {
    if (errs::Is(read.error(), keyvault::kErrKeyMissing)) return IncompleteAttempt{};
    return errs::Fail(kErrInvalidProfile);
  }
  // The attempt file exists without its owner: an interrupted creation,
  // but only of a first attempt that nothing has built on.
  auto pending = LoadPairingPending(dir, master_key);
  auto digest = PendingDigest(dir);
  if (!pending || !digest || record.current || !ValidateAttempt(record, *pending, *digest) ||
      !RequireNoLaterPairingFile(dir)) {
    return errs::Fail(kErrInvalidProfile);
  }
  return IncompleteAttempt{std::move(record), true};
}

// Returns true if it wrote the owner file and false if there was nothing to finish, so it can be
// called again after success.
errs::Result<bool> ResumePairingAttemptOwner(std::string_view dir, std::string_view master_key) {
  KV_ASSIGN_OR_RETURN(const IncompleteAttempt found, IncompletePairingAttempt(dir, master_key));
  if (!found.incomplete) return false;
  KV_ASSIGN_OR_RETURN(std::string owner,
                      SealAttemptRecord(master_key, kAttemptOwnerFile,
                                        PairingAttemptOwner{1, found.record.pending_digest}));
  auto created =
      keyvault::CreateCiphertext(InstallPath(dir, kAttemptOwnerFile), owner, kAttemptFileCap);
  // The outcome is kept in created and tested only after the wipe, so the buffer is cleared on
  // failure too.
  ossl::Wipe(owner);
  KV_TRY(created);
  // With both files in place the ordinary load must now succeed and give the very record found
  // before the write.
  KV_ASSIGN_OR_RETURN(const PairingAttempt loaded, LoadPairingAttempt(dir, master_key));
  if (!EqualAttempt(loaded, found.record)) return errs::Fail(kErrInvalidProfile);
  return true;
}

}  // namespace kalvento::bootstrap
