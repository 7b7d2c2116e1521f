#pragma once

// The workstations paired with the pharmacy's server, as the stand-ins set
// them up: on a real server a paired workstation's first request registers
// its station; here the stations are registered in the server's database
// before the server starts, so that a browser can speak for one of them
// (the header X-Station-Id) and print as that workstation.

#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/errs/errs.h"

namespace kalvento::standins {

struct Workstation {
  std::string id;
  std::string label;
};

// "id=label"; nothing for a text without "=" or with an empty side.
errs::Result<Workstation> ParseWorkstation(std::string_view text);

// Registers the workstations as stations of the pharmacy in the database of
// the connection string; a station registered before keeps its place.
errs::Result<void> RegisterWorkstations(std::string_view dsn, std::string_view pharmacy,
                                        const std::vector<Workstation>& workstations);

}  // namespace kalvento::standins
