#include "internal/services/bootstrap/recovery_records.h"

#include <algorithm>

#include "internal/kernel/keyvault/vault_path.h"
#include "internal/platform/format/format.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/platform/pgdsn/pgdsn.h"
#include "internal/services/bootstrap/errors.h"
#include "internal/services/bootstrap/sealed_record.h"

namespace kalvento::bootstrap {

const jsonx::FieldTable& JsonFields(const DatabaseTarget*) {
  static const jsonx::Fields<DatabaseTarget> fields{
      jsonx::Field<&DatabaseTarget::driver>("Driver"),
      jsonx::Field<&DatabaseTarget::dsn>("DSN"),
  };
  return fields;
}

const jsonx::FieldTable& JsonFields(const RecoveryEvidence*) {
  static const jsonx::Fields<RecoveryEvidence> fields{
      jsonx::Field<&RecoveryEvidence::operation_id>("OperationID"),
      jsonx::Field<&RecoveryEvidence::backup_id>("BackupID"),
      jsonx::Field<&RecoveryEvidence::safety_backup_id>("SafetyBackupID"),
      jsonx::Field<&RecoveryEvidence::backup_digest>("BackupDigest"),
      jsonx::Field<&RecoveryEvidence::safety_digest>("SafetyDigest"),
  };
  return fields;
}

const jsonx::FieldTable& JsonFields(const DatabaseRecovery*) {
  static const jsonx::Fields<DatabaseRecovery> fields{
      jsonx::Field<&DatabaseRecovery::version>("Version"),
      jsonx::Field<&DatabaseRecovery::role>("Role"),
      jsonx::Field<&DatabaseRecovery::installation>("Installation"),
      jsonx::Field<&DatabaseRecovery::activation>("Activation"),
      jsonx::Field<&DatabaseRecovery::generation>("Generation"),
      jsonx::Field<&DatabaseRecovery::phase>("Phase"),
      jsonx::Field<&DatabaseRecovery::initial_source>("InitialSource"),
      jsonx::Field<&DatabaseRecovery::source>("Source"),
      jsonx::Field<&DatabaseRecovery::target>("Target"),
      jsonx::Field<&DatabaseRecovery::previous_activation>("PreviousActivation"),
      jsonx::Field<&DatabaseRecovery::evidence>("Evidence"),
      jsonx::Field<&DatabaseRecovery::expected_target_digest>("ExpectedTargetDigest"),
      jsonx::Field<&DatabaseRecovery::target_digest>("TargetDigest"),
  };
  return fields;
}

const jsonx::FieldTable& JsonFields(const RecoveryBinding*) {
  static const jsonx::Fields<RecoveryBinding> fields{
      jsonx::Field<&RecoveryBinding::version>("Version"),
      jsonx::Field<&RecoveryBinding::installation>("Installation"),
      jsonx::Field<&RecoveryBinding::activation>("Activation"),
  };
  return fields;
}

const jsonx::FieldTable& JsonFields(const ServerRecovery*) {
  static const jsonx::Fields<ServerRecovery> fields{
      jsonx::Field<&ServerRecovery::version>("Version"),
      jsonx::Field<&ServerRecovery::installation>("Installation"),
      jsonx::Field<&ServerRecovery::activation>("Activation"),
      jsonx::Field<&ServerRecovery::generation>("Generation"),
      jsonx::Field<&ServerRecovery::phase>("Phase"),
      jsonx::Field<&ServerRecovery::source_dsn>("SourceDSN"),
      jsonx::Field<&ServerRecovery::target_dsn>("TargetDSN"),
      jsonx::Field<&ServerRecovery::evidence>("Evidence"),
      jsonx::Field<&ServerRecovery::target_digest>("TargetDigest"),
  };
  return fields;
}

namespace {

constexpr std::size_t kMaxEvidenceID = 128;

bool ValidEvidenceID(std::string_view id) {
  if (id.empty() || id.size() > kMaxEvidenceID || id == "." || id == "..") return false;
  return std::all_of(id.begin(), id.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
  });
}

template <class T>
errs::Result<std::string> RecoveryEncode(const T& record) {
  // The HTML escapes are part of the hashed form: "&" between query
  // parameters of a connection string is written as \u0026.
  auto json = jsonx::Encode(record, jsonx::WriteOptions{jsonx::StringMode::kEscapeHTML});
  if (!json) return errs::Fail(kErrInvalidProfile);
  if (json->size() > kRecoveryPlaintextCap) {
    ossl::Wipe(*json);
    return errs::Fail(kErrInvalidProfile);
  }
  return std::move(*json);
}

template <class T>
errs::Result<void> RecoveryDecode(std::string_view plaintext, T& out) {
  jsonx::DecodeOptions options = jsonx::DecodeOptions::Strict();
  options.match = jsonx::MemberMatch::kExact;
  options.max_bytes = kRecoveryPlaintextCap;
  T decoded;
  if (!jsonx::Decode(plaintext, decoded, options)) return errs::Fail(kErrInvalidProfile);
  out = std::move(decoded);
  return {};
}

template <class T>
errs::Result<std::string> RecoverySeal(std::string_view master_key, std::string_view label,
                                       const T& record) {
  KV_TRY(ProfileKeyring(master_key));
  KV_ASSIGN_OR_RETURN(std::string json, RecoveryEncode(record));
  auto sealed = bootstrap::SealRecord(master_key, label, json);
  ossl::Wipe(json);
  return sealed;
}

template <class T>
errs::Result<void> RecoveryOpen(std::string_view master_key, std::string_view label,
                                std::string_view sealed, T& out) {
  KV_TRY(ProfileKeyring(master_key));
  KV_ASSIGN_OR_RETURN(const ossl::SecretBytes plaintext,
                      bootstrap::OpenRecord(master_key, label, sealed));
  return RecoveryDecode(plaintext.view(), out);
}

}  // namespace

