#pragma once

// The twelve order statuses, their properties and the rule that says which
// status may follow which. Statuses travel as their words; the numbers are
// internal to this component.

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string_view>

#include "internal/domain/orders/byte_code.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::orders {

// An order status code: 1 to 12 are the known statuses, 13 is the
// unrecognised status of an order whose platform word is none of them, 0 is
// no status. Codes above 13 have no word and every property false.
class Status : public ByteCode<Status> {
 public:
  using ByteCode::ByteCode;

  // The wire word; empty for 0, 13 and above.
  std::string_view String() const;

  bool IsKnown() const;
  // Whether a station may write this status (new, confirmed and canceled are
  // never written by a station).
  bool IsSettable() const;
  // Delivered, complete and canceled: writes that may go through the
  // pharmacy dashboard when the partner API cannot take them.
  bool RequiresDashboard() const;
  bool IsFulfilled() const;
  bool IsTerminal() const;
  bool IsOnHold() const;
  // Every status an open order can have, the unrecognised one included.
  bool ReservesStock() const;
};

std::ostream& operator<<(std::ostream& os, Status s);

inline constexpr Status kStatusNone{0};
inline constexpr Status kStatusNew{1};
inline constexpr Status kStatusConfirmed{2};
inline constexpr Status kStatusInProcess{3};
inline constexpr Status kStatusManufactured{4};
inline constexpr Status kStatusPickupReady{5};
inline constexpr Status kStatusDelivered{6};
inline constexpr Status kStatusComplete{7};
inline constexpr Status kStatusCanceled{8};
inline constexpr Status kStatusOnHoldFeedback{9};
inline constexpr Status kStatusOnHoldDocFeedback{10};
inline constexpr Status kStatusOnHoldMissingGoods{11};
inline constexpr Status kStatusOnHoldOther{12};
inline constexpr Status kStatusUnrecognised{13};

// The twelve known statuses in code order, the order in which every walk over
// all statuses goes.
std::array<Status, 12> AllStatuses();

// The status whose word equals word exactly (case-sensitive, no trimming);
// otherwise order.status_unknown with the input as value.
errs::Result<Status> ParseStatus(std::string_view word);

// The status whose word equals text exactly, or the unrecognised status 13.
Status ClassifyStatus(std::string_view text);

// Whether a station may ask for target at all: order.status_unknown for a
// status that is not known, order.status_not_settable for new, confirmed and
// canceled; both with the target and its word.
errs::Result<void> CheckSettable(Status target);

// Whether an order in from may be moved to to. Orders move forward along
// new, confirmed, inprocess, manufactured, pickupready, delivered, complete
// (skipping is allowed), may be put on hold from any status that is not
// final, leave hold to any settable status, and never leave complete or
// canceled. Cancelling is not a transition: it has a path of its own.
errs::Result<void> CheckTransition(Status from, Status to);

}  // namespace kalvento::domain::orders
