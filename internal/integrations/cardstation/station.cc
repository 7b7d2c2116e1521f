#include "internal/integrations/cardstation/station.h"

#include <string>
#include <utility>
#include <vector>

#include "devices/smartcard/errors.h"
#include "devices/smartcard/pcsc.h"
#include "devices/smartcard/pin.h"
#include "devices/smartcard/simulator.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/format/format.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/platform/sync/sync.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::cardstation {

namespace {

namespace sc = devices::smartcard;

template <class T>
errs::Result<T> Faulted(errs::Result<T> r) {
  if (!r) return errs::Fail(CardFault(r.error()));
  return r;
}

// Takes the station's lock for one card operation; a wait the caller's
// context ends is that operation's failure.
errs::Result<void> LockFor(contextlock::Mutex& mu, const ctx::Context& c) {
  return Faulted(mu.LockContext(c));
}

}  // namespace

CardStation::CardStation(sc::Card card, bool simulated, ossl::SecretBytes pin)
    : card_(std::move(card)),
      simulated_(simulated),
      dry_run_(simulated || !card_.Arm().has_value()),
      pin_(std::move(pin)) {}

domain::qes::StationDescriptor CardStation::Descriptor() const {
  return {.simulated = simulated_, .dry_run = dry_run_};
}

errs::Result<void> CardStation::Probe(const ctx::Context& c) {
  KV_TRY(LockFor(mu_, c));
  const sync::ScopedLock lock(mu_, sync::kAdoptLock);
  return Faulted(card_.Probe(c));
}

errs::Result<domain::qes::StationCard> CardStation::Identify(const ctx::Context& c) {
  KV_TRY(LockFor(mu_, c));
  const sync::ScopedLock lock(mu_, sync::kAdoptLock);
  KV_ASSIGN_OR_RETURN(const sc::Certificate cert, Faulted(card_.ReadCertificate(c)));
  return domain::qes::StationCard{.subject = cert.subject,
                                  .serial = cert.serial,
                                  .chain = {encoding::kStdBase64.Encode(cert.der)}};
}

errs::Result<domain::qes::StationSignature> CardStation::Sign(const ctx::Context& c,
                                                              std::string_view payload) {
  KV_TRY(LockFor(mu_, c));
  const sync::ScopedLock lock(mu_, sync::kAdoptLock);
  KV_ASSIGN_OR_RETURN(const sc::LiveSession session, Faulted(card_.Arm()));
  if (!pin_.empty()) {
    KV_ASSIGN_OR_RETURN(const sc::PIN pin, Faulted(sc::NewPIN(pin_.view())));
    KV_TRY(Faulted(session.VerifyPIN(c, pin)));
  }
  KV_ASSIGN_OR_RETURN(const sc::Signature signature,
                      Faulted(session.Sign(c, ossl::SHA256(payload))));
  return domain::qes::StationSignature{.value = encoding::kStdBase64.Encode(signature.value),
                                       .algorithm = signature.algorithm};
}

errs::Result<std::unique_ptr<CardStation>> OpenCardStation(const config::ReleaseConfig& release) {
  const std::string kind = textfold::Lower(textfold::TrimSpace(release.card_station));
  if (kind.empty() || kind == "off") return nullptr;
  sc::Config card;
  card.name = std::string(kCardName);
  if (kind == "pcsc") {
    const std::string dry_run = release.card_station_dry_run;
    card.arming =
        sc::ArmingFromEnv([&dry_run](std::string_view name) -> std::optional<std::string> {
          if (name != "SIGNATURE_AGENT_DRY_RUN") return std::nullopt;
          return dry_run;
        });
    if (release.card_reader_verified) card.hardware_verification = sc::kHardwareVerification;
    KV_ASSIGN_OR_RETURN(
        sc::Card made,
        sc::Card::New(sc::NewPCSC(std::string(textfold::TrimSpace(release.card_station_reader))),
                      std::move(card)));
    return std::make_unique<CardStation>(std::move(made), false, ossl::SecretBytes());
  }
  if (kind == "simulated") {
    sc::SimulatorOptions options;
    options.pin = std::string(sc::kSimulatorDefaultPIN);
    KV_ASSIGN_OR_RETURN(std::unique_ptr<sc::Simulator> simulator,
                        sc::NewSimulator(std::move(options)));
    // The simulated card spends no real signature, so it is always armed.
    card.arming = sc::Arming::kLivePINEntry;
    KV_ASSIGN_OR_RETURN(sc::Card made, sc::Card::New(std::move(simulator), std::move(card)));
    return std::make_unique<CardStation>(std::move(made), true,
                                         ossl::SecretBytes(sc::kSimulatorDefaultPIN));
  }
  return errs::Fail(
      errs::New(format::Sprintf("app: %q is not a card station this server can open (off, %s, %s)",
                                release.card_station, "simulated", "pcsc")));
}

errs::Error CardFault(const errs::Error& err) {
  if (!err) return err;
  struct Row {
    std::vector<errs::Error> errors;
    apperr::Code code;
  };
  static const Row rows[] = {
      {{sc::kErrDryRun, sc::kErrReaderUnverified, sc::kErrLastAttempt}, "signature.dry_run_active"},
      {{sc::kErrTransportUnavailable}, "signature.station_unsupported"},
      {{sc::kErrNoReader, sc::kErrNoCard, sc::kErrCardRemoved, sc::kErrNoQESApplication,
        sc::kErrNotConnected},
       "signature.card_absent"},
      {{sc::kErrCardBlocked}, "signature.card_locked"},
      {{sc::kErrWrongPIN, sc::kErrPINRequired}, "signature.pin_rejected"},
  };
  for (const Row& row : rows) {
    for (const errs::Error& known : row.errors) {
      if (errs::Is(err, known)) return apperr::New(row.code).Wrap(err);
    }
  }
  return apperr::New("signature.agent_unreachable").Wrap(err);
}

}  // namespace kalvento::cardstation
