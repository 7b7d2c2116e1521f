#pragma once

// The one rule on where an installation's orders and prescriptions come
// from: both sources are named, and fabricated data never stands beside a
// live source.

#include "internal/integrations/shop/modes.h"
#include "internal/integrations/telemedicine/provider.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::integrations::sources {

// Either source is off, simulated or live by no name the installation knows.
inline const errs::Error kErrNoSourceNamed = errs::New("sources: the installation named no source");
// One source is simulated while the other is live.
inline const errs::Error kErrFabricatedBesideLive =
    errs::New("sources: fabricated data beside a live source");

// The shop mode and the prescription provider the installation runs with.
struct Selection {
  // Anything but off, partner-api and simulated counts as unset.
  shop::Mode shop = shop::Mode::kNone;
  // Compared exactly, case included.
  telemedicine::Provider prescriptions{};

  // Nothing when the pair is allowed: off goes with every named source,
  // simulated with simulated, live with live. A refusal wraps one of the two
  // errors above and names both sources: `...: shop "simulated",
  // prescriptions "vododedi-interim"`.
  errs::Result<void> Check() const;
};

}  // namespace kalvento::integrations::sources
