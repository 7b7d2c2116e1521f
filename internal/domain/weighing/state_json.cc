#include "internal/domain/weighing/state_json.h"

#include "internal/platform/jsonx/byte_number.h"

namespace kalvento::domain::weighing {

const jsonx::FieldTable& JsonFields(const State*) {
  static const jsonx::Fields<State> fields{
      jsonx::Field<&State::advice, jsonx::ByteNumber>("Advice"),
      jsonx::Field<&State::ready>("Ready"),
      jsonx::Field<&State::has_reading>("HasReading"),
      jsonx::Field<&State::mass, MilligramJson<Mass>>("Mass"),
      jsonx::Field<&State::below_tare_by, MilligramJson<Deviation>>("BelowTareBy"),
      jsonx::Field<&State::stability, jsonx::ByteNumber>("Stability"),
      jsonx::Field<&State::stable>("Stable"),
      jsonx::Field<&State::spread, MilligramJson<Mass>>("Spread"),
      jsonx::Field<&State::held, NanosJson>("Held"),
      jsonx::Field<&State::polls>("Polls"),
      jsonx::Field<&State::timed_out>("TimedOut"),
  };
  return fields;
}

}  // namespace kalvento::domain::weighing
