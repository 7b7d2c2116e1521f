/*
 * Keeps the sealed record of a workstation's current pairing attempt, along with an owner record,
 * and refuses either when it does not fit the pending record. Both carry the digest of the pending
 * record, which ties the files together. Initializing writes the attempt and then the owner, and
 * loading demands both. Replacing works as compare and swap: the caller passes the attempt it last
 * saw, and the result is read back from disk. The validity checks here are pure functions over
 * records already opened.
 */
#include "internal/services/bootstrap/pairing_attempt.h"

#include <sys/stat.h>

#include <cerrno>

#include "internal/kernel/keyvault/errors.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/utf8/utf8.h"
#include "internal/services/bootstrap/activation.h"
#include "internal/services/bootstrap/canonical_record.h"
#include "internal/services/bootstrap/errors.h"
#include "internal/services/bootstrap/install_paths.h"
#include "internal/services/bootstrap/sealed_record.h"

namespace kalvento::bootstrap {
namespace {

constexpr std::size_t kMaxPharmacyName = 512;
// Bounds the reads that only ask whether a file is there; what they return is not used.
constexpr std::int64_t kLaterFileCap = 131072;

// The file name is part of the label, so the attempt and the owner are sealed under different
// labels and one is not interchangeable with the other.
std::string AttemptLabel(std::string_view name) {
  return std::string(kAttemptLabel) + std::string(name);
}

// The JSON can hold the poll secret, so it is wiped both when it exceeds the cap and after
// sealing, whether or not sealing worked.
template <class T>
errs::Result<std::string> SealAttempt(std::string_view master_key, std::string_view name,
                                      const T& record) {
  KV_TRY(ProfileKeyring(master_key));
  KV_ASSIGN_OR_RETURN(std::string json, EncodeCanonical(record));
  if (json.size() > kAttemptPlaintextCap) {
    ossl::Wipe(json);
    return errs::Fail(kErrInvalidProfile);
  }
  auto sealed = SealRecord(master_key, AttemptLabel(name), json);
  ossl::Wipe(json);
  return sealed;
}

template <class T>
errs::Result<void> OpenAttempt(std::string_view master_key, std::string_view name,
                               std::string_view sealed, T& out) {
  KV_TRY(ProfileKeyring(master_key));
  KV_ASSIGN_OR_RETURN(const ossl::SecretBytes plaintext,
                      OpenRecord(master_key, AttemptLabel(name), sealed));
  return DecodeCanonical(plaintext.view(), out);
}

// A missing file comes back as kErrKeyMissing, unchanged. LoadPairingAttempt relies on that to
// tell "not begun" from "damaged".
template <class T>
errs::Result<void> ReadAttempt(std::string_view dir, std::string_view master_key,
                               std::string_view name, T& out) {
  KV_ASSIGN_OR_RETURN(const ossl::SecretBytes sealed,
                      keyvault::ReadCiphertext(InstallPath(dir, name), kAttemptFileCap));
  return OpenAttempt(master_key, name, sealed.view(), out);
}

// The whole second an instant names, when it has no fraction.
std::optional<std::chrono::sys_seconds> WholeSecond(clock::Instant t) {
  // 12:00:00 is returned as it is, while 12:00:00.5 floors to 12:00:00, differs from it and gives
  // nullopt.
  const auto s = std::chrono::floor<std::chrono::seconds>(t);
  if (s != t) return std::nullopt;
  return std::chrono::sys_seconds{s.time_since_epoch()};
}

}  // namespace

const jsonx::FieldTable& PairingAttemptCurrent::JsonFields() {
  static const jsonx::Fields<PairingAttemptCurrent> fields{
      jsonx::Field<&PairingAttemptCurrent::id>("id"),
      jsonx::Field<&PairingAttemptCurrent::poll_secret>("pollSecret"),
      jsonx::Field<&PairingAttemptCurrent::window>("window"),
      jsonx::Field<&PairingAttemptCurrent::candidate>("candidate", jsonx::kOmitEmpty),
  };
  return fields;
}

// Without a current attempt the "current" member is left out altogether, which is the form
// InitializePairingAttempt writes.
const jsonx::FieldTable& PairingAttempt::JsonFields() {
  static const jsonx::Fields<PairingAttempt> fields{
      jsonx::Field<&PairingAttempt::version>("version"),
      jsonx::Field<&PairingAttempt::pending_digest>("pendingDigest"),
      jsonx::Field<&PairingAttempt::current>("current", jsonx::kOmitEmpty),
  };
  return fields;
}

const jsonx::FieldTable& PairingAttemptOwner::JsonFields() {
  static const jsonx::Fields<PairingAttemptOwner> fields{
      jsonx::Field<&PairingAttemptOwner::version>("version"),
      jsonx::Field<&PairingAttemptOwner::pending_digest>("pendingDigest"),
  };
  return fields;
}

// The templates stay private to this file; these overloads offer them for the two record types
// only.
errs::Result<std::string> SealAttemptRecord(std::string_view master_key, std::string_view name,
                                            const PairingAttempt& record) {
  return SealAttempt(master_key, name, record);
}
errs::Result<std::string> SealAttemptRecord(std::string_view master_key, std::string_view name,
                                            const PairingAttemptOwner& record) {
  return SealAttempt(master_key, name, record);
}
errs::Result<void> OpenAttemptRecord(std::string_view master_key, std::string_view name,
                                     std::string_view sealed, PairingAttempt& out) {
  return OpenAttempt(master_key, name, sealed, out);
}
errs::Result<void> OpenAttemptRecord(std::string_view master_key, std::string_view name,
                                     std::string_view sealed, PairingAttemptOwner& out) {
  return OpenAttempt(master_key, name, sealed, out);
}
errs::Result<void> ReadAttemptRecord(std::string_view dir, std::string_view master_key,
                                     std::string_view name, PairingAttempt& out) {
  return ReadAttempt(dir, master_key, name, out);
}
errs::Result<void> ReadAttemptRecord(std::string_view dir, std::string_view master_key,
                                     std::string_view name, PairingAttemptOwner& out) {
  return ReadAttempt(dir, master_key, name, out);
}
// Takes plaintext that is already unsealed, and checks its form but not whether it fits a pending
// record. ValidateAttempt does the latter.
errs::Result<void> DecodeAttemptRecord(std::string_view plaintext, PairingAttempt& out) {
  return DecodeCanonical(plaintext, out);
}
errs::Result<void> DecodeAttemptRecord(std::string_view plaintext, PairingAttemptOwner& out) {
  return DecodeCanonical(plaintext, out);
}

// The expiry must be the server time cut to the whole second plus the fixed window. A server time
// of 10:00:00.7 thus demands exactly 10:00:00 plus the window; counting from the .7 would be
// refused.
bool ValidCandidateWindow(const networksetup::CandidateWindow& window) {
  if (clock::IsZero(window.server_time)) return false;
  const auto truncated = std::chrono::floor<std::chrono::seconds>(window.server_time);
  return window.expires_at == truncated + networksetup::kCandidateWindow &&
         window.server_time < window.expires_at;
}

// Whether the candidate is approved or consumed is not looked at here. A null current attempt
// gives false, so a caller need not check for one first.
bool ValidAttemptCandidate(const PairingAttemptCurrent* current, const PairingPending& pending,
                           const networksetup::Candidate& candidate) {
  if (current == nullptr || candidate.id != current->id ||
      candidate.expires_at != current->window.expires_at) {
    return false;
  }
  if (candidate.device_id != pending.device_id || candidate.instance_id != pending.instance_id ||
      candidate.name != pending.device_name || !networksetup::ValidIdentifier(candidate.user_id)) {
    return false;
  }
  // The limit counts bytes, not characters: 256 times "ü" is 512 bytes in UTF-8 and passes, 257
  // times does not. A name of nothing but white space is refused too.
  if (candidate.pharmacy_name.size() > kMaxPharmacyName || !utf8::Valid(candidate.pharmacy_name) ||
      textfold::TrimSpace(candidate.pharmacy_name).empty()) {
    return false;
  }
  // A demo pairing takes only the demo tenant and an ordinary one never does. A tenant or demo
  // flag that can't be worked out also counts as no match.
  auto tenant = networksetup::ParseServerTenant(candidate.pharmacy_id);
  auto demo = PendingDemo(pending);
  return tenant && demo && tenant->IsDemo() == *demo;
}

// The digest stops an attempt from being used with a pending record other than the one it was made
// for. An attempt with nothing current is valid at that point.
errs::Result<void> ValidateAttempt(const PairingAttempt& attempt, const PairingPending& pending,
                                   const Digest32& pending_digest) {
  if (attempt.version != 1 || attempt.pending_digest != pending_digest) {
    return errs::Fail(kErrInvalidProfile);
  }
  if (!attempt.current) return {};
  const PairingAttemptCurrent& current = *attempt.current;
  // The id carries its own expiry, which must equal the end of the stored window to the second. An
  // end with a fraction is refused, not rounded.
  auto end = networksetup::CandidateExpiry(current.id);
  const auto window_end = WholeSecond(current.window.expires_at);
  // Liveness is judged at the server time stored in the window, not at the present time. An
  // attempt that has since expired therefore still loads, and callers must check expiry against
  // the clock themselves.
  if (!end || !PendingSecret(current.poll_secret) || !ValidCandidateWindow(current.window) ||
      !window_end || *window_end != *end ||
      !networksetup::CandidateLive(current.id, current.window.server_time)) {
    return errs::Fail(kErrInvalidProfile);
  }
  if (current.candidate && !ValidAttemptCandidate(&current, pending, *current.candidate)) {
    return errs::Fail(kErrInvalidProfile);
  }
  return {};
}

bool EqualAttempt(const PairingAttempt& a, const PairingAttempt& b) { return SameCanonical(a, b); }

// lstat does not follow links, so a dangling link or a directory of this name counts as present
// too. Only ENOENT means absent; another failure, such as a denied search, is reported as
// unavailable storage.
errs::Result<void> RequireNoCandidateFile(std::string_view dir) {
  struct stat st {};
  const std::string path = InstallPath(dir, kPairingCandidateFile);
  if (::lstat(path.c_str(), &st) == 0) return errs::Fail(keyvault::kErrKeyExists);
  if (errno == ENOENT) return {};
  return errs::Fail(keyvault::kErrStorageUnavailable);
}

errs::Result<void> RequireNoLaterPairingFile(std::string_view dir) {
  if (!RequireNoCandidateFile(dir)) return errs::Fail(kErrInvalidProfile);
  for (std::string_view name : {kNetworkActivationFile, kProfileFile, kActivationFile}) {
    auto read = keyvault::ReadCiphertext(InstallPath(dir, name), kLaterFileCap);
    // Only a definite "missing" lets the loop go on. A file that is there but can't be read blocks
    // just like a readable one.
    if (read || !errs::Is(read.error(), keyvault::kErrKeyMissing)) {
      return errs::Fail(kErrInvalidProfile);
    }
  }
  return {};
}

errs::Result<PairingAttempt> LoadPairingAttempt(std::string_view dir, std::string_view master_key) {
  PairingAttempt attempt;
  PairingAttemptOwner owner;
  auto attempt_read = ReadAttempt(dir, master_key, kAttemptFile, attempt);
  auto owner_read = ReadAttempt(dir, master_key, kAttemptOwnerFile, owner);
  const auto missing = [](const errs::Result<void>& r) {
    return !r && errs::Is(r.error(), keyvault::kErrKeyMissing);
  };
  // Both files missing means that no attempt was begun. If only one is missing, as after a stop
  // between the two writes, the result is kErrInvalidProfile.
  if (missing(attempt_read) && missing(owner_read)) return errs::Fail(keyvault::kErrKeyMissing);
  if (!attempt_read || !owner_read) return errs::Fail(kErrInvalidProfile);
  auto pending = LoadPairingPending(dir, master_key);
  // The digest is taken afresh from the pending record on disk, and the owner and the attempt must
  // each match it.
  auto digest = PendingDigest(dir);
  if (!pending || !digest || owner.version != 1 || owner.pending_digest != *digest ||
      !ValidateAttempt(attempt, *pending, *digest)) {
    return errs::Fail(kErrInvalidProfile);
  }
  return attempt;
}

// Every check comes before the first write, so a refusal leaves the directory unchanged. Unlike
// RequireNoLaterPairingFile, this reports an existing file as kErrKeyExists and passes other read
// errors on.
errs::Result<void> InitializePairingAttempt(std::string_view dir, std::string_view master_key,
                                            const CreateFileFunc& create) {
  if (!create) return errs::Fail(kErrInvalidProfile);
  KV_TRY(LoadPairingPending(dir, master_key));
  for (std::string_view name : {kAttemptFile, kAttemptOwnerFile}) {
    auto read = keyvault::ReadCiphertext(InstallPath(dir, name), kLaterFileCap);
    if (read) return errs::Fail(keyvault::kErrKeyExists);
    if (!errs::Is(read.error(), keyvault::kErrKeyMissing)) return errs::Fail(read.error());
  }
  KV_TRY(RequireNoCandidateFile(dir));
  for (std::string_view name : {kNetworkActivationFile, kProfileFile, kActivationFile}) {
    auto read = keyvault::ReadCiphertext(InstallPath(dir, name), kLaterFileCap);
    if (read) return errs::Fail(keyvault::kErrKeyExists);
    if (!errs::Is(read.error(), keyvault::kErrKeyMissing)) return errs::Fail(read.error());
  }
  KV_ASSIGN_OR_RETURN(const Digest32 digest, PendingDigest(dir));

  // The attempt is written before the owner, so a stop in between leaves an attempt without its
  // owner, never an owner alone.
  KV_ASSIGN_OR_RETURN(std::string attempt,
                      SealAttemptRecord(master_key, kAttemptFile, PairingAttempt{1, digest, {}}));
  auto created = create(InstallPath(dir, kAttemptFile), attempt, kAttemptFileCap);
  // The result is looked at only after the wipe, so the buffer is cleared when creating the file
  // fails as well.
  ossl::Wipe(attempt);
  KV_TRY(created);
  KV_ASSIGN_OR_RETURN(std::string owner, SealAttemptRecord(master_key, kAttemptOwnerFile,
                                                           PairingAttemptOwner{1, digest}));
  created = create(InstallPath(dir, kAttemptOwnerFile), owner, kAttemptFileCap);
  ossl::Wipe(owner);
  KV_TRY(created);
  // Reads both files back and validates them, so success means that the pair on disk can be
  // loaded.
  KV_TRY(LoadPairingAttempt(dir, master_key));
  return {};
}

// The caller's expected attempt guards against overwriting a change it has not seen; on a mismatch
// nothing is written and kErrReadbackMismatch comes back.
errs::Result<PairingAttempt> ReplacePairingAttempt(std::string_view dir,
                                                   std::string_view master_key,
                                                   const PairingAttempt& expected,
                                                   const PairingAttempt& next,
                                                   const keyvault::ReplaceStep& replace) {
  KV_ASSIGN_OR_RETURN(PairingAttempt loaded, LoadPairingAttempt(dir, master_key));
  if (!EqualAttempt(loaded, expected)) return errs::Fail(keyvault::kErrReadbackMismatch);
  auto pending = LoadPairingPending(dir, master_key);
  // The new attempt is held to the digest of the one on disk, so a replacement can't move the
  // attempt to another pending record.
  if (!pending || !ValidateAttempt(next, *pending, loaded.pending_digest)) {
    return errs::Fail(kErrInvalidProfile);
  }
  // Replacing an attempt with an equal one succeeds without touching the file, which makes a
  // repeated call harmless.
  if (EqualAttempt(next, loaded)) return loaded;

  const std::string path = InstallPath(dir, kAttemptFile);
  // The replace step needs the exact sealed bytes it is to supersede. They are read here and
  // opened once more, so that they are known to hold the expected attempt even if the file changed
  // after the load above.
  KV_ASSIGN_OR_RETURN(const ossl::SecretBytes current,
                      keyvault::ReadCiphertext(path, kAttemptFileCap));
  PairingAttempt on_disk;
  if (!OpenAttempt(master_key, kAttemptFile, current.view(), on_disk) ||
      !EqualAttempt(on_disk, expected)) {
    return errs::Fail(keyvault::kErrReadbackMismatch);
  }
  KV_ASSIGN_OR_RETURN(std::string sealed, SealAttemptRecord(master_key, kAttemptFile, next));
  auto replaced =
      keyvault::ReplaceCiphertextWith(path, current.view(), sealed, kAttemptFileCap, replace);
  ossl::Wipe(sealed);
  KV_TRY(replaced);
  KV_ASSIGN_OR_RETURN(PairingAttempt reloaded, LoadPairingAttempt(dir, master_key));
  if (!EqualAttempt(reloaded, next)) return errs::Fail(kErrInvalidProfile);
  return reloaded;
}

}  // namespace kalvento::bootstrap
