/*
 * Holds the account part of each sign-in in a map under one mutex, and answers from it without any
 * call to the account service. Adopt fills the map, the reading methods go through Live, which
 * drops an entry found expired, and Forget removes one early. The result and the state made from
 * it change together under the lock.
 */
#include "internal/services/signin/account_sessions.h"

#include <utility>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::signin {
namespace {

errs::Error NoEntry() { return apperr::New("auth.session_invalidated"); }

}  // namespace

// now_ is declared before since_ and so is ready when since_ is computed. Rounding goes up: a
// table made at 10.2 s is kept since 11 s.
MemoryAccountSessions::MemoryAccountSessions(clock::NowFunc now)
    : now_(now ? std::move(now) : clock::NowFunc(clock::Now)),
      since_(std::chrono::ceil<std::chrono::seconds>(now_())) {}

// The pointer leads into the map, so it may be used only while the caller still holds mu_.
MemoryAccountSessions::Entry* MemoryAccountSessions::Live(std::string_view key) {
  const auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  // The expiry instant itself is already too late: with expiry 100, a look at 99 finds the entry
  // and one at 100 removes it.
  if (now_() >= it->second.expiry) {
    entries_.erase(it);
    return nullptr;
  }
  return &it->second;
}

std::optional<accounts::Account> MemoryAccountSessions::Account(std::string_view key) {
  sync::MutexLock lock(mu_);
  const Entry* entry = Live(key);
  if (entry == nullptr) return std::nullopt;
  return entry->result.account;
}

bool MemoryAccountSessions::ApplyDisplayName(std::string_view key, std::string_view display_name) {
  sync::MutexLock lock(mu_);
  Entry* entry = Live(key);
  if (entry == nullptr) return false;
  entry->result.profile.user.display_name = std::string(display_name);
  // StateOf copies the profile, so it has to run after the name is set. Callers still holding the
  // former state keep the old name.
  entry->state = StateOf(entry->result);
  return true;
}

std::shared_ptr<const AccountState> MemoryAccountSessions::StateOf(const Result& result) {
  return std::make_shared<const AccountState>(
      AccountState{result.profile, result.session_version, result.hostname});
}

errs::Result<std::shared_ptr<const AccountState>> MemoryAccountSessions::Check(
    const ctx::Context& /*c*/, std::string_view key) {
  sync::MutexLock lock(mu_);
  const Entry* entry = Live(key);
  if (entry == nullptr) return errs::Fail(NoEntry());
  return entry->state;
}

errs::Result<profileauth::Credential> MemoryAccountSessions::ProfileCredential(
    const ctx::Context& /*c*/, std::string_view key) {
  sync::MutexLock lock(mu_);
  const Entry* entry = Live(key);
  if (entry == nullptr) return errs::Fail(NoEntry());
  return entry->result.profile_credential;
}

errs::Result<syncauth::Credential> MemoryAccountSessions::SyncCredential(const ctx::Context& /*c*/,
                                                                         std::string_view key) {
  sync::MutexLock lock(mu_);
  const Entry* entry = Live(key);
  if (entry == nullptr) return errs::Fail(NoEntry());
  return entry->result.sync_credential;
}

void MemoryAccountSessions::Adopt(std::string_view key, const Result& result,
                                  clock::Instant expiry) {
  sync::MutexLock lock(mu_);
  const clock::Instant now = now_();
  std::erase_if(entries_, [&](const auto& kv) { return now >= kv.second.expiry; });
  // A second sign-in under the same key replaces result, expiry and state as a whole.
  entries_.insert_or_assign(std::string(key), Entry{result, expiry, StateOf(result)});
}

void MemoryAccountSessions::Forget(std::string_view key) {
  sync::MutexLock lock(mu_);
  const auto it = entries_.find(key);
  if (it != entries_.end()) entries_.erase(it);
}

// Expired entries that no look or Adopt has dropped yet are counted too.
std::size_t MemoryAccountSessions::Len() const {
  sync::MutexLock lock(mu_);
  return entries_.size();
}

}  // namespace kalvento::signin
