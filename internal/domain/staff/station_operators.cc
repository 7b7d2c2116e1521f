#include "internal/domain/staff/station_operators.h"

#include <utility>

#include "internal/domain/settings/roster.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::domain::staff {

TokenOperators::TokenOperators(std::shared_ptr<const auth::StaffSigner> tokens,
                               std::shared_ptr<Records> records,
                               std::shared_ptr<settings::AccountDirectoryCache> roster)
    : tokens_(std::move(tokens)), records_(std::move(records)), roster_(std::move(roster)) {}

errs::Result<std::string> TokenOperators::Name(const ctx::Context& c, const tenant::ID& tenant,
                                               std::string_view token) const {
  auto invalid = [](errs::Error cause) {
    return errs::Fail(apperr::New("authz.station_token_invalid").Wrap(std::move(cause)));
  };
  if (!tokens_ || !records_) return invalid(errs::New("staff: no station tokens are issued"));
  errs::Result<auth::StaffSession> session = tokens_->Verify(token);
  if (!session) return invalid(session.error());
  if (!session->BindsTenant(tenant)) {
    return invalid(errs::New("staff: the station token names another pharmacy"));
  }
  errs::Result<Entry> entry = records_->Entry(c, tenant, session->account_id);
  if (!entry) {
    if (apperr::HasCode(entry.error(), "resource.not_found")) return invalid(entry.error());
    return errs::Fail(entry.error());
  }
  if (!entry->HasPIN()) return invalid(errs::New("staff: the member of staff has no station PIN"));
  return StationOperatorName(c, tenant, session->account_id, roster_.get());
}

errs::Result<std::string> StationOperatorName(const ctx::Context& c, const tenant::ID& tenant,
                                              const std::string& account_id,
                                              settings::AccountDirectoryCache* roster) {
  if (roster != nullptr) {
    KV_ASSIGN_OR_RETURN(const auto listed, roster->Roster(c, tenant));
    for (const auto& e : listed) {
      if (e.id == account_id && !textfold::TrimSpace(e.name).empty()) return e.name;
    }
  }
  return account_id;
}

errs::Result<std::string> OperatorNameOf(const ctx::Context& c, const StationOperators* operators,
                                         const tenant::ID& tenant, std::string_view typed,
                                         std::string_view token) {
  if (token.empty()) return std::string(typed);
  if (operators == nullptr) return errs::Fail(apperr::New("authz.station_token_invalid"));
  errs::Result<std::string> name = operators->Name(c, tenant, token);
  if (!name) {
    if (apperr::From(name.error())) return errs::Fail(name.error());
    return errs::Fail(apperr::New("authz.station_token_invalid").Wrap(name.error()));
  }
  return name;
}

}  // namespace kalvento::domain::staff
