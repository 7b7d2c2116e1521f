#pragma once

// The workstations paired with a pharmacy's server, as the stand-ins and the
// tests over a pharmacy's own installation set them up: on a real server a
// paired workstation's first request registers its station; here the
// stations are registered in the server's database before the server
// starts, so that a browser or a test can speak for one of them (the header
// X-Station-Id) and print as that workstation, on the printers its print
// profile names.

#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/stations/print_profile.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::app::apptest {

struct Workstation {
  std::string id;
  std::string label;
  // Stored with the station unless empty.
  domain::stations::PrintProfile print_profile{};
};

// "id=label"; nothing for a text without "=" or with an empty side.
errs::Result<Workstation> ParseWorkstation(std::string_view text);

// Registers the workstations as stations of the pharmacy in the database of
// the connection string, each with its print profile; a station registered
// before keeps its place.
errs::Result<void> RegisterWorkstations(std::string_view dsn, std::string_view pharmacy,
                                        const std::vector<Workstation>& workstations);

}  // namespace kalvento::app::apptest
