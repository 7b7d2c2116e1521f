#pragma once

// Approver accounts for installations without the account service: each
// carries only an argon2id hash of its password (the PHC text form the
// argon2 tool prints), never the password itself.

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/integrations/release/registry.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::jsonx {
class FieldTable;
}

namespace kalvento::integrations::release {

struct SimulatedAccount {
  std::string user_id{};
  std::string username{};
  std::string display_name{};
  std::string role{};
  std::string pharmacy_id{};
  // "$argon2id$v=19$m=...,t=...,p=...$<salt>$<hash>".
  std::string password_hash{};
  bool active = false;
};

class SimulatedRegistry final : public Registry {
 public:
  // A wrong password and an unknown user id both give
  // auth.invalid_credentials, after the same argon2id work.
  errs::Result<Identity> Reauthenticate(const ctx::Context& c, const Request& request) override;

 private:
  friend errs::Result<std::unique_ptr<SimulatedRegistry>> NewSimulatedRegistry(
      const std::vector<SimulatedAccount>& accounts);
  SimulatedRegistry() = default;
  std::map<std::string, SimulatedAccount, std::less<>> accounts_;
};

// Refuses, wrapping kErrUnusableConfiguration and naming the account's
// position: a missing user id, username, name, pharmacy or password hash, a
// hash that is not an argon2id PHC text, and two accounts sharing a user id.
errs::Result<std::unique_ptr<SimulatedRegistry>> NewSimulatedRegistry(
    const std::vector<SimulatedAccount>& accounts);

// The accounts file holds at most this much.
inline constexpr std::size_t kMaxAccountsFileBytes = 1 << 20;

// The accounts file: a JSON array of objects with the members "userId",
// "username", "displayName", "role", "pharmacyId", "passwordHash" and
// "active", decoded strictly (unknown members refused). A failure is the
// decoder's own error (jsonx::DecodeError), which says where in the text it
// was found. null is no account.
errs::Result<std::vector<SimulatedAccount>> ParseSimulatedAccounts(std::string_view text);

// The field table of the accounts file's entries.
const jsonx::FieldTable& JsonFields(const SimulatedAccount*);

}  // namespace kalvento::integrations::release
