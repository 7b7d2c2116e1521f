/*
 * Builds, finds and prints the shipping fault, and decides what a failed carrier connection turns
 * into. The Raise functions wrap a filled Error as a shared, immutable node, and FindError gets it
 * back from any depth of the chain. Decisions such as Paid and CarrierFault then rest on its code
 * alone, never on the text.
 */
#include "internal/domain/shipping/error.h"

#include <utility>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/format/format.h"

namespace kalvento::domain::shipping {
namespace {

// Items are separated by one blank inside brackets: street and city give "[street city]", no items
// give "[]".
std::string ListText(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
  return out + "]";
}

// The carrier codes a connection's fault keeps when the coordinator reports
// it; every other failure means only that no label was acquired.
bool Relayed(apperr::Code code) {
  return code == apperr::Code("shipping.shipment_conflict") ||
         code == apperr::Code("shipping.carrier_refused") ||
         code == apperr::Code("shipping.carrier_unknown") ||
         code == apperr::Code("shipping.recipient_incomplete") ||
         code == apperr::Code("validation.out_of_range");
}

}  // namespace

// The first detail that is set picks the form: tracking, then missing fields, then the carrier. An
// order A-1 with tracking X and no cause reads "shipping A-1: <code> (tracking X)".
std::string Error::Message() const {
  std::string prefix = "shipping";
  if (!order.empty()) prefix += " " + order;
  const std::string_view c = code.String();
  if (!tracking.empty()) {
    // An absent cause is left out rather than printed as a placeholder.
    if (!cause) return format::Sprintf("%s: %s (tracking %s)", prefix, c, tracking);
    return format::Sprintf("%s: %s (tracking %s): %v", prefix, c, tracking, cause);
  }
  // This form and the carrier one below leave the cause out of the text. It stays reachable
  // through Causes.
  if (!missing.empty()) return format::Sprintf("%s: %s (missing %s)", prefix, c, ListText(missing));
  if (code == apperr::Code("shipping.carrier_unknown")) {
    return format::Sprintf("%s: %s (%s)", prefix, c, String(carrier));
  }
  if (!cause) return prefix + ": " + std::string(c);
  return format::Sprintf("%s: %s: %v", prefix, c, cause);
}

// Only codes are compared, so faults for different orders or tracking numbers match when their
// codes are equal.
bool Error::Matches(const errs::Error& target) const {
  if (const auto* other = dynamic_cast<const Error*>(target.node())) return other->code == code;
  if (const auto* fault = dynamic_cast<const apperr::Fault*>(target.node())) {
    return fault->code() == code;
  }
  return false;
}

errs::Error Raise(Error e) { return errs::Error(std::make_shared<const Error>(std::move(e))); }

errs::Error Raise(apperr::Code code, std::string order, errs::Error cause) {
  Error e(code);
  e.order = std::move(order);
  e.cause = std::move(cause);
  return Raise(std::move(e));
}

errs::Error RaiseTracking(apperr::Code code, std::string order, std::string tracking,
                          errs::Error cause) {
  Error e(code);
  e.order = std::move(order);
  e.tracking = std::move(tracking);
  e.cause = std::move(cause);
  return Raise(std::move(e));
}

std::shared_ptr<const Error> FindError(const errs::Error& err) { return errs::As<Error>(err); }

bool HasCode(const errs::Error& err, apperr::Code code) {
  auto e = FindError(err);
  return e && e->code == code;
}

// A pending recovery belongs here because a claim alone cannot show whether the carrier has
// already charged.
bool Paid(const Error& e) {
  return e.code == apperr::Code("shipping.label_unpersisted") ||
         e.code == apperr::Code("shipping.label_recovery_failed") ||
         e.code == apperr::Code("shipping.label_recovery_pending") ||
         e.code == apperr::Code("shipping.shipment_unconfirmed");
}

errs::Error CarrierFault(std::string_view order, const errs::Error& err) {
  if (auto found = FindError(err); found && Relayed(found->code)) {
    // The found fault is shared and const, so the order is set on a copy. Its missing fields,
    // carrier and cause are kept, but wrappers around it in err are dropped.
    Error copy = *found;
    copy.order = std::string(order);
    return Raise(std::move(copy));
  }
  // The original error becomes the cause, so its details stay in the chain even though its code is
  // not relayed.
  return Raise("shipping.label_not_acquired", std::string(order), err);
}

}  // namespace kalvento::domain::shipping
