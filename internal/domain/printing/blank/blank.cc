#include "internal/domain/printing/blank/blank.h"

#include <memory>

#include "internal/domain/weighing/error.h"
#include "internal/platform/format/format.h"

namespace kalvento::domain::printing::blank {
namespace {

errs::Error Refusal(apperr::Code code, int line = 0, int max = 0) {
  return errs::Error(std::make_shared<const Error>(code, line, max));
}

std::string_view TrimBlanks(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\n\r\v\f";
  const auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// The positions as lines; the count is checked before any position.
errs::Result<std::vector<Line>> LinesOf(const std::vector<weighing::Item>& items) {
  if (items.empty()) return errs::Fail(Refusal("validation.required"));
  if (items.size() > static_cast<std::size_t>(kMaxLines)) {
    return errs::Fail(Refusal("validation.out_of_range", 0, kMaxLines));
  }
  std::vector<Line> lines;
  lines.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const int position = static_cast<int>(i) + 1;
    const std::string_view name = TrimBlanks(items[i].name);
    if (name.empty()) return errs::Fail(Refusal("validation.required", position));
    if (!items[i].target_stated || items[i].target.Milligrams() <= 0) {
      return errs::Fail(Refusal("validation.out_of_range", position));
    }
    lines.push_back(Line{std::string(name), items[i].target, items[i].kind});
  }
  return lines;
}

}  // namespace

std::string Error::Message() const {
  if (line_ == 0) {
    if (code_ == apperr::Code("validation.out_of_range")) {
      return format::Sprintf("blank: a working form takes at most %d positions", max_);
    }
    return "blank: " + std::string(code_.String());
  }
  return format::Sprintf("blank: position %d: %s", line_, code_.String());
}

errs::Result<Form> Service::Form(const ctx::Context& c, const tenant::ID& tenant,
                                 const Request& request) const {
  if (request.order.IsZero()) return errs::Fail(Refusal("validation.required"));
  auto order = orders_->Order(c, tenant, request.order);
  if (!order) {
    if (errs::Is(order.error(), weighing::kErrOrderUnknown)) {
      return errs::Fail(Refusal("order.not_found"));
    }
    return errs::Fail(order.error());
  }
  KV_ASSIGN_OR_RETURN(std::vector<Line> lines, LinesOf(order->items));
  blank::Form form;
  form.order = request.order;
  form.customer = order->customer;
  form.kind = order->Kind();
  form.lines = std::move(lines);
  return form;
}

}  // namespace kalvento::domain::printing::blank
