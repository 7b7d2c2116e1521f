#pragma once

// The office's list of open orders: one row per order with what the office
// shows about its customer and delivery, and the one filter every list of
// rows is narrowed with.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/domain/orders/order.h"
#include "internal/platform/clock/clock.h"

namespace kalvento::domain::orders {

// An order with its customer and delivery details; every predicate of Order
// applies to it.
struct OfficeRow : Order {
  std::string first_name;
  std::string last_name;
  std::string city;
  double value = 0;
  bool value_known = false;
  // The office delivery word the shop integration derives ("pickup",
  // "express", "machine", "standard", "expressplus", ...).
  std::string delivery;
  std::string payment_attribute;  // trimmed

  // Both names trimmed and joined by one blank; the other one alone when a
  // name is empty as stored.
  std::string FullName() const;
  std::string CustomerName() const { return FullName(); }
  std::string DisplayName() const { return FullName(); }
  // The full name and the trimmed city joined by ", ", or whichever of the
  // two is not empty.
  std::string SearchName() const;
  // "pickup", "express", "machine", "standard" or "unknown".
  std::string DeliveryName() const;
  // "paid", "unpaid", "initiated", "cancelled" or "unknown".
  std::string_view PaymentWord() const;
  // "received" (received or ok), "open" or "unknown".
  std::string_view PrescriptionWord() const;
};

// The criteria of one office list; an empty text or zero number is no
// criterion.
struct OfficeFilter {
  // The row's source delivery value, exactly.
  std::string delivery_value;
  // Only a known status (1 to 12) filters.
  Status status;
  // The row's payment word, exactly.
  std::string payment;
  // The row's prescription word, exactly.
  std::string prescription;
  // The row's delivery name, exactly.
  std::string delivery;
  // Above 0: the row has a creation time and is at least this many whole days
  // old.
  std::int64_t min_age_days = 0;
  // Free text, trimmed and lower-cased, found in the order number or the
  // search name.
  std::string query;

  bool Keep(clock::Instant now, const OfficeRow& row) const;
};

// A filter ready for a list: its free text trimmed and lower-cased once, not
// once per row. Holds the filter by reference.
// A row's texts as the free-text search compares them, lower-cased once
// for every search of the same rows.
// Folded once for a row and shared by the folds of the documents after it:
// refolding an unchanged row copies a pointer, not its texts.
class FoldedOfficeRow {
 public:
  FoldedOfficeRow(std::string number, std::string name)
      : texts_(std::make_shared<const Texts>(Texts{std::move(number), std::move(name)})) {}
  const std::string& number() const { return texts_->number; }
  const std::string& name() const { return texts_->name; }

 private:
  struct Texts {
    std::string number;
    std::string name;
  };
  std::shared_ptr<const Texts> texts_;
};
std::vector<FoldedOfficeRow> FoldOfficeRows(const std::vector<OfficeRow>& rows);
// FoldOfficeRows, taking the fold of each row whose number and names are
// those of a row among `earlier` (folded as `earlier_folds`) from there: a
// changed order is folded again, the others are not.
std::vector<FoldedOfficeRow> RefoldOfficeRows(const std::vector<OfficeRow>& rows,
                                              const std::vector<OfficeRow>& earlier,
                                              const std::vector<FoldedOfficeRow>& earlier_folds);

class OfficeMatcher {
 public:
  explicit OfficeMatcher(const OfficeFilter& filter);
  bool Keep(clock::Instant now, const OfficeRow& row) const;
  // The same test with the row's texts already folded (FoldOfficeRows).
  bool Keep(clock::Instant now, const OfficeRow& row, const FoldedOfficeRow& folded) const;

 private:
  const OfficeFilter& filter_;
  std::string folded_query_;
};

// The rows the filter keeps (and `also`, when given), in the order in which
// they came; only the rows kept are copied.
std::vector<OfficeRow> FilterOffice(const std::vector<OfficeRow>& rows, clock::Instant now,
                                    const OfficeFilter& filter,
                                    bool (*also)(const OfficeRow&) = nullptr);

}  // namespace kalvento::domain::orders
