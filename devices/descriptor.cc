#include <array>
#include <charconv>
#include <system_error>

#include "devices/devices.h"
#include "internal/platform/enumtable/enumtable.h"

namespace kalvento::devices {
namespace {

// The shortest plain decimal (no exponent) that reads back as v.
std::string PlainDecimal(double v) {
  std::array<char, 400> buf;
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
  if (res.ec != std::errc()) return "0";
  return std::string(buf.data(), res.ptr);
}

constexpr auto kKinds = enumtable::Of<Kind>({
    {Kind::kUnknown, "unknown"},
    {Kind::kPrinter, "printer"},
    {Kind::kScale, "scale"},
    {Kind::kSmartcard, "smartcard"},
});

constexpr auto kModes = enumtable::Of<Mode>({
    {Mode::kUnknown, "unknown"},
    {Mode::kHardware, "hardware"},
    {Mode::kSimulator, "simulator"},
    {Mode::kFake, "fake"},
});

}  // namespace

std::string String(Kind kind) { return std::string(kKinds.NameOr(kind, "unknown")); }

std::string String(Mode mode) { return std::string(kModes.NameOr(mode, "unknown")); }

bool Valid(Kind kind) { return static_cast<int>(kind) >= 1 && static_cast<int>(kind) <= 3; }
bool Valid(Mode mode) { return static_cast<int>(mode) >= 1 && static_cast<int>(mode) <= 3; }

std::string Media::String() const {
  if (!HasSize()) return name;
  return PlainDecimal(width_mm) + " \u00d7 " + PlainDecimal(height_mm) + " mm";
}

errs::Result<void> Descriptor::Validate() const {
  if (id.empty()) return errs::Fail(errs::Errorf("%w: empty id", kErrInvalidDescriptor));
  if (!Valid(kind)) return errs::Fail(errs::Errorf("%w: no device kind", kErrInvalidDescriptor));
  if (!Valid(mode)) return errs::Fail(errs::Errorf("%w: no mode", kErrInvalidDescriptor));
  return {};
}

}  // namespace kalvento::devices
