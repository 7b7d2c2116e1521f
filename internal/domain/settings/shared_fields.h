#pragma once

// The members the stored settings and their public view share, in the order
// both write them first: one list, so the two forms cannot drift apart.

#include "internal/platform/jsonx/mapping.h"

namespace kalvento::domain::settings {

// T is settings::Settings or public_::Settings.
template <class T>
jsonx::FieldOf<T> SharedSettingsFields() {
  return jsonx::Rows<T>({
      jsonx::Field<&T::pharmacy>("pharmacy"),
      jsonx::Field<&T::cannabis>("cannabis"),
      jsonx::Field<&T::workflow>("workflow"),
      jsonx::Field<&T::watermark>("watermark"),
      jsonx::Field<&T::barcode_on_prescription>("barcodeOnPrescription"),
      jsonx::Field<&T::print>("print"),
      jsonx::Field<&T::print_agents>("printAgents"),
      jsonx::Field<&T::scale_agents>("scaleAgents"),
      jsonx::Field<&T::station_profiles>("stationProfiles"),
      jsonx::Field<&T::room_config>("roomConfig"),
      jsonx::Field<&T::protocol_templates>("protokollVorlagen"),
      jsonx::Field<&T::vododedi>("vododedi"),
      jsonx::Field<&T::qes_agent>("qesAgent"),
      jsonx::Field<&T::privacy>("privacy"),
      jsonx::Field<&T::hub>("hub"),
      jsonx::Field<&T::interim>("interim"),
      jsonx::Field<&T::wawi>("wawi"),
      jsonx::Field<&T::tables>("tables"),
      jsonx::Field<&T::plugins>("plugins"),
  });
}

}  // namespace kalvento::domain::settings
