/*
 * Decides whether a request, a balance's answer or a captured weighing is well formed, and names
 * the JSON fields of each. An answer is judged against the action that was asked, since that
 * decides whether a reading must be present or absent. A capture is judged through the measurement
 * it stands for. The field tables are built on first use and then shared by later calls.
 */
#include "internal/services/scalecontrol/scalecontrol.h"

#include <chrono>
#include <cstdint>

#include "internal/domain/weighing/state_json.h"
#include "internal/kernel/apperr/codes.h"
#include "internal/platform/jsonx/byte_number.h"

namespace kalvento::scalecontrol {

namespace weighing = domain::weighing;

namespace {

// Ten kilograms; the limit itself is still accepted, for the mass and for the spread.
constexpr std::int64_t kMaxMilligrams = 10'000'000;
constexpr int kMaxPolls = 50;
constexpr std::chrono::nanoseconds kMaxHeld = std::chrono::seconds(30);

bool ValidCommands(const std::vector<std::string>& commands) {
  if (commands.size() > 2) return false;
  bool tare = false;
  bool zero = false;
  for (const std::string& c : commands) {
    // An unknown name picks the zero flag too, but the next line refuses it before the flag is
    // set. With "tare" given twice, the second one finds its flag set and the list is refused.
    bool& seen = c == kActionTare ? tare : zero;
    if ((c != kActionTare && c != kActionZero) || seen) return false;
    seen = true;
  }
  return true;
}

bool ValidReading(const weighing::State& r) {
  // The enums are compared as numbers because a state can carry a value that no enumerator has,
  // such as an advice of 8.
  const bool bounded = r.mass.Milligrams() >= 0 && r.mass.Milligrams() <= kMaxMilligrams &&
                       r.spread.Milligrams() >= 0 && r.spread.Milligrams() <= kMaxMilligrams &&
                       static_cast<std::uint8_t>(r.stability) <= 2 &&
                       static_cast<std::uint8_t>(r.advice) <= 7 && r.polls >= 0 &&
                       r.polls <= kMaxPolls && r.held.count() >= 0 && r.held <= kMaxHeld;
  if (!bounded) return false;
  // A state that is ready must have a reading and may not be unstable, though unknown stability
  // will do. One that is not ready needs no more than the bounds above.
  return !r.ready || (r.has_reading && r.stability != weighing::Stability::kUnstable);
}

}  // namespace

bool KnownAction(std::string_view action) {
  return action == kActionTare || action == kActionZero || action == kActionStatus ||
         action == kActionWeight;
}

bool ValidHexID(std::string_view id) {
  // Upper-case digits are refused below, so an id has just one accepted spelling.
  if (id.size() != 32) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool Request::Valid() const {
  if (!KnownAction(action)) return false;
  if (action == kActionWeight) return wait_millis >= 0 && wait_millis <= kMaxWaitMillis;
  return wait_millis == 0;
}

const jsonx::Fields<Request>& Request::JsonFields() {
  static const jsonx::Fields<Request> fields{
      jsonx::Field<&Request::action>("action"),
      jsonx::Field<&Request::wait_millis>("waitMillis"),
  };
  return fields;
}

bool Snapshot::Valid(std::string_view action) const {
  if (!KnownAction(action) || !ValidCommands(commands)) return false;
  // A fault code answers any known action, a weight query included, and excludes a reading.
  // Without a code, a weight must bring a reading and the other actions must not.
  if (!code.empty()) return apperr::ParseCode(code).has_value() && !reading.has_value();
  if (action != kActionWeight) return !reading.has_value();
  return reading.has_value() && ValidReading(*reading);
}

const jsonx::Fields<Snapshot>& Snapshot::JsonFields() {
  // Code and reading are left out when empty, while an empty command list is still written as [].
  static const jsonx::Fields<Snapshot> fields{
      jsonx::Field<&Snapshot::connected>("connected"),
      jsonx::Field<&Snapshot::simulated>("simulated"),
      jsonx::Field<&Snapshot::commands>("commands"),
      jsonx::Field<&Snapshot::code>("code", jsonx::kOmitEmpty),
      jsonx::Field<&Snapshot::reading>("reading", jsonx::kOmitEmpty),
  };
  return fields;
}

bool Capture::Valid() const {
  // The bound lets stability 1 through; the measurement's own check then refuses it, along with
  // masses out of range.
  return ValidHexID(id) && static_cast<std::uint8_t>(stability) <= 2 &&
         Measurement().Validate().has_value();
}

weighing::Measurement Capture::Measurement() const {
  return weighing::Measurement::Scale(mass, stability);
}

const jsonx::Fields<Capture>& Capture::JsonFields() {
  // The mass is written as a number of milligrams and the stability as its numeric value, for
  // example 1234 and 2.
  static const jsonx::Fields<Capture> fields{
      jsonx::Field<&Capture::id>("id"),
      jsonx::Field<&Capture::mass, weighing::MilligramJson<weighing::Mass>>("mass"),
      jsonx::Field<&Capture::stability, jsonx::ByteNumber>("stability"),
  };
  return fields;
}

}  // namespace kalvento::scalecontrol
