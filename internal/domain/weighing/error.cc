/*
 * Turns a Fault, a code with the values belonging to it, into an error that reads as a weighing
 * message and matches as an application error. Error keeps the fault for its text and an apperr
 * built from the same code, to which Matches and Extract delegate. NewError and CodeError build
 * such errors, FaultOf and CodeOf read them back, and WithOrder fills in an order number that was
 * not known where the error arose.
 */
#include "internal/domain/weighing/error.h"

#include "internal/platform/format/format.h"

namespace kalvento::domain::weighing {

// The code is read from the member because the parameter has been moved from; fault_ must
// therefore be declared ahead of app_.
Error::Error(Fault fault) : fault_(std::move(fault)), app_(apperr::New(fault_.code)) {}

std::string Error::Message() const {
  const Fault& f = fault_;
  const std::string_view code = f.code.String();
  if (code == "order.not_found") return format::Sprintf("weighing: order %q not found", f.order);
  if (code == "weighing.below_tare") {
    // The deviation is negative below the tare, and the sentence already says below, so the sign
    // is dropped. The tolerance messages keep it to show the direction.
    return format::Sprintf("weighing: the pan is %s below its tare", f.deviation.Abs().String());
  }
  if (code == "weighing.not_stable") {
    return format::Sprintf("weighing: scale reported %s as unsettled for order %q",
                           f.measured.String(), f.order);
  }
  if (code == "weighing.unit_unknown") {
    return format::Sprintf("weighing: scale reported the unit %q, which this server does not read",
                           f.unit);
  }
  if (code == "weighing.not_confirmed") {
    return format::Sprintf("weighing: order %q carries no operator confirmation", f.order);
  }
  if (code == "weighing.qr_unreadable") {
    return "weighing: scanned payload contains no order number";
  }
  if (code == "weighing.clock_mismatch") {
    return format::Sprintf(
        "weighing: the station dated the confirmation for order %q in the future; its clock runs "
        "ahead of the server's",
        f.order);
  }
  if (code == "weighing.target_unknown") {
    return format::Sprintf("weighing: order %q states no complete target weight", f.order);
  }
  if (code == "weighing.weight_invalid") {
    return format::Sprintf("weighing: invalid weight %s for order %q", f.measured.String(),
                           f.order);
  }
  if (code == "weighing.already_recorded") {
    return format::Sprintf("weighing: order %q already carries %s recorded at %s", f.order,
                           f.measured.String(), clock::FormatRFC3339(f.recorded_at));
  }
  if (code == "weighing.operator_missing") {
    return format::Sprintf("weighing: order %q names no operator", f.order);
  }
  if (code == "weighing.tolerance_exceeded") {
    return format::Sprintf("weighing: order %q deviates by %s from a target of %s, tolerance %s",
                           f.order, f.deviation.String(), f.target.String(), f.tolerance.String());
  }
  if (code == "weighing.confirmation_expired") {
    return format::Sprintf("weighing: the operator confirmation for order %q is older than %s",
                           f.order, "5m0s");
  }
  if (code == "weighing.item_tolerance_exceeded") {
    return format::Sprintf(
        "weighing: order %q position %d deviates by %s from a target of %s, tolerance %s", f.order,
        f.line, f.deviation.String(), f.target.String(), f.tolerance.String());
  }
  // A code without its own sentence still gives a usable text with the code and the order.
  return format::Sprintf("weighing: %s (order %q)", code, f.order);
}

bool Error::Matches(const errs::Error& target) const { return app_.node()->Matches(target); }

std::shared_ptr<const errs::Node> Error::Extract(
    const std::function<bool(const errs::Node&)>& want) const {
  // Hands out the inner application error when the caller's predicate accepts it, with shared
  // ownership so that it can outlive this error.
  return want(*app_.node()) ? app_.shared_node() : nullptr;
}

errs::Error NewError(Fault fault) { return errs::Error(std::make_shared<Error>(std::move(fault))); }

errs::Error CodeError(apperr::Code code, std::string order) {
  return NewError(Fault{.code = code, .order = std::move(order)});
}

std::shared_ptr<const Error> FaultOf(const errs::Error& err) { return errs::As<Error>(err); }

// Empty for an error that is not a weighing fault, so callers can test for that before trying
// other kinds.
std::string CodeOf(const errs::Error& err) {
  auto fault = FaultOf(err);
  return fault ? std::string(fault->code().String()) : std::string();
}

errs::Error WithOrder(const errs::Error& err, const std::string& order) {
  // Looks at the error's own node and not inside a wrapper, since rebuilding from a nested fault
  // would lose what the wrapper says.
  auto fault = std::dynamic_pointer_cast<const Error>(err.shared_node());
  // An order already named is kept: a fault for AB-1 passed with AB-2 still says AB-1.
  if (!fault || !fault->fault().order.empty()) return err;
  Fault filled = fault->fault();
  filled.order = order;
  return NewError(std::move(filled));
}

}  // namespace kalvento::domain::weighing
