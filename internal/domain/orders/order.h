#pragma once

// An order as the pharmacy sees it, with the payment, prescription and
// delivery-channel states the partner platform reports and the predicates
// derived from them. Orders are plain values; the caller passes the current
// instant to every time-dependent predicate.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/domain/orders/byte_code.h"
#include "internal/domain/orders/order_number.h"
#include "internal/domain/orders/status.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::orders {

// The payment state: 1 open, 2 received, 3 billed, 4 paid, 5 unpaid,
// 6 unknown (a platform word none of the others), 7 initiated, 8 cancelled.
class PaymentStatus : public ByteCode<PaymentStatus> {
 public:
  using ByteCode::ByteCode;
  // The word; empty for unknown and unset.
  std::string_view String() const;
  // Received, billed or paid.
  bool IsSettled() const { return code_ >= 2 && code_ <= 4; }
};

inline constexpr PaymentStatus kPaymentOpen{1};
inline constexpr PaymentStatus kPaymentReceived{2};
inline constexpr PaymentStatus kPaymentBilled{3};
inline constexpr PaymentStatus kPaymentPaid{4};
inline constexpr PaymentStatus kPaymentUnpaid{5};
inline constexpr PaymentStatus kPaymentUnknown{6};
inline constexpr PaymentStatus kPaymentInitiated{7};
inline constexpr PaymentStatus kPaymentCancelled{8};

// Whether the prescription is at hand: 1 open, 2 received, 3 ok, 4 unknown.
class PrescriptionStatus : public ByteCode<PrescriptionStatus> {
 public:
  using ByteCode::ByteCode;
  std::string_view String() const;
  // Received or ok.
  bool IsPresent() const { return code_ == 2 || code_ == 3; }
};

inline constexpr PrescriptionStatus kPrescriptionOpen{1};
inline constexpr PrescriptionStatus kPrescriptionReceived{2};
inline constexpr PrescriptionStatus kPrescriptionOk{3};
inline constexpr PrescriptionStatus kPrescriptionUnknown{4};

// The delivery channel: 1 pickup, 2 shipping, 3 unknown.
class Channel : public ByteCode<Channel> {
 public:
  using ByteCode::ByteCode;
  // The German word shown to staff; empty for codes other than 1 to 3.
  std::string_view String() const;
  // The word of the API and the workflow: "pickup", "shipping" or "unknown".
  std::string_view WireString() const;
};

inline constexpr Channel kChannelPickup{1};
inline constexpr Channel kChannelShipping{2};
inline constexpr Channel kChannelUnknown{3};

struct Order {
  OrderNumber number;
  // The platform's own identifier; may be empty (writers then resolve it by
  // number).
  std::string shop_id;
  // A digest of the order's intake-relevant content; intake approvals are
  // filed under the number and this digest.
  std::string intake_fingerprint;
  // A status write was sent and is not yet confirmed by a re-read.
  bool status_pending = false;
  Status status;
  PaymentStatus payment;
  PrescriptionStatus prescription;
  Channel channel;
  std::string delivery_method;  // may be empty
  std::string delivery_type;    // e.g. "MACHINE" for a pickup machine
  clock::Instant created_at;    // the zero instant when unknown

  // The delivery method when there is one, else the delivery type.
  const std::string& SourceDeliveryValue() const;
  // New, confirmed or on hold.
  bool IsIntakeStage() const;
  // The prescription is at hand and the order is picked up or paid.
  bool HasFulfilmentEvidence() const;
  // Intake stage, payment settled and prescription at hand; the channel plays
  // no part, so a pickup order with an open payment needs no approval yet.
  bool NeedsIntakeApproval() const;
  bool IsWaitingForIntakeEvidence() const;
  // No write pending, confirmed, and fulfilment evidence.
  bool IsReady() const;
  // No write pending, confirmed, manufactured or pickupready, and fulfilment
  // evidence.
  bool CanBatchPrint() const;
  // Whole days since the order was placed, rounded towards minus infinity;
  // nothing when the creation time is unknown.
  std::optional<std::int64_t> AgeDays(clock::Instant now) const;
  // Placed strictly more than days × 24 hours before now; false without a
  // creation time or for days of 0 or less.
  bool IsStale(clock::Instant now, std::int64_t days) const;
  // The first instant from now on at which AgeDays or IsStale (for any
  // number of days) may answer differently than at now; both answer the
  // same for every instant in [now, the result). Now itself when now lies
  // on a day boundary of the order (one nanosecond later it is stale), the
  // largest instant without a creation time.
  clock::Instant AgeUnchangedUntil(clock::Instant now) const;
};

// A delivery value as the platform sends it and its label.
struct DeliveryOption {
  std::string value;
  std::string label;
  friend bool operator==(const DeliveryOption&, const DeliveryOption&) = default;
};

// The intake-approval state of an order as the order intake reports it.
struct IntakeApproval {
  bool required = false;
  bool approved = false;
  std::string signed_by;
  clock::Instant signed_at;
  std::string method;
  friend bool operator==(const IntakeApproval&, const IntakeApproval&) = default;
};

// The order intake's approvals as the room lists read them.
class IntakeApprovals {
 public:
  virtual ~IntakeApprovals() = default;
  virtual errs::Result<IntakeApproval> Approval(const ctx::Context& ctx, const tenant::ID& tenant,
                                                const Order& order) = 0;
  // What the pharmacy's approvals are answered from: the same object for as
  // long as no approval can have changed, another one after any change; null
  // when that cannot be told, and then every answer must be asked for again.
  virtual errs::Result<std::shared_ptr<const void>> ApprovalsState(const ctx::Context& /*ctx*/,
                                                                   const tenant::ID& /*tenant*/) {
    return std::shared_ptr<const void>();
  }
};

}  // namespace kalvento::domain::orders
