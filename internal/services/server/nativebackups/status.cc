#include "internal/services/server/nativebackups/status.h"

#include <algorithm>
#include <array>

#include "internal/kernel/apperr/apperr.h"

namespace kalvento::nativebackups {

const jsonx::Fields<BackupStatus>& BackupStatus::JsonFields() {
  using T = BackupStatus;
  static const jsonx::Fields<T> f{
      jsonx::Field<&T::available>("available"),
      jsonx::Field<&T::scope>("scope"),
      jsonx::Field<&T::phase>("phase"),
      jsonx::Field<&T::stage>("stage", jsonx::kOmitEmpty),
      jsonx::Field<&T::backup_id>("backupId", jsonx::kOmitEmpty),
      jsonx::Field<&T::file_name>("fileName", jsonx::kOmitEmpty),
      jsonx::Field<&T::size_bytes>("sizeBytes", jsonx::kOmitEmpty),
      jsonx::Field<&T::created_at>("createdAt", jsonx::kOmitEmpty),
      jsonx::Field<&T::error_code>("errorCode", jsonx::kOmitEmpty),
      jsonx::Field<&T::saved_file_name>("savedFileName", jsonx::kOmitEmpty),
      jsonx::Field<&T::restart_required>("restartRequired"),
  };
  return f;
}

std::string_view BackupFaultCode(const errs::Error& err) {
  static constexpr std::array<apperr::Code, 9> kKnown = {
      "backup.restore_conflict",   "backup.invalid_file", "backup.wrong_key",
      "backup.target_unavailable", "backup.failed",       "backup.busy",
      "backup.restart_required",   "auth.required",       "authz.forbidden",
  };
  const std::optional<apperr::Error> fault = apperr::From(err);
  if (!fault) return "backup.failed";
  const auto* known = std::find(kKnown.begin(), kKnown.end(), fault->code());
  return known == kKnown.end() ? std::string_view("backup.failed") : known->String();
}

}  // namespace kalvento::nativebackups
