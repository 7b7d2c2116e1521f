#pragma once

// Station tokens ("kvt1."): short-lived tokens naming the member of staff who
// identified with a PIN at a station, and the pharmacy. Independent of
// session tokens: no role, no version, a key of their own.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::ossl {
class HMACKey;
class SecretBytes;
}  // namespace kalvento::ossl

namespace kalvento::auth {

inline constexpr std::string_view kStationPrefix = "kvt1.";
inline constexpr std::chrono::hours kDefaultStationLifetime{4};
inline constexpr std::chrono::hours kMinStationLifetime{1};
inline constexpr std::chrono::hours kMaxStationLifetime{24};

struct StaffIdentity {
  std::string account_id;  // 1 to 64 bytes
  tenant::ID tenant;       // a pharmacy, never the platform scope
};

// The first broken rule, on kErrUnusableSigner.
errs::Result<void> Validate(const StaffIdentity& identity);

// A verified station token.
struct StaffSession {
  std::string account_id;
  tenant::ID tenant;
  clock::Instant issued_at;  // UTC, whole seconds
  clock::Instant expires_at;

  // True only for the session's own pharmacy, never for the empty or the
  // platform identifier.
  bool BindsTenant(const tenant::ID& t) const;
};

class StaffSigner;
using StaffSignerOption = std::function<errs::Result<void>(StaffSigner&)>;
// The clock; nullptr is refused.
StaffSignerOption WithStaffClock(clock::NowFunc now);

errs::Result<StaffSigner> NewStaffSigner(std::string_view key,
                                         const std::vector<StaffSignerOption>& options = {});

// Immutable; safe for any number of threads.
class StaffSigner {
 public:
  std::chrono::nanoseconds TTL() const { return ttl_; }

  // IssueFor with TTL().
  errs::Result<std::string> Issue(const StaffIdentity& identity) const;
  // The lifetime must lie within [1h, 24h].
  errs::Result<std::string> IssueFor(const StaffIdentity& identity,
                                     std::chrono::nanoseconds lifetime) const;
  // Refusals are auth.required (cause kErrUnreadableToken with the reason)
  // and auth.session_expired faults.
  errs::Result<StaffSession> Verify(std::string_view token) const;

 private:
  friend errs::Result<StaffSigner> NewStaffSigner(std::string_view key,
                                                  const std::vector<StaffSignerOption>& options);
  friend StaffSignerOption WithStaffClock(clock::NowFunc now);
  StaffSigner() = default;

  std::shared_ptr<const ossl::SecretBytes> key_;
  // The same key prepared for its MACs.
  std::shared_ptr<const ossl::HMACKey> mac_;
  std::chrono::nanoseconds ttl_ = kDefaultStationLifetime;
  clock::NowFunc now_;
};

}  // namespace kalvento::auth
