#pragma once

// The pairing candidate pool: every workstation that asked to be paired
// with this server, kept in one encrypted platform record with the
// installation's bound flag, account origin and the latest server time any
// pairing operation saw. Also the rules every pairing record is written
// under (canonical JSON and the text, identifier, origin, hex and secret
// forms) and the mapping of failures that leave a pairing operation.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/kernel/networksetup/networksetup.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/services/network/networkpairing/registry.h"
#include "internal/store/store.h"

namespace kalvento::networkpairing {

// The record "server-pairing-candidates" in "settings" of the platform
// scope.
inline constexpr std::string_view kPoolCollection = "settings";
inline constexpr std::string_view kPoolID = "server-pairing-candidates";
inline constexpr std::int64_t kPoolSchema = 2;
inline constexpr std::size_t kMaxCandidates = 16;
inline constexpr std::chrono::seconds kCandidateLifetime{600};
inline constexpr std::size_t kMaxPairingRecord = 65536;
inline constexpr std::size_t kMaxPharmacyName = 512;
inline constexpr std::size_t kMaxOrigin = 2048;

// internal.unavailable, without parameters or cause.
errs::Error Unavailable();

// The secrets a candidate keeps a hash of.
enum class HashRole { kPoll, kBearer, kInstance };

// 64 lower-case hex digits of SHA-256 over the role's label and the bytes.
std::string PairingHash(HashRole role, std::string_view secret);

// The record rules.
bool PairingOrigin(std::string_view text);
bool PairingIdentifier(std::string_view text);
bool PairingSecret(std::string_view text);
bool PairingText(std::string_view text, std::size_t limit);
bool StoredPairingTenant(std::string_view text);

// Decodes a record stored under the canonical rule: 1 to 65536 bytes of
// UTF-8 holding one JSON value, decoded strictly, that encodes back to
// exactly the same bytes; internal.unavailable otherwise.
errs::Result<void> DecodePairingImpl(
    std::string_view text, const std::function<errs::Result<void>(std::string_view)>& decode,
    const std::function<errs::Result<std::string>()>& encode);
template <class T>
errs::Result<T> DecodePairing(std::string_view text) {
  T record{};
  KV_TRY(DecodePairingImpl(
      text,
      [&](std::string_view t) {
        jsonx::DecodeOptions options = jsonx::DecodeOptions::Strict();
        options.match = jsonx::MemberMatch::kExact;
        return jsonx::Decode(t, record, options);
      },
      [&] { return jsonx::Encode(record, {.strings = jsonx::StringMode::kEscapeHTML}); }));
  return record;
}

// A candidate as the pool keeps it: its secrets only as hashes.
struct StoredCandidate {
  std::string id{};
  Device device{};
  std::string tenant{};
  std::string pharmacy_name{};
  std::string user_id{};
  std::string poll_hash{};
  std::string bearer_hash{};
  std::string secret_hash{};
  clock::Instant created_at{};
  clock::Instant expires_at{};
  std::optional<Challenge> challenge{};  // set once approved
  bool consumed = false;

  // The id is live at now and now lies in [created_at, expires_at).
  bool Live(clock::Instant now) const;
  // The request names this candidate, its device and its three secrets.
  bool Matches(const networksetup::EnrollmentRequest& request) const;

  static const jsonx::FieldTable& JsonFields();
  friend bool operator==(const StoredCandidate&, const StoredCandidate&) = default;
};

struct PairingPool {
  std::int64_t schema = kPoolSchema;
  bool bound = false;
  std::string origin{};
  clock::Instant high_water{};
  std::optional<std::vector<StoredCandidate>> candidates{};  // null until the first
  // The store version read; 0 when the record did not exist. Not stored.
  std::int64_t version = 0;

  // Drops the candidates whose expiry is not after now.
  void Prune(clock::Instant now);
  // Advances the high-water mark to now; whether it moved. internal.unavailable,
  // changing nothing, for the zero time, a year after 9999 or a time before
  // the mark.
  errs::Result<bool> Observe(clock::Instant now);

  static const jsonx::FieldTable& JsonFields();
};

// The pool read inside the caller's transaction: a missing record is the
// empty pool; another store failure is passed on; a record breaking the
// canonical rule or an invariant is internal.unavailable.
errs::Result<PairingPool> ReadPairingPool(const ctx::Context& c, store::Store& st);
// Writes the pool at the version it was read with; internal.unavailable
// when it encodes to more than 65536 bytes, the store's refusal otherwise.
errs::Result<void> SavePairingPool(const ctx::Context& c, store::Store& st,
                                   const PairingPool& pool);

// The fault a failure leaving a pairing or binding operation becomes:
// database.restart_required for the store's runtime refusal; else
// internal.unavailable keeping a cancellation or deadline met on the chain
// of single causes; else the registered fault's code and parameters
// without its cause; else internal.unavailable.
errs::Error SafePairingError(const errs::Error& err);

}  // namespace kalvento::networkpairing
