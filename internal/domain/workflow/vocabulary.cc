#include "internal/domain/workflow/vocabulary.h"

namespace kalvento::domain::workflow {

std::vector<std::string> OrderInboxStatuses() {
  return {"new",
          "confirmed",
          "inprocess",
          "manufactured",
          "pickupready",
          "delivered",
          "onhold_feedback",
          "onhold_doc_feedback",
          "onhold_missing_goods",
          "onhold_other"};
}

std::vector<std::string> FillingStatuses() {
  return {"new",
          "confirmed",
          "inprocess",
          "onhold_feedback",
          "onhold_doc_feedback",
          "onhold_missing_goods",
          "onhold_other"};
}

std::vector<std::string> FillingStatusesByDefault() { return {"confirmed", "inprocess"}; }

std::vector<std::string> DeliveryClasses() { return {"pickup", "machine", "shipping", "unknown"}; }

std::vector<std::string> PrescriptionStatuses() {
  return {"new", "confirmed", "canceled", "complete", "unknown"};
}

std::vector<std::string> PrescriptionActions() { return {"accept", "reject", "assign"}; }

bool IsPaymentRule(std::string_view word) {
  return word == "settled" || word == "open-or-settled" || word == "any";
}

}  // namespace kalvento::domain::workflow
