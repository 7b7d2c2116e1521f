/*
 * Counts the staff accounts by loading the settings document, decoding its users member as raw
 * text and handing that to CountMembers. A document that is not found counts as zero; other load,
 * decode and parse errors reach the caller, so zero never stands for a failure.
 */
#include "internal/repository/settings/account_count.h"

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/jsonx/jsonx.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/jsonx/value.h"

namespace kalvento::repository::settings {
namespace {

// The one member of the settings document the account count reads.
struct UsersMember {
  jsonx::Raw users;
  static const jsonx::Fields<UsersMember>& JsonFields() {
    static const jsonx::Fields<UsersMember> fields{jsonx::Field<&UsersMember::users>("users")};
    return fields;
  }
};

}  // namespace

errs::Result<std::int64_t> CountMembers(std::string_view raw) {
  // Empty text is not valid JSON, so it has to be answered before Parse.
  if (raw.empty()) return 0;
  KV_ASSIGN_OR_RETURN(const jsonx::Value value, jsonx::Parse(raw));
  if (value.is_null()) return 0;
  if (value.is_object()) return static_cast<std::int64_t>(value.object().size());
  if (value.is_array()) return static_cast<std::int64_t>(value.array().size());
  // A string or number still counts, so a non-null value of an unexpected kind is not taken for no
  // data.
  return 1;
}

errs::Result<std::int64_t> CountAccounts(const ctx::Context& c, Repository& settings,
                                         const tenant::ID& tenant) {
  auto document = settings.Load(c, tenant);
  if (!document) {
    if (apperr::HasCode(document.error(), "resource.not_found")) return 0;
    return errs::Fail(document.error());
  }
  UsersMember member;
  KV_TRY(jsonx::Decode(document->JSON(), member));
  return CountMembers(member.users.text);
}

}  // namespace kalvento::repository::settings
