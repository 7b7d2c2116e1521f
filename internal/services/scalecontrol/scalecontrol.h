#pragma once

// The scale-control contract: the three small records that cross between
// the place where a balance is used and the workstation it hangs on (a
// command, the balance's answer, a weighing taken at the workstation), and
// the checks each side applies before it trusts one. Pure values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/weighing/bench.h"
#include "internal/domain/weighing/values.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::scalecontrol {

inline constexpr std::string_view kActionTare = "tare";
inline constexpr std::string_view kActionZero = "zero";
inline constexpr std::string_view kActionStatus = "status";
inline constexpr std::string_view kActionWeight = "weight";

// The longest a weight query may wait for a settled reading.
inline constexpr std::int64_t kMaxWaitMillis = 15'000;

// True for "tare", "zero", "status" and "weight", spelt exactly so.
bool KnownAction(std::string_view action);

struct Request {
  std::string action{};
  // Milliseconds a weight query may wait; 0 for the other actions.
  std::int64_t wait_millis = 0;

  // A known action; tare, zero and status without a wait, weight with a
  // wait from 0 to 15,000 ms.
  bool Valid() const;
  static const jsonx::Fields<Request>& JsonFields();
  friend bool operator==(const Request&, const Request&) = default;
};

struct Snapshot {
  bool connected = false;
  bool simulated = false;
  // The commands the balance takes besides queries: "tare" and/or "zero".
  std::vector<std::string> commands{};
  // A registered fault code when the command failed; empty otherwise.
  std::string code{};
  // The settle state of a weight query.
  std::optional<domain::weighing::State> reading{};

  // Whether the snapshot may answer a request with this action. Connected,
  // simulated, the below-tare amount, the stable flag and the time-out flag
  // are the balance's own business and not checked.
  bool Valid(std::string_view action) const;
  static const jsonx::Fields<Snapshot>& JsonFields();
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

struct Capture {
  // 32 lower-case hexadecimal digits.
  std::string id{};
  domain::weighing::Mass mass{};
  domain::weighing::Stability stability = domain::weighing::Stability::kUnknown;

  // The id's form, a stability of at most 2, and a valid scale measurement.
  bool Valid() const;
  // The scale measurement of the capture's mass and stability.
  domain::weighing::Measurement Measurement() const;
  static const jsonx::Fields<Capture>& JsonFields();
  friend bool operator==(const Capture&, const Capture&) = default;
};

// Exactly 32 characters, each 0-9 or a-f.
bool ValidHexID(std::string_view id);

}  // namespace kalvento::scalecontrol
