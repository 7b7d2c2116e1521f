#pragma once

// Starting a workstation's pairing over: a pairing that was begun but never
// redeemed (a connection file of the wrong server, a server gone for good)
// is put aside whole, so that the installation awaits its choice again and
// another connection file can be chosen. Nothing is deleted: the pairing's
// files move into a folder of their own under "abandoned-pairings" of the
// installation directory.

#include <string>
#include <string_view>

#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::bootstrap {

inline constexpr std::string_view kAbandonedPairingsDir = "abandoned-pairings";

// Moves the pending record and its attempt files of an installation that is
// awaiting its pairing, with nothing redeemed yet, aside; gives the folder
// they went to. kErrInvalidProfile when the installation is in another
// state or a later pairing file exists (a redeemed pairing is completed,
// not abandoned). Safe to run again after it was cut short: the attempt
// files move before the pending record, which alone keeps the state.
errs::Result<std::string> AbandonPairing(std::string_view dir, std::string_view master_key,
                                         clock::Instant now);

}  // namespace kalvento::bootstrap
