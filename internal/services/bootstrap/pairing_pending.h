#pragma once

// The pending pairing record (pairing.sealed): which server a workstation
// pairs with, which account-service instance it acts as, its name, and the
// device id and bearer it drew. Written once; every later pairing file is
// bound to it through the digest of the stored file.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "internal/kernel/networksetup/networksetup.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/services/bootstrap/profile.h"
#include "internal/services/bootstrap/recovery_records.h"

namespace kalvento::jsonx {
class Writer;
}

namespace kalvento::bootstrap {

inline constexpr std::string_view kPairingPendingFile = "pairing.sealed";
inline constexpr std::int64_t kPairingPendingFileCap = 262144;
inline constexpr std::size_t kPairingPendingPlaintextCap = 131072;
// Fixed for good; the role word "desktop" follows it.
inline constexpr std::string_view kPairingPendingLabel = "kalvento.bootstrap.pairing-pending.v2.";

// What the user supplies to begin a pairing.
struct PairingInput {
  std::string server_connection;
  std::string instance_id;
  std::string instance_secret;
  std::string account_origin;
  std::string device_name;

  std::string String() const { return "bootstrap.PairingInput(redacted)"; }
  friend std::ostream& operator<<(std::ostream& os, const PairingInput& i) {
    return os << i.String();
  }
};
// {"secrets":"redacted"}
void JsonWrite(jsonx::Writer& writer, const PairingInput& input);

struct PairingPending {
  std::int64_t version = 0;
  std::string device_id;
  std::string device_name;
  std::string server_connection;
  std::string account_origin;
  std::string instance_id;
  std::string instance_secret;
  std::string bearer;

  // The record's own rules; kErrInvalidProfile.
  errs::Result<void> Validate() const;
  // The rules of the account-service members.
  errs::Result<void> ValidateAuthority() const;
  // The server connection checked at `now`.
  errs::Result<ServerConnection> CurrentServer(clock::Instant now) const;

  static const jsonx::FieldTable& JsonFields();
  std::string String() const { return "bootstrap.PairingPending(redacted)"; }
  friend std::ostream& operator<<(std::ostream& os, const PairingPending& p) {
    return os << p.String();
  }
  friend bool operator==(const PairingPending&, const PairingPending&) = default;
};

errs::Result<PairingPending> NewPairingPending(const PairingInput& input, clock::Instant now,
                                               const networksetup::Entropy& entropy);
// Writes pairing.sealed once (awaiting-choice) and requires the stored
// record to be the same; a different record or a later phase is
// kErrKeyExists.
errs::Result<void> CreatePairingPending(std::string_view dir, std::string_view master_key,
                                        const PairingPending& pending);
errs::Result<PairingPending> LoadPairingPending(std::string_view dir, std::string_view master_key);
errs::Result<std::string> SealPairing(std::string_view master_key, const PairingPending& pending);
// The canonical plaintext's strict reading and the record's checks.
errs::Result<PairingPending> DecodePairingPending(std::string_view plaintext);
bool SamePending(const PairingPending& a, const PairingPending& b);
// SHA-256 of pairing.sealed as stored.
errs::Result<Digest32> PendingDigest(std::string_view dir);

// 43 characters of canonical unpadded base64url of 32 bytes.
bool PendingSecret(std::string_view text);
// 32 lower-case hex digits.
bool PendingHex(std::string_view text);

// The demo flag of the record's server connection (structural parse).
errs::Result<bool> PendingDemo(const PairingPending& pending);

}  // namespace kalvento::bootstrap
