#pragma once

// The pharmacist's health-professional card: the QES application driven
// with ISO 7816-4 commands over a Transport. Reading (status, certificate,
// PIN tries) is open; PIN entry and signing need an armed LiveSession.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "devices/devices.h"
#include "devices/smartcard/certificate.h"
#include "devices/smartcard/pin.h"
#include "devices/smartcard/transport.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::devices::smartcard {

// Whether PIN attempts may be made at all. Dry run is the default.
enum class Arming : int { kDryRun = 0, kLivePINEntry = 1 };

// "dry-run", "live-pin-entry".
std::string String(Arming arming);
inline bool Live(Arming arming) { return arming == Arming::kLivePINEntry; }

// The name to value look-up of the environment (nullopt: not set).
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Live PIN entry only when SIGNATURE_AGENT_DRY_RUN is set and reads exactly
// "0" after trimming white space; dry run otherwise.
Arming ArmingFromEnv(const EnvLookup& lookup);

// The only text that records a hardware reader as verified against a
// gematik simulator.
inline constexpr std::string_view kHardwareVerification = "ajpxqyxy-jorslvx-ttqohnt-qgbknfpns";

inline constexpr std::string_view kModel = "eHBA G2 (STARCOS 3.4)";

struct Config {
  std::string id;
  // The display name.
  std::string name;
  // Status and reading operations; 5 s when not positive.
  std::chrono::nanoseconds timeout{0};
  // PIN entry and signing; 120 s when not positive.
  std::chrono::nanoseconds sign_timeout{0};
  Arming arming = Arming::kDryRun;
  std::string hardware_verification;
  // Allows a VERIFY when a single try is left.
  bool allow_final_attempt = false;
};

struct Signature {
  std::string value;
  // "RSA-SHA256" for key reference 0x84, "ECDSA-SHA256" otherwise.
  std::string algorithm;
  devices::Mode mode = devices::Mode::kUnknown;
  Certificate certificate;

  bool RequiresDisclosure() const { return mode != devices::Mode::kHardware; }
};

namespace internal {
struct CardState;
}

class LiveSession;

class Card {
 public:
  // A card over the transport (owned; Close closes it). A missing transport
  // wraps devices::kErrInvalidDescriptor.
  static errs::Result<Card> New(std::unique_ptr<Transport> transport, Config config);

  devices::Descriptor Descriptor() const;
  const Config& config() const;

  // Connects and selects the QES application.
  errs::Result<void> Probe(const ctx::Context& c) const;
  // Reads the signing certificate anew (never cached).
  errs::Result<Certificate> ReadCertificate(const ctx::Context& c) const;
  // The PIN tries the card has left.
  errs::Result<int> RemainingPINTries(const ctx::Context& c) const;
  // Opens a session for PIN entry and signing: refused in dry run, and on a
  // hardware reader without the verification record.
  errs::Result<LiveSession> Arm() const;
  // Forgets the connection and closes the transport.
  errs::Result<void> Close();

 private:
  explicit Card(std::shared_ptr<internal::CardState> state) : state_(std::move(state)) {}
  std::shared_ptr<internal::CardState> state_;
};

// PIN entry and signing on an armed card. Only Arm makes a usable session; a
// default one is refused as never armed.
class LiveSession {
 public:
  LiveSession() = default;

  // Verifies the QES PIN, never spending the last try unless the card's
  // configuration allows it.
  errs::Result<void> VerifyPIN(const ctx::Context& c, const PIN& pin) const;
  // Signs a SHA-256 digest (32 bytes) with the card's QES key.
  errs::Result<Signature> Sign(const ctx::Context& c, std::string_view digest) const;

 private:
  friend class Card;
  explicit LiveSession(std::shared_ptr<internal::CardState> state) : state_(std::move(state)) {}
  std::shared_ptr<internal::CardState> state_;
};

}  // namespace kalvento::devices::smartcard
