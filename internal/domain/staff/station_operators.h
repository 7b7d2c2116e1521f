#pragma once

// Who works at a station: the member of staff a station token names, and
// the name a station's step (a weighing, a release) is filed under.

#include <memory>
#include <string>
#include <string_view>

#include "internal/domain/staff/service.h"
#include "internal/kernel/auth/staff_signer.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::settings {
class AccountDirectoryCache;
}

namespace kalvento::domain::staff {

// The operator a station token names.
class StationOperators {
 public:
  virtual ~StationOperators() = default;
  // The operator's name. Refusals of the token are
  // authz.station_token_invalid; read failures pass unchanged.
  virtual errs::Result<std::string> Name(const ctx::Context& c, const tenant::ID& tenant,
                                         std::string_view token) const = 0;
};

// The operators over the station token signer, the staff records and the
// roster that names the accounts: the token must verify, be valid for the
// pharmacy, and its member of staff be on record with a station PIN. The
// name is the roster's display name, else the account identifier (always
// the identifier without a roster).
class TokenOperators final : public StationOperators {
 public:
  TokenOperators(std::shared_ptr<const auth::StaffSigner> tokens, std::shared_ptr<Records> records,
                 std::shared_ptr<settings::AccountDirectoryCache> roster);
  errs::Result<std::string> Name(const ctx::Context& c, const tenant::ID& tenant,
                                 std::string_view token) const override;

 private:
  std::shared_ptr<const auth::StaffSigner> tokens_;
  std::shared_ptr<Records> records_;
  std::shared_ptr<settings::AccountDirectoryCache> roster_;
};

// The name of a station's operator: the roster's display name, else the
// account identifier.
errs::Result<std::string> StationOperatorName(const ctx::Context& c, const tenant::ID& tenant,
                                              const std::string& account_id,
                                              settings::AccountDirectoryCache* roster);

// The name a station's step is filed under: without a token the name typed
// at the station; with one its operator's (authz.station_token_invalid
// without operators, or wrapping a failure that is no fault).
errs::Result<std::string> OperatorNameOf(const ctx::Context& c, const StationOperators* operators,
                                         const tenant::ID& tenant, std::string_view typed,
                                         std::string_view token);

}  // namespace kalvento::domain::staff
