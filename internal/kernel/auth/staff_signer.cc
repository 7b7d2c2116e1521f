#include "internal/kernel/auth/staff_signer.h"

#include "internal/kernel/auth/errors.h"
#include "internal/kernel/auth/labels.h"
#include "internal/kernel/auth/signer.h"
#include "internal/kernel/auth/token_text.h"
#include "internal/platform/ossl/hmac.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::auth {
namespace {

constexpr std::uint8_t kStationPayloadVersion = 1;
constexpr std::size_t kStationPayloadHead = 19;  // everything but account and pharmacy
constexpr std::size_t kMaxAccountIDSize = 64;

}  // namespace

StaffSignerOption WithStaffClock(clock::NowFunc now) {
  return [now = std::move(now)](StaffSigner& s) -> errs::Result<void> {
    if (!now) return errs::Fail(errs::Errorf("%w: no clock", kErrUnusableSigner));
    s.now_ = now;
    return {};
  };
}

errs::Result<StaffSigner> NewStaffSigner(std::string_view key,
                                         const std::vector<StaffSignerOption>& options) {
  if (key.size() < kMinKeySize) {
    return errs::Fail(errs::Errorf("%w: signing key is %d bytes, at least %d required",
                                   kErrUnusableSigner, key.size(), kMinKeySize));
  }
  StaffSigner s;
  s.key_ = std::make_shared<const ossl::SecretBytes>(key);
  s.mac_ = std::make_shared<const ossl::HMACKey>(key);
  s.now_ = clock::Now;
  for (const StaffSignerOption& option : options) KV_TRY(option(s));
  return s;
}

errs::Result<void> Validate(const StaffIdentity& id) {
  if (id.account_id.empty()) return errs::Fail(errs::Errorf("%w: no account", kErrUnusableSigner));
  if (id.account_id.size() > kMaxAccountIDSize) {
    return errs::Fail(errs::Errorf("%w: account id is %d bytes, at most %d", kErrUnusableSigner,
                                   id.account_id.size(), kMaxAccountIDSize));
  }
  if (auto valid = id.tenant.Validate(); !valid) {
    return errs::Fail(errs::Errorf("%w: %w", kErrUnusableSigner, valid.error()));
  }
  if (id.tenant.IsPlatform()) {
    return errs::Fail(errs::Errorf("%w: a station belongs to a pharmacy, not to the platform",
                                   kErrUnusableSigner));
  }
  return {};
}

errs::Result<std::string> StaffSigner::Issue(const StaffIdentity& identity) const {
  return IssueFor(identity, ttl_);
}

errs::Result<std::string> StaffSigner::IssueFor(const StaffIdentity& identity,
                                                std::chrono::nanoseconds lifetime) const {
  KV_TRY(Validate(identity));
  if (lifetime < kMinStationLifetime || lifetime > kMaxStationLifetime) {
    return errs::Fail(errs::Errorf("%w: station lifetime %v is outside [%v, %v]",
                                   kErrUnusableSigner, lifetime, kMinStationLifetime,
                                   kMaxStationLifetime));
  }
  const clock::Instant issued = std::chrono::floor<std::chrono::seconds>(now_());
  const std::string& account = identity.account_id;
  const std::string& pharmacy = identity.tenant.String();
  if (account.size() > kMaxAccountIDSize) {
    return errs::Fail(
        errs::Errorf("%w: account id is %d bytes", kErrUnusableSigner, account.size()));
  }
  if (pharmacy.empty() || pharmacy.size() > kMaxAccountIDSize) {
    return errs::Fail(
        errs::Errorf("%w: pharmacy is %d bytes", kErrUnusableSigner, pharmacy.size()));
  }
  std::string payload;
  payload.reserve(kStationPayloadHead + account.size() + pharmacy.size());
  payload.push_back(static_cast<char>(kStationPayloadVersion));
  internal::AppendUint64(payload, static_cast<std::uint64_t>(internal::UnixSeconds(issued)));
  internal::AppendUint64(payload,
                         static_cast<std::uint64_t>(internal::UnixSeconds(issued + lifetime)));
  payload.push_back(static_cast<char>(account.size()));
  payload += account;
  payload.push_back(static_cast<char>(pharmacy.size()));
  payload += pharmacy;
  return internal::SignToken(kStationPrefix, *mac_, labels::kStation, payload);
}

errs::Result<StaffSession> StaffSigner::Verify(std::string_view token) const {
  using internal::Unreadable;
  KV_ASSIGN_OR_RETURN(std::string payload,
                      internal::OpenToken(token, kStationPrefix, "wrong station token prefix",
                                          *mac_, labels::kStation));
  const std::string_view p = payload;
  if (p.size() < kStationPayloadHead) return errs::Fail(Unreadable("payload too short"));
  if (static_cast<std::uint8_t>(p[0]) != kStationPayloadVersion) {
    return errs::Fail(Unreadable("unknown payload version"));
  }
  const auto issued = static_cast<std::int64_t>(internal::ReadUint64(p.substr(1)));
  const auto expires = static_cast<std::int64_t>(internal::ReadUint64(p.substr(9)));
  const std::size_t n = static_cast<std::uint8_t>(p[17]);
  const std::string_view after = p.substr(18);
  if (after.size() < n + 1) return errs::Fail(Unreadable("truncated account id"));
  const std::string_view account = after.substr(0, n);
  const std::size_t m = static_cast<std::uint8_t>(after[n]);
  const std::string_view pharmacy = after.substr(n + 1);
  if (pharmacy.size() != m) return errs::Fail(Unreadable("truncated or trailing pharmacy"));
  // The rule of issuing: the identifier grammar, so a demonstration
  // pharmacy's stations work; the platform identifier fails it.
  if (!tenant::CheckGrammar(pharmacy)) return errs::Fail(Unreadable("pharmacy does not parse"));
  if (account.empty()) return errs::Fail(Unreadable("empty account id"));
  constexpr std::int64_t kMaxSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(kMaxStationLifetime).count();
  KV_ASSIGN_OR_RETURN(const internal::TokenTimes times,
                      internal::CheckTimes(issued, expires, kMaxSeconds,
                                           "station lifetime exceeds the absolute maximum",
                                           internal::UnixSeconds(now_())));
  return StaffSession{std::string(account), *tenant::ParseScope(pharmacy), times.issued,
                      times.expires};
}

bool StaffSession::BindsTenant(const tenant::ID& t) const {
  return !t.IsZero() && !t.IsPlatform() && t == tenant;
}

}  // namespace kalvento::auth
