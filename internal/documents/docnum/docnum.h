#pragma once

// The numbers production and filling documents print: a six-digit date
// stamp in the pharmacy's zone, the run counter of a batch number, and the
// designations and test numbers formed from them.

#include <string>
#include <string_view>
#include <utility>

#include "internal/platform/clock/clock.h"

namespace date {
class time_zone;
}

namespace kalvento::documents::docnum {

struct Batch {
  std::string number;          // ends in a run suffix such as "-D03"
  clock::Instant date{};       // production date; zero when there is none
  bool date_unusable = false;  // a date text was present but did not parse
};

// YYMMDD of the instant's calendar date in the zone, and true; "" and false
// for the zero instant. A missing zone is a programming fault.
std::pair<std::string, bool> DateStamp(clock::Instant t, const date::time_zone* zone);

// The digits after a final "D": the last two, or "0" and a single one; "01"
// when the number has no such ending.
std::string RunCounter(std::string_view batch_number);

// "FD" + stamp + counter ("FD25031403"), or "FD–" without a usable date.
std::string BatchDesignation(const Batch& batch, const date::time_zone* zone);
// "FP" + stamp + "-" + counter.
std::string FlowerTestProtocolNumber(const Batch& batch, const date::time_zone* zone);
// "FP" + stamp + counter.
std::string ExtractTestProtocolNumber(const Batch& batch, const date::time_zone* zone);
// "FA" + stamp (the current instant without a date, "000000" for an
// unusable one) + "-" + the whole run counter.
std::string ExtractInspectionInstructionNumber(const Batch& batch, clock::Instant now,
                                               const date::time_zone* zone);
// The given number when not empty; else "RH-" + stamp of the recorded
// instant (or now) + "-" + the last five digits of the order number.
std::string CompoundingNumber(std::string_view given, std::string_view order_number,
                              clock::Instant recorded, bool recorded_unusable,
                              const date::time_zone* zone, clock::Instant now);

}  // namespace kalvento::documents::docnum
