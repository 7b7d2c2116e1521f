#include "internal/domain/workflow/policy.h"

#include <algorithm>
#include <string>
#include <vector>

#include "internal/domain/workflow/vocabulary.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::domain::workflow {
namespace {

bool Contains(const std::vector<std::string>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// The words a settled payment has.
bool Settled(std::string_view payment) {
  return payment == "paid" || payment == "received" || payment == "billed";
}

bool ControlCharacter(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

const jsonx::Fields<Selection>& Selection::JsonFields() {
  static const jsonx::Fields<Selection> fields{
      jsonx::Field<&Selection::statuses>("statuses"),
      jsonx::Field<&Selection::deliveries>("deliveries"),
  };
  return fields;
}

const jsonx::Fields<PrescriptionSelection>& PrescriptionSelection::JsonFields() {
  static const jsonx::Fields<PrescriptionSelection> fields{
      jsonx::Field<&PrescriptionSelection::statuses>("statuses"),
      jsonx::Field<&PrescriptionSelection::actions>("actions"),
  };
  return fields;
}

const jsonx::Fields<Payments>& Payments::JsonFields() {
  static const jsonx::Fields<Payments> fields{
      jsonx::Field<&Payments::pickup>("pickup"),
      jsonx::Field<&Payments::machine>("machine"),
      jsonx::Field<&Payments::shipping>("shipping"),
      jsonx::Field<&Payments::unknown>("unknown"),
  };
  return fields;
}

const jsonx::Fields<DeliveryPayment>& DeliveryPayment::JsonFields() {
  static const jsonx::Fields<DeliveryPayment> fields{
      jsonx::Field<&DeliveryPayment::delivery>("delivery"),
      jsonx::Field<&DeliveryPayment::payment>("payment"),
  };
  return fields;
}

const jsonx::Fields<FillingSelection>& FillingSelection::JsonFields() {
  static const jsonx::Fields<FillingSelection> fields{
      jsonx::Field<&FillingSelection::statuses>("statuses"),
      jsonx::Field<&FillingSelection::deliveries>("deliveries"),
      jsonx::Field<&FillingSelection::payments>("payments"),
      jsonx::Field<&FillingSelection::payment_overrides>("paymentOverrides"),
  };
  return fields;
}

const jsonx::Fields<Policy>& Policy::JsonFields() {
  static const jsonx::Fields<Policy> fields{
      jsonx::Field<&Policy::order_inbox>("orderInbox"),
      jsonx::Field<&Policy::prescription_inbox>("prescriptionInbox"),
      jsonx::Field<&Policy::filling>("filling"),
      jsonx::Field<&Policy::pickup>("pickup"),
      jsonx::Field<&Policy::shipping>("shipping"),
  };
  return fields;
}

Policy Defaults() {
  Policy p;
  p.order_inbox.statuses = OrderInboxStatuses();
  p.order_inbox.deliveries = DeliveryClasses();
  p.prescription_inbox.statuses = PrescriptionStatuses();
  p.prescription_inbox.actions = PrescriptionActions();
  // An order the office took into process goes on to the bench like a
  // confirmed one: otherwise the office's own default step would leave it
  // where nothing leads on.
  p.filling.statuses = FillingStatusesByDefault();
  p.filling.deliveries = DeliveryClasses();
  p.filling.payments =
      Payments{.pickup = "any", .machine = "any", .shipping = "settled", .unknown = "settled"};
  p.pickup.statuses = {"manufactured", "pickupready"};
  p.pickup.deliveries = {"pickup", "machine"};
  p.shipping.statuses = {"manufactured"};
  p.shipping.deliveries = {"shipping", "unknown"};
  return p;
}

std::string DeliveryKey(std::string_view value) {
  if (value.size() > kMaxDeliveryBytes || !utf8::Valid(value)) return {};
  for (std::size_t i = 0; i < value.size();) {
    const utf8::Rune r = utf8::DecodeRune(value.substr(i));
    if (ControlCharacter(r.value)) return {};
    i += r.size;
  }
  std::string key = textfold::Lower(textfold::TrimSpace(value));
  if (key.size() > kMaxDeliveryBytes) return {};
  return key;
}

std::string DeliveryClass(const Facts& facts) {
  if (textfold::Lower(facts.delivery_type) == "machine") return "machine";
  if (facts.channel == "pickup" || facts.channel == "shipping") return facts.channel;
  return "unknown";
}

bool Policy::Visible(std::string_view inbox, const Facts& facts) const {
  const std::vector<std::string>* statuses = nullptr;
  const std::vector<std::string>* deliveries = nullptr;
  if (inbox == "orderInbox") {
    statuses = &order_inbox.statuses;
    deliveries = &order_inbox.deliveries;
  } else if (inbox == "filling") {
    statuses = &filling.statuses;
    deliveries = &filling.deliveries;
  } else if (inbox == "pickup") {
    statuses = &pickup.statuses;
    deliveries = &pickup.deliveries;
  } else if (inbox == "shipping") {
    statuses = &shipping.statuses;
    deliveries = &shipping.deliveries;
  } else {
    return false;
  }
  return Contains(*statuses, facts.status) && Contains(*deliveries, DeliveryClass(facts));
}

std::string Policy::FillingBlocker(const Facts& facts) const {
  if (facts.pending) return "status_pending";
  if (!Contains(FillingStatuses(), facts.status) || !Contains(filling.statuses, facts.status)) {
    return "status_not_allowed";
  }
  if (!Contains(filling.deliveries, DeliveryClass(facts))) return "delivery_not_allowed";
  return FulfilmentBlocker(facts);
}

std::string Policy::FulfilmentBlocker(const Facts& facts) const {
  if (facts.pending) return "status_pending";
  if (facts.prescription != "received" && facts.prescription != "ok") {
    return "prescription_missing";
  }
  const std::string delivery = DeliveryClass(facts);
  std::string rule;
  if (delivery == "pickup") {
    rule = filling.payments.pickup;
  } else if (delivery == "machine") {
    rule = filling.payments.machine;
  } else if (delivery == "shipping") {
    rule = filling.payments.shipping;
  } else {
    rule = filling.payments.unknown;
  }
  if (const std::string key = DeliveryKey(facts.delivery_type); !key.empty()) {
    for (const DeliveryPayment& o : filling.payment_overrides) {
      if (DeliveryKey(o.delivery) == key) {
        rule = o.payment;
        break;
      }
    }
  }
  const bool settled = Settled(facts.payment);
  if (rule == "any") return {};
  if (rule == "settled") return settled ? std::string() : "payment_required";
  if (rule == "open-or-settled") {
    if (settled || facts.payment == "open" || facts.payment == "unpaid") return {};
  }
  return "payment_not_allowed";
}

bool Policy::PrescriptionVisible(std::string_view status) const {
  const std::vector<std::string> known = PrescriptionStatuses();
  const std::string_view word = Contains(known, status) ? status : "unknown";
  return Contains(prescription_inbox.statuses, word);
}

bool Policy::PrescriptionAction(std::string_view action) const {
  return Contains(prescription_inbox.actions, action);
}

}  // namespace kalvento::domain::workflow
