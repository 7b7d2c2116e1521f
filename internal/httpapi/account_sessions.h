#pragma once

// The account sessions kept in memory: the account part of each sign-in, by
// session key, until the session's expiry. Answers come from what was kept;
// the account service is not asked again.

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/httpapi/deps.h"
#include "internal/platform/clock/clock.h"

namespace kalvento::httpapi {

class MemoryAccountSessions final : public AccountSessionService {
 public:
  // now: the clock that ages entries out; the system clock when empty.
  explicit MemoryAccountSessions(clock::NowFunc now = nullptr);

  std::optional<accounts::Account> Account(std::string_view key) override;
  bool ApplyDisplayName(std::string_view key, std::string_view display_name) override;
  // auth.session_invalidated when no live entry is held for the key.
  errs::Result<AccountState> Check(const ctx::Context& c, std::string_view key) override;
  errs::Result<profileauth::Credential> ProfileCredential(const ctx::Context& c,
                                                          std::string_view key) override;
  errs::Result<syncauth::Credential> SyncCredential(const ctx::Context& c,
                                                    std::string_view key) override;
  // Entries past their expiry are dropped first.
  void Adopt(std::string_view key, const signin::Result& result, clock::Instant expiry) override;
  void Forget(std::string_view key) override;

  std::size_t Len() const;

 private:
  struct Entry {
    signin::Result result;
    clock::Instant expiry;
  };
  // The live entry of the key (under mu_); nullptr when there is none.
  Entry* Live(std::string_view key);

  clock::NowFunc now_;
  mutable std::mutex mu_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace kalvento::httpapi
