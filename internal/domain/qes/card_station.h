#pragma once

// The server's own card station as the qualified release uses it: whether
// it is usable, the certificate of the card in it, and a signature by that
// card. Implemented over a card in a PC/SC reader or the simulated card.

#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::qes {

struct StationDescriptor {
  bool simulated = false;
  // The station spends no real card signatures.
  bool dry_run = false;
};

struct StationCard {
  std::string subject;
  std::string serial;
  // Standard base64 of each certificate's DER; the card's own first.
  std::vector<std::string> chain;
};

struct StationSignature {
  // Standard base64.
  std::string value;
  std::string algorithm;
};

// A card reader at the server, or a simulated card. Its failures are the
// signature.* faults of the station; it serialises its card operations.
class CardStation {
 public:
  virtual ~CardStation() = default;
  virtual StationDescriptor Descriptor() const = 0;
  virtual errs::Result<StationCard> Identify(const ctx::Context& c) = 0;
  virtual errs::Result<void> Probe(const ctx::Context& c) = 0;
  // Signs the SHA-256 digest of payload.
  virtual errs::Result<StationSignature> Sign(const ctx::Context& c, std::string_view payload) = 0;
};

}  // namespace kalvento::domain::qes
