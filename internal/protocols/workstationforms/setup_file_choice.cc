#include "internal/protocols/workstationforms/setup_file_choice.h"

namespace kalvento::workstationforms {

const jsonx::Fields<SetupFileChoice>& SetupFileChoice::JsonFields() {
  using C = SetupFileChoice;
  static const jsonx::Fields<C> fields{
      jsonx::Field<&C::canceled>("canceled"),
      jsonx::Field<&C::name>("name", jsonx::kOmitEmpty),
      jsonx::Field<&C::contents>("contents", jsonx::kOmitEmpty),
  };
  return fields;
}

}  // namespace kalvento::workstationforms
