#pragma once

// The device registry: which workstations are paired with a pharmacy and
// which bearer token each presents. Per tenant it keeps, in the encrypted
// collection "network-pairing", one-time pairing challenges, devices and
// device tokens; secrets are kept only as hashes. It holds nothing in memory
// between calls, so its users build one wherever they need it, often over a
// store transaction with a clock fixed at the transaction's start.
//
// Also here: the client-version rule for the version text a workstation
// sends with every request.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/sync/sync.h"
#include "internal/store/store.h"

namespace kalvento::networkpairing {

// Malformed arguments; nothing was read.
inline const errs::Error kErrInvalidInput = errs::New("networkpairing: invalid input");
// Unknown, expired, spent, taken or revoked: the pairing is refused.
inline const errs::Error kErrPairingDenied = errs::New("networkpairing: pairing denied");
// Broken or contradicting records and store failures.
inline const errs::Error kErrStorageUnavailable = errs::New("networkpairing: storage unavailable");

inline constexpr std::string_view kCollection = "network-pairing";
// Shared with the workstation, which sends its version under this name.
inline constexpr std::string_view kClientVersionHeader = "X-Kalvento-Client-Version";
inline constexpr std::chrono::minutes kChallengeLifetime{10};
// The wrong codes a challenge survives; the fifth spends it.
inline constexpr std::int64_t kMaxCodeAttempts = 5;
inline constexpr std::size_t kMaxListLimit = 10000;
inline constexpr int kListPageSize = 100;
inline constexpr std::int64_t kSchema = 1;

// The current time; must not be the zero instant.
using Clock = std::function<clock::Instant()>;
// n bytes from a secure random source; fewer bytes is a failed read.
using Entropy = std::function<errs::Result<std::string>(std::size_t n)>;

// The zero instant in the stored records: the first second of the year 1.
inline constexpr std::string_view kZeroTimeText = "0001-01-01T00:00:00Z";

// An instant as RFC 3339 text in UTC, the zero instant as kZeroTimeText.
struct YearOneZero {
  static void Write(jsonx::Writer& w, const clock::Instant& t);
  static errs::Result<void> Read(jsonx::Decoder& d, clock::Instant& t);
  static bool Empty(const clock::Instant&) { return false; }
};

// A paired workstation.
struct Device {
  // The challenge that enrolled it last: 32 lower-case hex digits.
  std::string enrollment_generation{};
  std::string id{};
  std::string instance_id{};
  std::string name{};
  clock::Instant paired_at{};
  std::optional<clock::Instant> revoked_at{};  // absent while active

  static const jsonx::FieldTable& JsonFields();
  friend bool operator==(const Device&, const Device&) = default;
};

// A one-time pairing challenge as issued; the code exists in clear only
// here.
struct Challenge {
  std::string id{};
  std::string code{};
  clock::Instant expires_at{};

  static const jsonx::FieldTable& JsonFields();
  friend bool operator==(const Challenge&, const Challenge&) = default;
};

// The 64 lower-case hex digits of the hash the registry keeps of a device
// token or a challenge code; nothing for a text that is not the canonical
// unpadded base64url form of exactly 32 bytes.
std::optional<std::string> TokenHash(std::string_view token);
std::optional<std::string> CodeHash(std::string_view code);
// Exactly 2 * bytes lower-case hex digits.
bool PairingHex(std::string_view text, std::size_t bytes);
// Two secret hashes compared only when both have 64 characters, then in
// constant time.
bool SameSecretHash(std::string_view a, std::string_view b);

// The text when it is a valid client version (1 to 64 bytes of ASCII
// letters, digits, "+", "-" and ".", beginning with a letter or digit),
// else the empty text.
std::string NormalizeClientVersion(std::string_view text);
// A child context carrying the normalised version of the header text.
ctx::Context WithClientVersion(const ctx::Context& c, std::string_view header);
// The version WithClientVersion stored, or the empty text.
std::string ClientVersion(const ctx::Context& c);

// Every failure is one of the three errors above, tested by identity;
// after the argument checks the pairing-denied and storage-unavailable
// errors keep a cancellation or deadline of their cause.
class Registry {
 public:
  // The invalid-input error when the store, clock or entropy is missing.
  // The store must outlive the registry.
  static errs::Result<std::unique_ptr<Registry>> New(store::Store* st, Clock clock,
                                                     Entropy entropy);
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  errs::Result<Challenge> Issue(const ctx::Context& c, const tenant::ID& tenant);
  // A challenge that may re-enrol the revoked device; an active or unknown
  // device is refused.
  errs::Result<Challenge> IssueReplacement(const ctx::Context& c, const tenant::ID& tenant,
                                           std::string_view device_id);
  // Enrols the device under the token. A wrong code (a malformed one
  // included) is counted in the store and refused; repeating a successful
  // redemption with the same arguments returns the same device.
  errs::Result<Device> Redeem(const ctx::Context& c, const tenant::ID& tenant,
                              std::string_view challenge_id, std::string_view code,
                              const Device& device, std::string_view token);
  // The active device that owns the token.
  errs::Result<Device> Authenticate(const ctx::Context& c, const tenant::ID& tenant,
                                    std::string_view token);
  // Revoking a revoked device changes nothing.
  errs::Result<void> Revoke(const ctx::Context& c, const tenant::ID& tenant,
                            std::string_view device_id);
  // Every device of the tenant, revoked ones included, sorted by id.
  errs::Result<std::vector<Device>> List(const ctx::Context& c, const tenant::ID& tenant);
  // The same, failing instead of returning more than limit (1..10000).
  errs::Result<std::vector<Device>> ListLimit(const ctx::Context& c, const tenant::ID& tenant,
                                              std::size_t limit);
  // The stored device, revoked or not.
  errs::Result<Device> Lookup(const ctx::Context& c, const tenant::ID& tenant,
                              std::string_view device_id);

 private:
  Registry(store::Store* st, Clock clock, Entropy entropy)
      : st_(st), clock_(std::move(clock)), entropy_(std::move(entropy)) {}

  errs::Result<clock::Instant> Now() const;
  errs::Result<Challenge> IssueFor(const ctx::Context& c, const tenant::ID& tenant,
                                   const std::string* device_id);
  errs::Result<std::vector<Device>> ListUpTo(const ctx::Context& c, const tenant::ID& tenant,
                                             std::optional<std::size_t> limit);

  store::Store* st_;
  Clock clock_;
  sync::Mutex entropy_mu_;
  Entropy entropy_ KV_GUARDED_BY(entropy_mu_);
};

}  // namespace kalvento::networkpairing