bool AllZero(const Digest32& digest) {
  return std::all_of(digest.begin(), digest.end(), [](std::uint8_t b) { return b == 0; });
}

Digest32 ToDigest(std::string_view bytes) {
  Digest32 out{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), out.size()), out.begin());
  return out;
}

std::string RecoveryFileName(std::uint64_t generation, std::string_view kind) {
  return format::Sprintf("%s%020d.%s.sealed", kRecoveryFilePrefix, generation, kind);
}

std::string_view RecoveryKindLabel(std::string_view kind) {
  if (kind == kKindIntent) return kRecoveryIntentLabel;
  if (kind == kKindState) return kRecoveryStateLabel;
  if (kind == kKindActivation) return kRecoveryActivationLabel;
  return {};
}

RecoveryBinding BindingOf(std::string_view dir, std::string_view stored_profile) {
  return RecoveryBinding{1, ToDigest(ossl::SHA256(keyvault::CleanPath(dir))),
                         ToDigest(ossl::SHA256(stored_profile))};
}

bool ValidDatabaseTarget(std::string_view role, std::string_view driver, std::string_view dsn) {
  return role == kRoleServer && driver == "postgres" && pgdsn::Parse(dsn).has_value();
}

bool ValidRecoveryEvidence(const RecoveryEvidence& evidence) {
  return ValidEvidenceID(evidence.operation_id) && ValidEvidenceID(evidence.backup_id) &&
         ValidEvidenceID(evidence.safety_backup_id) && !AllZero(evidence.backup_digest) &&
         !AllZero(evidence.safety_digest);
}

