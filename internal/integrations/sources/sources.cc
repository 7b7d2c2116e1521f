/*
 * Decides whether a shop mode and a prescription provider name may run together. Both are first
 * reduced to one shared scale, so the pairing rule compares two values of the same kind and needs
 * no mode or provider by name.
 */
#include "internal/integrations/sources/sources.h"

#include <string_view>

namespace kalvento::integrations::sources {
namespace {

enum class Fidelity { kUnnamed, kOff, kSimulated, kLive };

Fidelity ShopFidelity(shop::Mode mode) {
  switch (mode) {
    case shop::Mode::kOff:
      return Fidelity::kOff;
    case shop::Mode::kSimulated:
      return Fidelity::kSimulated;
    case shop::Mode::kPartnerAPI:
      return Fidelity::kLive;
    // Falls out to the final return, which a value outside the enum reaches too.
    case shop::Mode::kNone:
      break;
  }
  return Fidelity::kUnnamed;
}

Fidelity PrescriptionFidelity(std::string_view provider) {
  if (provider == telemedicine::kProviderOff) return Fidelity::kOff;
  if (provider == telemedicine::kProviderSimulator) return Fidelity::kSimulated;
  if (provider == telemedicine::kProviderVododediInterim) return Fidelity::kLive;
  return Fidelity::kUnnamed;
}

bool SimulatedBesideLive(Fidelity a, Fidelity b) {
  return (a == Fidelity::kSimulated && b == Fidelity::kLive) ||
         (a == Fidelity::kLive && b == Fidelity::kSimulated);
}

}  // namespace

errs::Result<void> Selection::Check() const {
  const Fidelity from_shop = ShopFidelity(shop);
  const Fidelity from_provider = PrescriptionFidelity(prescriptions);
  const errs::Error* refusal = nullptr;
  // Needs its own test: SimulatedBesideLive is false for kUnnamed, so an unknown name would
  // otherwise pass as allowed.
  if (from_shop == Fidelity::kUnnamed || from_provider == Fidelity::kUnnamed) {
    refusal = &kErrNoSourceNamed;
  } else if (SimulatedBesideLive(from_shop, from_provider)) {
    refusal = &kErrFabricatedBesideLive;
  }
  if (refusal == nullptr) return {};
  // %w keeps the refusal matchable with errs::Is.
  return errs::Fail(
      errs::Errorf("%w: shop %q, prescriptions %q", *refusal, shop::String(shop), prescriptions));
}

}  // namespace kalvento::integrations::sources
