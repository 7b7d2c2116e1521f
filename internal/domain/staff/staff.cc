#include "internal/domain/staff/staff.h"

#include <algorithm>
#include <array>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/enumtable/enumtable.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::domain::staff {
namespace {

constexpr std::array<Position, 3> kCanonical = {Position::kFilling, Position::kShipping,
                                                Position::kPharmacist};
constexpr std::int64_t kMinPINLength = 4;
constexpr std::int64_t kMaxPINLength = 32;

constexpr auto kPositions = enumtable::Of<Position>({
    {Position::kFilling, "filling"},
    {Position::kShipping, "shipping"},
    {Position::kPharmacist, "pharmacist"},
});

apperr::Field PINField() {
  static const apperr::Field field = *apperr::FieldByName("pin");
  return field;
}

}  // namespace

std::string String(Position position) { return std::string(kPositions.Name(position)); }

std::vector<Position> ParsePositions(const std::vector<std::string>& names) {
  std::vector<Position> out;
  for (Position p : kCanonical) {
    if (std::find(names.begin(), names.end(), String(p)) != names.end()) out.push_back(p);
  }
  return out;
}

errs::Result<void> ValidatePIN(std::string_view pin) {
  const auto length = static_cast<std::int64_t>(utf8::RuneCount(pin));
  if (length < kMinPINLength) {
    return errs::Fail(apperr::Invalid("validation.too_short")
                          .WithParams(apperr::WithField(
                              PINField(), apperr::MustParams({{"minLength", kMinPINLength}}))));
  }
  if (length > kMaxPINLength) {
    return errs::Fail(apperr::Invalid("validation.too_long")
                          .WithParams(apperr::WithField(
                              PINField(), apperr::MustParams({{"maxLength", kMaxPINLength}}))));
  }
  return {};
}

bool Entry::Offers(Position position) const {
  return std::find(positions.begin(), positions.end(), position) != positions.end();
}

std::vector<Candidate> Selectable(const std::vector<Entry>& entries,
                                  std::optional<Position> position) {
  std::vector<Candidate> out;
  for (const Entry& e : entries) {
    if (!e.HasPIN() || (position && !e.Offers(*position))) continue;
    Candidate c{e.account_id, {}, true};
    for (Position p : e.positions) c.positions.push_back(String(p));
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace kalvento::domain::staff
