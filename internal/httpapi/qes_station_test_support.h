#pragma once

// The card station of the route tests: the simulated health-professional
// card of the device layer, driven as the server's station drives a card.

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "devices/smartcard/card.h"
#include "devices/smartcard/errors.h"
#include "devices/smartcard/simulator.h"
#include "internal/httpapi/releases/release_authority.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/ossl/sha256.h"

namespace kalvento::httpapi::qesstationtest {

namespace sc = devices::smartcard;

// A station over one simulated card, as the server's station drives it:
// armed for PIN entry, the configured PIN presented before each signature.
class SimulatedStation final : public domain::qes::CardStation {
 public:
  static std::shared_ptr<SimulatedStation> New(sc::SimulatorOptions opts, std::string pin) {
    auto sim = sc::NewSimulator(std::move(opts));
    if (!sim) throw std::runtime_error(sim.error().Message());
    sc::Config cfg;
    cfg.arming = sc::Arming::kLivePINEntry;
    auto card = sc::Card::New(std::move(*sim), std::move(cfg));
    if (!card) throw std::runtime_error(card.error().Message());
    if (pin.empty()) pin = std::string(sc::kSimulatorDefaultPIN);
    return std::shared_ptr<SimulatedStation>(new SimulatedStation(std::move(*card), pin));
  }

  domain::qes::StationDescriptor Descriptor() const override {
    return {.simulated = true, .dry_run = true};
  }
  errs::Result<void> Probe(const ctx::Context& c) override {
    ++touched;
    return Faulted(card_.Probe(c));
  }
  errs::Result<domain::qes::StationCard> Identify(const ctx::Context& c) override {
    ++touched;
    errs::Result<sc::Certificate> cert = card_.ReadCertificate(c);
    if (!cert) return errs::Fail(FaultOf(cert.error()));
    return domain::qes::StationCard{
        cert->subject, cert->serial, {encoding::kStdBase64.Encode(cert->der)}};
  }
  errs::Result<domain::qes::StationSignature> Sign(const ctx::Context& c,
                                                   std::string_view payload) override {
    ++touched;
    KV_ASSIGN_OR_RETURN(const sc::LiveSession session, Faulted(card_.Arm()));
    KV_ASSIGN_OR_RETURN(const sc::PIN pin, sc::NewPIN(pin_));
    KV_TRY(Faulted(session.VerifyPIN(c, pin)));
    KV_ASSIGN_OR_RETURN(const sc::Signature s, Faulted(session.Sign(c, ossl::SHA256(payload))));
    return domain::qes::StationSignature{encoding::kStdBase64.Encode(s.value), s.algorithm};
  }

  std::atomic<int> touched{0};

 private:
  SimulatedStation(sc::Card card, std::string pin) : card_(std::move(card)), pin_(std::move(pin)) {}

  static errs::Error FaultOf(const errs::Error& err) {
    if (errs::Is(err, sc::kErrNoCard) || errs::Is(err, sc::kErrNoReader)) {
      return apperr::New("signature.card_absent").Wrap(err);
    }
    if (errs::Is(err, sc::kErrWrongPIN)) return apperr::New("signature.pin_rejected").Wrap(err);
    return err;
  }
  template <class T>
  static errs::Result<T> Faulted(errs::Result<T> r) {
    if (!r) return errs::Fail(FaultOf(r.error()));
    return r;
  }

  sc::Card card_;
  std::string pin_;
};

}  // namespace kalvento::httpapi::qesstationtest
