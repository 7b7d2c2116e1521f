#pragma once

// A simulated health-professional card: a Transport answering the driver's
// commands from memory (QES application, PIN with try counter, certificate
// file, signing), with options that inject the faults a reader shows. Its
// signatures are visibly simulated and prove nothing.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "devices/smartcard/apdu.h"
#include "devices/smartcard/pin.h"
#include "devices/smartcard/transport.h"
#include "internal/platform/ossl/secret.h"
#include "internal/platform/ossl/x509.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::devices::smartcard {

// The simulated card's built-in QES PIN. It guards only simulated signatures.
inline constexpr std::string_view kSimulatorDefaultPIN = "480917";
// The 19 characters that open every simulated signature value, so that such
// a value is recognised as not a qualified signature.
inline constexpr std::string_view kSimulatedSignatureMarker = "SIMULATED-NOT-A-QES";
inline constexpr std::string_view kSimulatorName = "eHBA-Simulator";

struct SimulatorOptions {
  // The card's QES PIN (kSimulatorDefaultPIN when empty); must pass NewPIN.
  std::string pin;
  // DER of the certificate file; a generated certificate when empty.
  std::string certificate;
  PINEncoding pin_encoding = PINEncoding::kFormat2BCD;
  // The PIN starts blocked, with 0 tries.
  bool blocked = false;
  // Starting tries; only 1 to 3 are taken, anything else gives 3.
  int tries_left = 3;
  bool no_reader = false;
  bool no_card = false;
  // The QES application cannot be selected.
  bool wrong_card = false;
  // The certificate lies in file C000 (key 84) instead of C006 (key 86).
  bool no_ecc_certificate = false;
  // The card is pulled out at the exchange after this many (0: never).
  int remove_card_after = 0;
  // Every answer after this many exchanges is garbled (0: never).
  int malformed_after = 0;
  // Randomness for the generated key; the system's secure source when empty.
  ossl::RandomSource rand;
  // The transport's name; kSimulatorName when empty.
  std::string name;
};

class Simulator final : public Transport {
 public:
  static errs::Result<std::unique_ptr<Simulator>> New(SimulatorOptions opts);

  errs::Result<void> Close() override;
  errs::Result<void> Connect(const ctx::Context& c) override;
  errs::Result<std::string> Exchange(const ctx::Context& c, std::string_view command) override;
  devices::Mode Mode() const override { return devices::Mode::kSimulator; }
  std::string Name() const override { return name_; }

  int TriesLeft() const;
  bool Blocked() const;

 private:
  Simulator() = default;
  Response Dispatch(const Command& cmd) KV_REQUIRES(mu_);
  Response Select(const Command& cmd) KV_REQUIRES(mu_);
  Response ReadBinary(const Command& cmd) KV_REQUIRES(mu_);
  Response Verify(const Command& cmd) KV_REQUIRES(mu_);
  Response ManageSecurityEnvironment(const Command& cmd) KV_REQUIRES(mu_);
  Response ComputeSignature(const Command& cmd) KV_REQUIRES(mu_);

  mutable sync::Mutex mu_;
  SimulatorOptions opts_ KV_GUARDED_BY(mu_);
  std::string name_;
  std::map<std::uint16_t, std::string> files_ KV_GUARDED_BY(mu_);
  // The VERIFY data that count as the right PIN.
  ossl::SecretBytes expected_ KV_GUARDED_BY(mu_);
  bool connected_ KV_GUARDED_BY(mu_) = false;
  bool card_present_ KV_GUARDED_BY(mu_) = true;
  bool qes_selected_ KV_GUARDED_BY(mu_) = false;
  std::uint16_t selected_ef_ KV_GUARDED_BY(mu_) = 0;
  std::uint8_t mse_key_ref_ KV_GUARDED_BY(mu_) = 0;
  int tries_left_ KV_GUARDED_BY(mu_) = 3;
  bool blocked_ KV_GUARDED_BY(mu_) = false;
  bool verified_ KV_GUARDED_BY(mu_) = false;
  long exchanges_ KV_GUARDED_BY(mu_) = 0;
};

errs::Result<std::unique_ptr<Simulator>> NewSimulator(SimulatorOptions opts);

// The generated certificate of a simulated card: a new P-256 key from rand
// (the system's secure source when empty), self-signed and then dropped.
errs::Result<std::string> SimulatedCertificate(const ossl::RandomSource& rand);

// The simulated signature value over data: the marker, then SHA-256 of the
// marker followed by data (51 bytes).
std::string SimulatedSignature(std::string_view data);

}  // namespace kalvento::devices::smartcard
