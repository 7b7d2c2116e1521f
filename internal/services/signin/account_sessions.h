#pragma once

// The account part of each sign-in, by session key, until the session's
// expiry: the port the account routes use, and its keeping in memory, whose
// answers come from what was kept (the account service is not asked again).
// The entries hold the account service's bearer credentials and live only
// as long as the process: a restart ends every session at its next look.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"
#include "internal/protocols/profileauth/credential.h"
#include "internal/protocols/syncauth/credential.h"
#include "internal/services/accounts/client.h"
#include "internal/services/signin/result.h"

namespace kalvento::signin {

// What the account sessions know of a session's account now.
struct AccountState {
  accounts::Profile profile;
  std::uint64_t session_version = 0;
  std::string hostname;
};

// The account part of each sign-in, by session key, until the session's
// expiry.
class AccountSessionService {
 public:
  virtual ~AccountSessionService() = default;
  virtual std::optional<accounts::Account> Account(std::string_view key) = 0;
  virtual bool ApplyDisplayName(std::string_view key, std::string_view display_name) = 0;
  // The state is shared and never changed: a change makes a new one.
  virtual errs::Result<std::shared_ptr<const AccountState>> Check(const ctx::Context& c,
                                                                  std::string_view key) = 0;
  virtual errs::Result<profileauth::Credential> ProfileCredential(const ctx::Context& c,
                                                                  std::string_view key) = 0;
  virtual errs::Result<syncauth::Credential> SyncCredential(const ctx::Context& c,
                                                            std::string_view key) = 0;
  // Takes up the sign-in's account part until expiry.
  virtual void Adopt(std::string_view key, const Result& result, clock::Instant expiry) = 0;
  virtual void Forget(std::string_view key) = 0;
  // From when entries are kept, in whole seconds (as tokens are issued): a
  // session issued before it was taken up by a process that has ended, and
  // has none here.
  virtual clock::Instant KeptSince() const = 0;
};

// The account sessions kept in memory.
class MemoryAccountSessions final : public AccountSessionService {
 public:
  // now: the clock that ages entries out; the system clock when empty.
  explicit MemoryAccountSessions(clock::NowFunc now = nullptr);

  std::optional<accounts::Account> Account(std::string_view key) override;
  bool ApplyDisplayName(std::string_view key, std::string_view display_name) override;
  // auth.session_invalidated when no live entry is held for the key.
  errs::Result<std::shared_ptr<const AccountState>> Check(const ctx::Context& c,
                                                          std::string_view key) override;
  errs::Result<profileauth::Credential> ProfileCredential(const ctx::Context& c,
                                                          std::string_view key) override;
  errs::Result<syncauth::Credential> SyncCredential(const ctx::Context& c,
                                                    std::string_view key) override;
  // Entries past their expiry are dropped first.
  void Adopt(std::string_view key, const Result& result, clock::Instant expiry) override;
  void Forget(std::string_view key) override;
  // The second after the table was made, as a token issued in the same
  // second as the table may come from the ended process: what a process
  // signed in before it is gone with that process.
  clock::Instant KeptSince() const override { return since_; }

  std::size_t Len() const;

 private:
  struct Entry {
    Result result;
    clock::Instant expiry;
    // What Check answers, made once for each change of the result: every
    // request of the session asks for it.
    std::shared_ptr<const AccountState> state;
  };
  static std::shared_ptr<const AccountState> StateOf(const Result& result);
  // The live entry of the key (under mu_); nullptr when there is none.
  Entry* Live(std::string_view key) KV_REQUIRES(mu_);

  clock::NowFunc now_;
  const clock::Instant since_;
  mutable sync::Mutex mu_;
  std::map<std::string, Entry, std::less<>> entries_ KV_GUARDED_BY(mu_);
};

}  // namespace kalvento::signin
