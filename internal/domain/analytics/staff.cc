#include "internal/domain/analytics/staff.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "internal/platform/textfold/textfold.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::domain::analytics {
namespace {

constexpr std::size_t kMaxNameRunes = 80;
constexpr std::string_view kUnknownPharmacist = "Unbekannt";

bool ForbiddenInName(char32_t r) {
  switch (u_charType(static_cast<UChar32>(r))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
      return true;
    default:
      return false;
  }
}

// Rows keyed by the lower-cased name that keep the spelling seen first.
template <class Row>
Row& RowFor(std::vector<Row>& rows, std::unordered_map<std::string, std::size_t>& index,
            const std::string& name) {
  auto [it, fresh] = index.try_emplace(textfold::Lower(name), rows.size());
  if (fresh) rows.push_back(Row{.name = name});
  return rows[it->second];
}

void Later(std::string& last, const std::string& at) {
  if (at > last) last = at;
}

}  // namespace

std::optional<std::string> NormalizeOperatorName(std::string_view name) {
  const std::string_view trimmed = textfold::TrimSpace(name);
  if (trimmed.empty() || !utf8::Valid(trimmed)) return std::nullopt;
  std::size_t runes = 0;
  for (std::size_t i = 0; i < trimmed.size(); ++runes) {
    const utf8::Rune r = utf8::DecodeRune(trimmed.substr(i));
    if (ForbiddenInName(r.value)) return std::nullopt;
    i += r.size;
  }
  if (runes > kMaxNameRunes) return std::nullopt;
  return std::string(trimmed);
}

std::int64_t FlowerCount(const ProtocolRecord& record) {
  constexpr std::string_view kSeparators = " \t\n\r,;+/|";
  std::int64_t pieces = 0;
  std::size_t i = 0;
  const std::string_view text = record.batch_number;
  while (i < text.size()) {
    const std::size_t start = text.find_first_not_of(kSeparators, i);
    if (start == std::string_view::npos) break;
    ++pieces;
    i = text.find_first_of(kSeparators, start);
    if (i == std::string_view::npos) break;
  }
  if (pieces > 0) return pieces;
  return record.measured_grams.IsSet() ? 1 : 0;
}

StaffReport AggregateStaff(const std::vector<ProtocolRecord>& records,
                           const std::vector<ShippingRecord>& shipments, bool include_operators) {
  StaffReport report;
  double grams = 0;
  std::map<std::string, PharmacistRow> pharmacists;
  std::vector<OperatorRow> operators;
  std::vector<double> operator_grams;
  std::unordered_map<std::string, std::size_t> operator_index;

  for (const ProtocolRecord& r : records) {
    ++report.fillings;
    const bool weighed = r.measured_grams.IsSet();
    if (weighed) {
      ++report.weighed;
      grams += r.measured_grams.Value();
    }
    const std::int64_t flowers = FlowerCount(r);
    report.flowers += flowers;
    // A filling nobody released is no one's signature: only a release
    // makes a pharmacist's row, under "Unbekannt" when the name it was
    // filed under is not a usable name.
    if (!textfold::TrimSpace(r.signed_by).empty()) {
      ++report.signatures;
      const std::string key =
          NormalizeOperatorName(r.signed_by).value_or(std::string(kUnknownPharmacist));
      PharmacistRow& p = pharmacists.try_emplace(key, PharmacistRow{.name = key}).first->second;
      ++p.signatures;
      Later(p.last_at, r.signed_at);
    }

    if (!include_operators) continue;
    const auto name = NormalizeOperatorName(r.operator_name);
    if (!name) continue;
    OperatorRow& o = RowFor(operators, operator_index, *name);
    operator_grams.resize(operators.size());
    ++o.fillings;
    o.flowers += flowers;
    if (weighed) {
      ++o.weighed;
      operator_grams[static_cast<std::size_t>(&o - operators.data())] += r.measured_grams.Value();
    }
    Later(o.last_at, r.recorded_at);
  }

  report.grams = RoundHalfUp(3, grams);
  for (auto& [key, row] : pharmacists) report.pharmacists.push_back(std::move(row));
  std::stable_sort(report.pharmacists.begin(), report.pharmacists.end(),
                   [](const PharmacistRow& a, const PharmacistRow& b) {
                     if (a.signatures != b.signatures) return a.signatures > b.signatures;
                     return a.name < b.name;
                   });

  report.operators_included = include_operators;
  if (!include_operators) return report;

  for (std::size_t i = 0; i < operators.size(); ++i) {
    operators[i].grams = RoundHalfUp(3, operator_grams[i]);
  }
  std::stable_sort(operators.begin(), operators.end(),
                   [](const OperatorRow& a, const OperatorRow& b) {
                     if (a.fillings != b.fillings) return a.fillings > b.fillings;
                     return a.name < b.name;
                   });
  if (operators.size() > kMaxStaffRows) {
    report.operators_skipped = static_cast<std::int64_t>(operators.size() - kMaxStaffRows);
    operators.resize(kMaxStaffRows);
  }
  report.operators = std::move(operators);

  std::vector<ShippingRow> shipping;
  std::unordered_map<std::string, std::size_t> shipping_index;
  for (const ShippingRecord& s : shipments) {
    const auto name = NormalizeOperatorName(s.operator_name);
    if (!name) continue;
    ++report.shipping_total;
    ShippingRow& row = RowFor(shipping, shipping_index, *name);
    ++row.shipments;
    Later(row.last_at, s.at);
  }
  std::stable_sort(shipping.begin(), shipping.end(),
                   [](const ShippingRow& a, const ShippingRow& b) {
                     if (a.shipments != b.shipments) return a.shipments > b.shipments;
                     return a.name < b.name;
                   });
  if (shipping.size() > kMaxStaffRows) shipping.resize(kMaxStaffRows);
  report.shipping = std::move(shipping);
  return report;
}

}  // namespace kalvento::domain::analytics
