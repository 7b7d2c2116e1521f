#pragma once

// The sealed records of database recovery generations and of the server
// recovery fence: their fields, JSON form, file names, labels, validity
// rules and digest. Connection strings and evidence never reach a text
// form.

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"
#include "internal/services/bootstrap/profile.h"

namespace kalvento::bootstrap {

using Digest32 = std::array<std::uint8_t, 32>;
bool AllZero(const Digest32& digest);
// The first 32 bytes of bytes (zero-padded).
Digest32 ToDigest(std::string_view bytes);

inline constexpr std::string_view kPhasePrepared = "prepared";
inline constexpr std::string_view kPhaseImported = "imported";
inline constexpr std::string_view kPhaseActivated = "activated";

inline constexpr std::string_view kRecoveryFilePrefix = "database-restore-";
inline constexpr std::string_view kKindIntent = "intent";
inline constexpr std::string_view kKindState = "state";
inline constexpr std::string_view kKindActivation = "activation";
inline constexpr std::uint64_t kMaxRecoveryGeneration = 1024;
inline constexpr std::int64_t kRecoveryFileCap = 65536;
inline constexpr std::size_t kRecoveryPlaintextCap = 32768;

inline constexpr std::string_view kFenceFile = "restore-fence.sealed";
inline constexpr std::string_view kServerRecoveryFile = "restore-state.sealed";

// Context labels, fixed for good (a changed label makes existing files
// unreadable); one per record kind, none with a role or file name.
inline constexpr std::string_view kRecoveryIntentLabel =
    "kalvento.bootstrap.database-recovery.intent.v1";
inline constexpr std::string_view kRecoveryStateLabel =
    "kalvento.bootstrap.database-recovery.state.v1";
inline constexpr std::string_view kRecoveryActivationLabel =
    "kalvento.bootstrap.database-recovery.activation.v1";
inline constexpr std::string_view kFenceLabel = "kalvento.bootstrap.restore-fence.v1";
inline constexpr std::string_view kServerRecoveryLabel = "kalvento.bootstrap.server-recovery.v1";

struct DatabaseTarget {
  std::string driver;
  std::string dsn;

  std::string String() const { return "database target (redacted)"; }
  friend std::ostream& operator<<(std::ostream& os, const DatabaseTarget& t) {
    return os << t.String();
  }
  friend bool operator==(const DatabaseTarget&, const DatabaseTarget&) = default;
};

struct RecoveryEvidence {
  std::string operation_id;
  std::string backup_id;
  std::string safety_backup_id;
  Digest32 backup_digest{};
  Digest32 safety_digest{};

  std::string String() const { return "server recovery evidence (redacted)"; }
  friend std::ostream& operator<<(std::ostream& os, const RecoveryEvidence& e) {
    return os << e.String();
  }
  friend bool operator==(const RecoveryEvidence&, const RecoveryEvidence&) = default;
};

// One generation's record.
struct DatabaseRecovery {
  std::int64_t version = 0;
  std::string role;
  Digest32 installation{};
  Digest32 activation{};
  std::uint64_t generation = 0;
  std::string phase;
  DatabaseTarget initial_source;
  DatabaseTarget source;
  DatabaseTarget target;
  Digest32 previous_activation{};
  RecoveryEvidence evidence;
  Digest32 expected_target_digest{};
  Digest32 target_digest{};

  std::string String() const { return "database recovery (redacted)"; }
  friend std::ostream& operator<<(std::ostream& os, const DatabaseRecovery& r) {
    return os << r.String();
  }
  friend bool operator==(const DatabaseRecovery&, const DatabaseRecovery&) = default;
};

// What binds recovery records to one installation directory and the exact
// stored bytes of its profile.
struct RecoveryBinding {
  std::int64_t version = 0;
  Digest32 installation{};
  Digest32 activation{};

  friend bool operator==(const RecoveryBinding&, const RecoveryBinding&) = default;
};

// A pending server recovery behind the fence.
struct ServerRecovery {
  std::int64_t version = 0;
  Digest32 installation{};
  Digest32 activation{};
  std::uint64_t generation = 0;
  std::string phase;
  std::string source_dsn;
  std::string target_dsn;
  RecoveryEvidence evidence;
  Digest32 target_digest{};

  std::string String() const { return "server recovery state (redacted)"; }
  friend std::ostream& operator<<(std::ostream& os, const ServerRecovery& r) {
    return os << r.String();
  }
  friend bool operator==(const ServerRecovery&, const ServerRecovery&) = default;
};

// "database-restore-" + 20-digit generation + "." + kind + ".sealed".
std::string RecoveryFileName(std::uint64_t generation, std::string_view kind);
// The label of a generation file's kind; empty for an unknown kind.
std::string_view RecoveryKindLabel(std::string_view kind);

// The binding of `dir` (cleaned path) and the stored profile bytes.
RecoveryBinding BindingOf(std::string_view dir, std::string_view stored_profile);

bool ValidDatabaseTarget(std::string_view role, std::string_view driver, std::string_view dsn);
bool ValidRecoveryEvidence(const RecoveryEvidence& evidence);
bool ValidRecovery(const DatabaseRecovery& record, const Profile& base,
                   const RecoveryBinding& binding);
bool ValidServerRecovery(const ServerRecovery& record, const Profile& base,
                         const RecoveryBinding& binding);

// SHA-256 over the record's JSON form.
Digest32 DatabaseRecoveryDigest(const DatabaseRecovery& record);

// The JSON form: compact, members in declared order, 32-byte fields as
// arrays of numbers, "<", ">", "&", U+2028 and U+2029 escaped. Decoding is
// strict (exact member names, unknown members refused, one value only).
errs::Result<std::string> EncodeRecoveryRecord(const DatabaseRecovery& record);
errs::Result<std::string> EncodeRecoveryRecord(const RecoveryBinding& record);
errs::Result<std::string> EncodeRecoveryRecord(const ServerRecovery& record);
errs::Result<void> DecodeRecoveryRecord(std::string_view plaintext, DatabaseRecovery& out);
errs::Result<void> DecodeRecoveryRecord(std::string_view plaintext, RecoveryBinding& out);
errs::Result<void> DecodeRecoveryRecord(std::string_view plaintext, ServerRecovery& out);

// Sealing under the installation keyring with a label, and opening into a
// record; kErrInvalidProfile on every failure but the keyring's own.
errs::Result<std::string> SealRecoveryRecord(std::string_view master_key, std::string_view label,
                                             const DatabaseRecovery& record);
errs::Result<std::string> SealRecoveryRecord(std::string_view master_key, std::string_view label,
                                             const RecoveryBinding& record);
errs::Result<std::string> SealRecoveryRecord(std::string_view master_key, std::string_view label,
                                             const ServerRecovery& record);
errs::Result<void> OpenRecoveryRecord(std::string_view master_key, std::string_view label,
                                      std::string_view sealed, DatabaseRecovery& out);
errs::Result<void> OpenRecoveryRecord(std::string_view master_key, std::string_view label,
                                      std::string_view sealed, RecoveryBinding& out);
errs::Result<void> OpenRecoveryRecord(std::string_view master_key, std::string_view label,
                                      std::string_view sealed, ServerRecovery& out);

}  // namespace kalvento::bootstrap
