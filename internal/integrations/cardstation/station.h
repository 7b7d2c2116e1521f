#pragma once

// The server's card station: the health-professional card through which
// the card-station routes probe, identify and sign. It is either a card in
// a PC/SC reader or, for demonstrations, the simulated card; every failure
// of the card reaches the routes as one of the six signature faults the
// user interface explains.

#include <memory>
#include <string_view>

#include "devices/smartcard/card.h"
#include "internal/domain/qes/card_station.h"
#include "internal/kernel/config/config.h"
#include "internal/platform/contextlock/contextlock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::cardstation {

// The name the card is given.
inline constexpr std::string_view kCardName = "qes-station";

// One card, driven by one request at a time: Probe, Identify and Sign wait
// for each other (a signature in progress holds off a probe until it
// ends); Descriptor never waits.
class CardStation final : public domain::qes::CardStation {
 public:
  // simulated: the station's card is the simulator, whose PIN the station
  // presents itself before each signature (a real card's PIN is entered on
  // the reader).
  CardStation(devices::smartcard::Card card, bool simulated, ossl::SecretBytes pin);

  // Simulated, or dry run when the card cannot open a live session (not
  // armed, or a reader that was never verified).
  domain::qes::StationDescriptor Descriptor() const override;
  errs::Result<domain::qes::StationCard> Identify(const ctx::Context& c) override;
  errs::Result<void> Probe(const ctx::Context& c) override;
  // Opens a live session, presents the simulator's PIN where there is one
  // and signs SHA-256 of the payload.
  errs::Result<domain::qes::StationSignature> Sign(const ctx::Context& c,
                                                   std::string_view payload) override;

 private:
  // Held for each card operation, so the card never serves two at once.
  contextlock::Mutex mu_;
  const devices::smartcard::Card card_ KV_GUARDED_BY(mu_);
  const bool simulated_;
  // Whether the card cannot open a live session: arming only checks the
  // card's settings, so this is known from the start.
  const bool dry_run_;
  const ossl::SecretBytes pin_;
};

// The station the release settings ask for: none for an empty or "off"
// kind (after trimming, in any case); "pcsc" a card in the reader
// `card_station_reader`, armed only when `card_station_dry_run` reads "0",
// and verified when `card_reader_verified` is set; "simulated" the
// simulated card, always armed. Any other kind: "app: %q is not a card
// station this server can open (off, simulated, pcsc)".
errs::Result<std::unique_ptr<CardStation>> OpenCardStation(const config::ReleaseConfig& release);

// The signature fault of a card failure, keeping the failure as its cause;
// no error stays none. The first matching row wins: dry run, unverified
// reader and a last PIN try kept back → signature.dry_run_active; no
// transport in this build → signature.station_unsupported; no reader, no
// card, card removed, no QES application, not connected →
// signature.card_absent; a blocked card → signature.card_locked; wrong or
// missing PIN → signature.pin_rejected; anything else →
// signature.agent_unreachable.
errs::Error CardFault(const errs::Error& err);

}  // namespace kalvento::cardstation
