/*
 * Answers questions about a status from one constant table of words, flags and ranks. The property
 * methods fetch a row through RowOf and fall back to an empty word or false when a code has none;
 * ClassifyStatus searches the same rows by word, and ParseStatus turns its miss into an error.
 * CheckSettable and CheckTransition only judge a requested status: they return success or a fault
 * built by StatusFault, and write nothing.
 */
#include "internal/domain/orders/status.h"

#include <ostream>

#include "internal/domain/orders/order_error.h"

namespace kalvento::domain::orders {
namespace {

struct StatusRow {
  std::string_view word;
  bool settable;
  bool requires_dashboard;
  bool fulfilled;
  bool terminal;
  bool on_hold;
  int rank;  // position on the main line; 0 for none
};

// Indexed by code - 1 for the known statuses.
constexpr std::array<StatusRow, 12> kStatusRows = {{
    {"new", false, false, false, false, false, 1},
    {"confirmed", false, false, false, false, false, 2},
    {"inprocess", true, false, false, false, false, 3},
    {"manufactured", true, false, false, false, false, 4},
    {"pickupready", true, false, false, false, false, 5},
    {"delivered", true, true, true, false, false, 6},
    {"complete", true, true, true, true, false, 7},
    {"canceled", false, true, false, true, false, 0},
    {"onhold_feedback", true, false, false, false, true, 0},
    {"onhold_doc_feedback", true, false, false, false, true, 0},
    {"onhold_missing_goods", true, false, false, false, true, 0},
    {"onhold_other", true, false, false, false, true, 0},
}};

// Null for 0 and for anything above 12. The range test must come before the subtraction, since 0
// would index far outside the table and 13 one past its end.
const StatusRow* RowOf(Status s) {
  if (s.code() < 1 || s.code() > kStatusRows.size()) return nullptr;
  return &kStatusRows[s.code() - 1];
}

// The value is the word of the target, not of the source, so it is empty when the target is 0, 13
// or above.
errs::Error StatusFault(apperr::Code code, Status from, Status to) {
  OrderError e(code);
  e.from = from;
  e.to = to;
  e.value = std::string(to.String());
  return Raise(std::move(e));
}

}  // namespace

std::string_view Status::String() const {
  const StatusRow* row = RowOf(*this);
  return row != nullptr ? row->word : std::string_view();
}

bool Status::IsKnown() const { return RowOf(*this) != nullptr; }

bool Status::IsSettable() const {
  const StatusRow* row = RowOf(*this);
  return row != nullptr && row->settable;
}

bool Status::RequiresDashboard() const {
  const StatusRow* row = RowOf(*this);
  return row != nullptr && row->requires_dashboard;
}

bool Status::IsFulfilled() const {
  const StatusRow* row = RowOf(*this);
  return row != nullptr && row->fulfilled;
}

bool Status::IsTerminal() const {
  const StatusRow* row = RowOf(*this);
  return row != nullptr && row->terminal;
}

bool Status::IsOnHold() const {
  const StatusRow* row = RowOf(*this);
  return row != nullptr && row->on_hold;
}

bool Status::ReservesStock() const {
  // Status 13 has no row, so it has to be answered before the lookup, which would give false.
  // Below, both flags count: delivered is fulfilled but not terminal, canceled is terminal but not
  // fulfilled.
  if (*this == kStatusUnrecognised) return true;
  const StatusRow* row = RowOf(*this);
  return row != nullptr && !row->fulfilled && !row->terminal;
}

std::ostream& operator<<(std::ostream& os, Status s) {
  // Widened to int because an eight-bit code would print as a character.
  os << static_cast<int>(s.code());
  if (!s.String().empty()) os << " (" << s.String() << ")";
  return os;
}

std::array<Status, 12> AllStatuses() {
  std::array<Status, 12> all;
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = Status(static_cast<std::uint8_t>(i + 1));
  return all;
}

errs::Result<Status> ParseStatus(std::string_view word) {
  const Status s = ClassifyStatus(word);
  if (s == kStatusUnrecognised) {
    OrderError e("order.status_unknown");
    e.value = std::string(word);
    return errs::Fail(Raise(std::move(e)));
  }
  return s;
}

Status ClassifyStatus(std::string_view text) {
  for (std::size_t i = 0; i < kStatusRows.size(); ++i) {
    if (kStatusRows[i].word == text) return Status(static_cast<std::uint8_t>(i + 1));
  }
  return kStatusUnrecognised;
}

errs::Result<void> CheckSettable(Status target) {
  // Tested first because IsSettable is also false for an unknown status, which would then be
  // reported as not settable.
  if (!target.IsKnown()) return errs::Fail(StatusFault("order.status_unknown", Status(), target));
  if (!target.IsSettable()) {
    return errs::Fail(StatusFault("order.status_not_settable", Status(), target));
  }
  return {};
}

errs::Result<void> CheckTransition(Status from, Status to) {
  if (!from.IsKnown() || !to.IsKnown()) {
    return errs::Fail(StatusFault("order.status_unknown", from, to));
  }
  if (to == kStatusNew || to == kStatusConfirmed || to == kStatusCanceled) {
    return errs::Fail(StatusFault("order.status_not_settable", from, to));
  }
  // Has to precede the equality test below: complete to complete is refused, while delivered to
  // delivered passes as a repeat.
  if (from == kStatusComplete || from == kStatusCanceled) {
    return errs::Fail(StatusFault("order.status_transition_invalid", from, to));
  }
  // Holds have rank 0, so they are settled before ranks are compared; manufactured (4) to a hold
  // (0) would otherwise look like a step back.
  if (to == from || to.IsOnHold() || from.IsOnHold()) return {};
  // Both rows exist, as both statuses are known by now. Confirmed (2) to manufactured (4) passes,
  // pickupready (5) to inprocess (3) falls through to the fault.
  if (RowOf(to)->rank > RowOf(from)->rank) return {};
  return errs::Fail(StatusFault("order.status_transition_invalid", from, to));
}

}  // namespace kalvento::domain::orders
