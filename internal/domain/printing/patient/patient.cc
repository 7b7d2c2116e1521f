#include "internal/domain/printing/patient/patient.h"

#include "internal/domain/weighing/error.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/format/format.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::domain::printing::patient {

namespace {

errs::Error Fault(apperr::Code code, std::int64_t line = 0, std::int64_t max = 0) {
  return errs::Error(std::make_shared<Error>(code, line, max));
}

}  // namespace

std::string Error::Message() const {
  if (code == apperr::Code("document.label_position_required") ||
      code == apperr::Code("document.label_position_unknown")) {
    return format::Sprintf("patient: %s: order has %d positions", code.String(), max);
  }
  if (line > 0) return format::Sprintf("patient: position %d: %s", line, code.String());
  return "patient: " + std::string(code.String());
}

bool Error::Matches(const errs::Error& target) const {
  if (const auto* other = dynamic_cast<const Error*>(target.node())) return other->code == code;
  if (const auto* fault = dynamic_cast<const apperr::Fault*>(target.node())) {
    return fault->code() == code;
  }
  return false;
}

std::shared_ptr<const Error> AsError(const errs::Error& err) { return errs::As<Error>(err); }

errs::Result<std::vector<Label>> Service::Labels(const ctx::Context& c, const tenant::ID& tenant,
                                                 const Request& request) const {
  if (request.order.empty()) return errs::Fail(Fault("validation.required"));
  auto number = weighing::ParseOrderNumber(request.order);
  if (!number) return errs::Fail(Fault("validation.required"));
  auto order = orders_->Order(c, tenant, *number);
  if (!order) {
    if (errs::Is(order.error(), weighing::kErrOrderUnknown)) {
      return errs::Fail(Fault("order.not_found"));
    }
    return errs::Fail(order.error());
  }
  const std::vector<weighing::Item>& items = order->items;
  const auto count = static_cast<std::int64_t>(items.size());
  if (count == 0) return errs::Fail(Fault("document.label_position_unknown"));
  std::int64_t first = 0;
  std::int64_t last = count;
  if (request.position) {
    if (*request.position < 0 || *request.position >= count) {
      return errs::Fail(Fault("document.label_position_unknown", 0, count));
    }
    first = *request.position;
    last = first + 1;
  }
  std::vector<Label> labels;
  labels.reserve(static_cast<std::size_t>(last - first));
  for (std::int64_t i = first; i < last; ++i) {
    const weighing::Item& item = items[static_cast<std::size_t>(i)];
    std::string name(textfold::TrimSpace(item.name));
    if (name.empty()) return errs::Fail(Fault("document.label_product_missing", i + 1));
    if (!item.target_stated || item.target.Milligrams() <= 0) {
      return errs::Fail(Fault("document.label_amount_missing", i + 1));
    }
    labels.push_back(Label{
        .order = request.order,
        .customer = order->customer,
        .kind = item.kind,
        .product_name = std::move(name),
        .thc = item.thc,
        .cbd = item.cbd,
        .grams = item.target,
        .batch = std::string(textfold::TrimSpace(item.batch_number)),
    });
  }
  return labels;
}

}  // namespace kalvento::domain::printing::patient
