#pragma once

// The staff report: fillings weighed and released, the flowers and grams
// they held, the pharmacists who signed the releases and, only where the
// pharmacy switched operator analytics on, the filling operators and the
// shipping staff by name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/analytics/num.h"

namespace kalvento::domain::analytics {

// Times below are UTC texts "YYYY-MM-DDTHH:MM:SSZ" (empty when none), so
// that text order is time order.
struct ProtocolRecord {
  std::string signed_by{};
  std::string signed_at{};
  std::string recorded_at{};
  // The items' batch numbers joined by single blanks.
  std::string batch_number{};
  // Unset when not weighed on a scale or by hand.
  Num measured_grams{};
  std::string operator_name{};
};

struct ShippingRecord {
  std::string operator_name{};
  std::string at{};
};

struct PharmacistRow {
  std::string name{};
  std::int64_t signatures = 0;
  std::string last_at{};
  friend bool operator==(const PharmacistRow&, const PharmacistRow&) = default;
};

struct OperatorRow {
  std::string name{};
  std::int64_t fillings = 0;
  std::int64_t flowers = 0;
  double grams = 0;  // 3 places
  std::int64_t weighed = 0;
  std::string last_at{};
  friend bool operator==(const OperatorRow&, const OperatorRow&) = default;
};

struct ShippingRow {
  std::string name{};
  std::int64_t shipments = 0;
  std::string last_at{};
  friend bool operator==(const ShippingRow&, const ShippingRow&) = default;
};

struct StaffSample {
  int limit = 0;
  std::int64_t records = 0;
  // Fewer records than the limit came back: none were cut off.
  bool complete = false;
  friend bool operator==(const StaffSample&, const StaffSample&) = default;
};

struct StaffReport {
  std::int64_t fillings = 0;
  std::int64_t flowers = 0;
  double grams = 0;  // 3 places
  std::int64_t weighed = 0;
  std::int64_t signatures = 0;
  std::vector<PharmacistRow> pharmacists{};
  // At most 50 rows each, only when operators are included.
  std::vector<OperatorRow> operators{};
  std::vector<ShippingRow> shipping{};
  std::int64_t shipping_total = 0;
  std::int64_t operators_skipped = 0;
  bool operators_included = false;
  StaffSample sample{};
  friend bool operator==(const StaffReport&, const StaffReport&) = default;
};

inline constexpr std::size_t kMaxStaffRows = 50;

// The trimmed name, or nothing when it is empty, not UTF-8, longer than 80
// code points, or holds a control, format or surrogate character.
std::optional<std::string> NormalizeOperatorName(std::string_view name);
// Pieces of the batch text between blanks and , ; + / |; with none, 1 for a
// weighed record and 0 otherwise.
std::int64_t FlowerCount(const ProtocolRecord& record);

// The report over plain records, with an empty sample.
StaffReport AggregateStaff(const std::vector<ProtocolRecord>& records,
                           const std::vector<ShippingRecord>& shipments, bool include_operators);

}  // namespace kalvento::domain::analytics