bool ValidRecovery(const DatabaseRecovery& r, const Profile& base, const RecoveryBinding& binding) {
  if (r.version != 1 || r.role != base.role) return false;
  if (r.installation != binding.installation || r.activation != binding.activation) return false;
  if (r.generation < 1 || r.generation > kMaxRecoveryGeneration) return false;
  if (!ValidRecoveryEvidence(r.evidence) || AllZero(r.expected_target_digest)) return false;
  for (const DatabaseTarget* t : {&r.initial_source, &r.source, &r.target}) {
    if (!ValidDatabaseTarget(r.role, t->driver, t->dsn)) return false;
  }
  if (r.source == r.target) return false;
  if (!base.postgres || r.initial_source.dsn != base.postgres->dsn) return false;
  if (r.generation == 1) {
    if (r.source != r.initial_source || !AllZero(r.previous_activation)) return false;
  } else if (AllZero(r.previous_activation)) {
    return false;
  }
  if (r.phase == kPhasePrepared) return AllZero(r.target_digest);
  if (r.phase == kPhaseImported || r.phase == kPhaseActivated) {
    return r.target_digest == r.expected_target_digest;
  }
  return false;
}

bool ValidServerRecovery(const ServerRecovery& r, const Profile& base,
                         const RecoveryBinding& binding) {
  if (r.version != 1 || r.generation != 1) return false;
  if (r.installation != binding.installation || r.activation != binding.activation) return false;
  if (!base.postgres || r.source_dsn != base.postgres->dsn) return false;
  if (r.target_dsn == r.source_dsn || !pgdsn::Parse(r.target_dsn)) return false;
  if (!ValidRecoveryEvidence(r.evidence)) return false;
  if (r.phase == kPhasePrepared) return AllZero(r.target_digest);
  if (r.phase == kPhaseImported) return !AllZero(r.target_digest);
  return false;
}

Digest32 DatabaseRecoveryDigest(const DatabaseRecovery& record) {
  auto json = jsonx::Encode(record, jsonx::WriteOptions{jsonx::StringMode::kEscapeHTML});
  // Every member has a JSON form, so encoding cannot fail.
  if (!json) return Digest32{};
  const Digest32 digest = ToDigest(ossl::SHA256(*json));
  ossl::Wipe(*json);
  return digest;
}

errs::Result<std::string> EncodeRecoveryRecord(const DatabaseRecovery& record) {
  return RecoveryEncode(record);
}
errs::Result<std::string> EncodeRecoveryRecord(const RecoveryBinding& record) {
  return RecoveryEncode(record);
}
errs::Result<std::string> EncodeRecoveryRecord(const ServerRecovery& record) {
  return RecoveryEncode(record);
}
errs::Result<void> DecodeRecoveryRecord(std::string_view plaintext, DatabaseRecovery& out) {
  return RecoveryDecode(plaintext, out);
}
errs::Result<void> DecodeRecoveryRecord(std::string_view plaintext, RecoveryBinding& out) {
  return RecoveryDecode(plaintext, out);
}
errs::Result<void> DecodeRecoveryRecord(std::string_view plaintext, ServerRecovery& out) {
  return RecoveryDecode(plaintext, out);
}

errs::Result<std::string> SealRecoveryRecord(std::string_view master_key, std::string_view label,
                                             const DatabaseRecovery& record) {
  return RecoverySeal(master_key, label, record);
}
errs::Result<std::string> SealRecoveryRecord(std::string_view master_key, std::string_view label,
                                             const RecoveryBinding& record) {
  return RecoverySeal(master_key, label, record);
}
errs::Result<std::string> SealRecoveryRecord(std::string_view master_key, std::string_view label,
                                             const ServerRecovery& record) {
  return RecoverySeal(master_key, label, record);
}
errs::Result<void> OpenRecoveryRecord(std::string_view master_key, std::string_view label,
                                      std::string_view sealed, DatabaseRecovery& out) {
  return RecoveryOpen(master_key, label, sealed, out);
}
errs::Result<void> OpenRecoveryRecord(std::string_view master_key, std::string_view label,
                                      std::string_view sealed, RecoveryBinding& out) {
  return RecoveryOpen(master_key, label, sealed, out);
}
errs::Result<void> OpenRecoveryRecord(std::string_view master_key, std::string_view label,
                                      std::string_view sealed, ServerRecovery& out) {
  return RecoveryOpen(master_key, label, sealed, out);
}

}  // namespace kalvento::bootstrap
