#pragma once

// The pharmacy's workflow policy: which orders each inbox and room lists,
// which prescriptions the prescription inbox shows and which actions it
// offers, and which payment must hold before an order is filled. The policy
// is a value merged from the stored settings over built-in defaults; the
// deciding operations are pure and never fail.

#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::domain::workflow {

// Orders by status word and delivery class.
struct Selection {
  std::vector<std::string> statuses{};
  std::vector<std::string> deliveries{};

  static const jsonx::Fields<Selection>& JsonFields();
  friend bool operator==(const Selection&, const Selection&) = default;
};

struct PrescriptionSelection {
  std::vector<std::string> statuses{};
  std::vector<std::string> actions{};

  static const jsonx::Fields<PrescriptionSelection>& JsonFields();
  friend bool operator==(const PrescriptionSelection&, const PrescriptionSelection&) = default;
};

// One payment rule ("settled", "open-or-settled", "any") per delivery class.
struct Payments {
  std::string pickup{};
  std::string machine{};
  std::string shipping{};
  std::string unknown{};

  static const jsonx::Fields<Payments>& JsonFields();
  friend bool operator==(const Payments&, const Payments&) = default;
};

// A payment rule for one platform delivery value, kept as entered.
struct DeliveryPayment {
  std::string delivery{};
  std::string payment{};

  static const jsonx::Fields<DeliveryPayment>& JsonFields();
  friend bool operator==(const DeliveryPayment&, const DeliveryPayment&) = default;
};

struct FillingSelection {
  std::vector<std::string> statuses{};
  std::vector<std::string> deliveries{};
  Payments payments{};
  std::vector<DeliveryPayment> payment_overrides{};

  static const jsonx::Fields<FillingSelection>& JsonFields();
  friend bool operator==(const FillingSelection&, const FillingSelection&) = default;
};

// An order described in words, as the deciding operations take it.
struct Facts {
  std::string status{};
  std::string payment{};
  std::string prescription{};
  // The platform's delivery value.
  std::string delivery_type{};
  std::string channel{};
  bool pending = false;
};

struct Policy {
  Selection order_inbox{};
  PrescriptionSelection prescription_inbox{};
  FillingSelection filling{};
  Selection pickup{};
  Selection shipping{};

  static const jsonx::Fields<Policy>& JsonFields();
  friend bool operator==(const Policy&, const Policy&) = default;

  // Whether the order shows in the inbox ("orderInbox", "filling", "pickup",
  // "shipping"); an unknown inbox shows nothing.
  bool Visible(std::string_view inbox, const Facts& facts) const;
  // Why the order may not be filled; empty when it may.
  std::string FillingBlocker(const Facts& facts) const;
  bool FillingReady(const Facts& facts) const { return FillingBlocker(facts).empty(); }
  // Why the order lacks the evidence to move on (prescription at hand,
  // payment as its delivery's rule demands); empty when it has it.
  std::string FulfilmentBlocker(const Facts& facts) const;
  bool FulfilmentEvidence(const Facts& facts) const { return FulfilmentBlocker(facts).empty(); }
  bool PrescriptionVisible(std::string_view status) const;
  bool PrescriptionAction(std::string_view action) const;
};

// A refused policy input: Field is the path of the first offending part
// ("workflow", "pickup.statuses", "filling.payments.machine", ...).
class ValidationError final : public errs::Node {
 public:
  explicit ValidationError(std::string field) : field_(std::move(field)) {}
  std::string Message() const override { return "workflow: invalid " + field_; }
  const std::string& field() const { return field_; }

 private:
  std::string field_{};
};

// The default policy; every call gives fresh lists.
Policy Defaults();

// The stored JSON laid over the defaults. Empty or blank input gives the
// defaults. Any fault gives a ValidationError naming the first offending
// path; the policy is then the empty one (Policy{}), never a partly merged
// one.
errs::Result<Policy> Merge(std::string_view stored);

// The normalised key of a platform delivery value (trimmed, lower case), or
// the empty text when the value is unusable.
std::string DeliveryKey(std::string_view value);

// The delivery class of an order: "machine", "pickup", "shipping" or
// "unknown".
std::string DeliveryClass(const Facts& facts);

}  // namespace kalvento::domain::workflow
