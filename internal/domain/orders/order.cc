#include "internal/domain/orders/order.h"

#include <array>
#include <limits>

namespace kalvento::domain::orders {
namespace {

constexpr std::int64_t kSecondsPerDay = 24 * 60 * 60;

// now − then as whole seconds and a nanosecond remainder in [0, 1 s), so that
// instants at the two ends of the range cannot overflow the difference.
struct Elapsed {
  std::int64_t seconds;
  std::int64_t nanos;
};

Elapsed ElapsedBetween(clock::Instant then, clock::Instant now) {
  // Whole seconds and the nanosecond rest, split on the count itself: the
  // seconds of an instant near either end of the range do not fit back
  // into nanoseconds.
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  auto split = [](clock::Instant t) {
    const std::int64_t ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    std::int64_t secs = ns / kNanosPerSecond;
    std::int64_t rest = ns % kNanosPerSecond;
    if (rest < 0) {
      rest += kNanosPerSecond;
      secs -= 1;
    }
    return Elapsed{secs, rest};
  };
  const Elapsed n = split(now);
  const Elapsed t = split(then);
  Elapsed e{n.seconds - t.seconds, n.nanos - t.nanos};
  if (e.nanos < 0) {
    e.seconds -= 1;
    e.nanos += 1'000'000'000;
  }
  return e;
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if (a % b != 0 && a < 0) --q;
  return q;
}

}  // namespace

std::string_view PaymentStatus::String() const {
  static constexpr std::array<std::string_view, 9> kWords = {
      "", "open", "received", "billed", "paid", "unpaid", "", "initiated", "cancelled"};
  return code_ < kWords.size() ? kWords[code_] : std::string_view();
}

std::string_view PrescriptionStatus::String() const {
  static constexpr std::array<std::string_view, 4> kWords = {"", "open", "received", "ok"};
  return code_ < kWords.size() ? kWords[code_] : std::string_view();
}

std::string_view Channel::String() const {
  static constexpr std::array<std::string_view, 4> kWords = {"", "abholung", "versand",
                                                             "unbekannt"};
  return code_ < kWords.size() ? kWords[code_] : std::string_view();
}

std::string_view Channel::WireString() const {
  if (*this == kChannelPickup) return "pickup";
  if (*this == kChannelShipping) return "shipping";
  return "unknown";
}

const std::string& Order::SourceDeliveryValue() const {
  return delivery_method.empty() ? delivery_type : delivery_method;
}

bool Order::IsIntakeStage() const {
  return status == kStatusNew || status == kStatusConfirmed || status.IsOnHold();
}

bool Order::HasFulfilmentEvidence() const {
  return prescription.IsPresent() && (channel == kChannelPickup || payment.IsSettled());
}

bool Order::NeedsIntakeApproval() const {
  return IsIntakeStage() && payment.IsSettled() && prescription.IsPresent();
}

bool Order::IsWaitingForIntakeEvidence() const {
  return IsIntakeStage() && !HasFulfilmentEvidence();
}

bool Order::IsReady() const {
  return !status_pending && status == kStatusConfirmed && HasFulfilmentEvidence();
}

bool Order::CanBatchPrint() const {
  return !status_pending &&
         (status == kStatusConfirmed || status == kStatusManufactured ||
          status == kStatusPickupReady) &&
         HasFulfilmentEvidence();
}

std::optional<std::int64_t> Order::AgeDays(clock::Instant now) const {
  if (clock::IsZero(created_at)) return std::nullopt;
  // The nanosecond remainder lies in [0, 1 s) and so never carries the
  // seconds across a day boundary.
  return FloorDiv(ElapsedBetween(created_at, now).seconds, kSecondsPerDay);
}

bool Order::IsStale(clock::Instant now, std::int64_t days) const {
  if (clock::IsZero(created_at) || days <= 0) return false;
  // Beyond the range of instants nothing can be older.
  constexpr std::int64_t kMaxDays = std::numeric_limits<std::int64_t>::max() / kSecondsPerDay;
  if (days > kMaxDays) return false;
  const Elapsed e = ElapsedBetween(created_at, now);
  const std::int64_t threshold = days * kSecondsPerDay;
  return e.seconds > threshold || (e.seconds == threshold && e.nanos > 0);
}

clock::Instant Order::AgeUnchangedUntil(clock::Instant now) const {
  if (clock::IsZero(created_at)) return clock::Instant::max();
  // Beyond the range a day further would not fit: no instant is promised.
  if (now > clock::Instant::max() - std::chrono::hours(48)) return now;
  const Elapsed e = ElapsedBetween(created_at, now);
  const std::int64_t into_day = e.seconds - FloorDiv(e.seconds, kSecondsPerDay) * kSecondsPerDay;
  if (into_day == 0 && e.nanos == 0) return now;
  return now + std::chrono::seconds(kSecondsPerDay - into_day) - std::chrono::nanoseconds(e.nanos);
}

}  // namespace kalvento::domain::orders
