#include "internal/services/setup/devices.h"

#include <array>

#include "internal/services/setup/helpers.h"

namespace kalvento::setup {

namespace {

constexpr std::size_t kMaxDeviceName = 200;
constexpr std::array<std::int64_t, 11> kBaudRates = {300,   600,   1200,  2400,   4800,  9600,
                                                     19200, 38400, 57600, 115200, 230400};
constexpr std::array<std::string_view, 4> kDialects = {"mtsics", "kcp", "sbi", "pnj"};

}  // namespace

std::span<const std::string_view> ScaleDialects() { return kDialects; }

Devices Devices::Normalised() const {
  Devices d = *this;
  d.printer = internal::Trimmed(printer);
  d.scale = internal::Trimmed(scale);
  d.scale_dialect = internal::Trimmed(scale_dialect);
  d.card_reader = internal::Trimmed(card_reader);
  return d;
}

bool Devices::IsZero() const {
  return printer.empty() && scale.empty() && scale_dialect.empty() && scale_baud == 0 &&
         card_reader.empty();
}

void AddDeviceFaults(const Devices& devices, apperr::ValidationError& faults) {
  using internal::FieldCode;
  const Devices d = devices.Normalised();
  const std::pair<const std::string*, std::string_view> texts[] = {
      {&d.printer, "devices.printer"},
      {&d.scale, "devices.scale"},
      {&d.scale_dialect, "devices.scaleDialect"},
      {&d.card_reader, "devices.cardReader"},
  };
  for (const auto& [text, field] : texts) {
    if (text->size() > kMaxDeviceName) faults.Add(FieldCode(field), "validation.too_long");
  }
  if (d.scale_baud != 0 &&
      std::find(kBaudRates.begin(), kBaudRates.end(), d.scale_baud) == kBaudRates.end()) {
    faults.Add(FieldCode("devices.scaleBaud"), "validation.malformed");
  }
  if (d.scale.empty() && (!d.scale_dialect.empty() || d.scale_baud != 0)) {
    faults.Add(FieldCode("devices.scale"), "validation.required");
  }
  if (!d.scale_dialect.empty() &&
      std::find(kDialects.begin(), kDialects.end(), d.scale_dialect) == kDialects.end()) {
    faults.Add(FieldCode("devices.scaleDialect"), "validation.malformed");
  }
}

errs::Result<void> Devices::Validate() const {
  apperr::ValidationError faults;
  AddDeviceFaults(*this, faults);
  return internal::Collected(faults);
}

const jsonx::Fields<Devices>& Devices::JsonFields() {
  static const jsonx::Fields<Devices> fields{
      jsonx::Field<&Devices::printer>("printer", jsonx::kOmitEmpty),
      jsonx::Field<&Devices::scale>("scale", jsonx::kOmitEmpty),
      jsonx::Field<&Devices::scale_dialect>("scaleDialect", jsonx::kOmitEmpty),
      jsonx::Field<&Devices::scale_baud>("scaleBaud", jsonx::kOmitEmpty),
      jsonx::Field<&Devices::card_reader>("cardReader", jsonx::kOmitEmpty),
  };
  return fields;
}

const jsonx::Fields<ScaleInUse>& ScaleInUse::JsonFields() {
  static const jsonx::Fields<ScaleInUse> fields{
      jsonx::Field<&ScaleInUse::mode>("mode", jsonx::kOmitEmpty),
      jsonx::Field<&ScaleInUse::port>("port", jsonx::kOmitEmpty),
      jsonx::Field<&ScaleInUse::address>("address", jsonx::kOmitEmpty),
      jsonx::Field<&ScaleInUse::dialect>("dialect", jsonx::kOmitEmpty),
  };
  return fields;
}

const jsonx::Fields<DeviceState>& DeviceState::JsonFields() {
  static const jsonx::Fields<DeviceState> fields{
      jsonx::Field<&DeviceState::devices>("devices"),
      jsonx::Field<&DeviceState::scale_running>("scaleRunning"),
      jsonx::Field<&DeviceState::scale_in_use>("scaleInUse", jsonx::kOmitEmpty),
  };
  return fields;
}

}  // namespace kalvento::setup
