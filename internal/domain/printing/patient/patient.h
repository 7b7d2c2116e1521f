#pragma once

// The patient labels of an order: one label per position with the patient's
// name, the product, its contents, the amount and the batch, read from the
// weighing order source. Every fault is a label fault with its code, the
// position it concerns and the number of positions where that matters.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/domain/weighing/record.h"
#include "internal/domain/weighing/values.h"
#include "internal/kernel/apperr/codes.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::printing::patient {

struct Request {
  // The weighing order number.
  std::string order{};
  // A position counted from 0; absent: every position.
  std::optional<std::int64_t> position{};
};

struct Label {
  std::string order{};
  weighing::Customer customer{};
  weighing::Kind kind = weighing::Kind::kUnknown;
  std::string product_name{};
  std::string thc{};
  std::string cbd{};
  weighing::Mass grams{};  // the position's target
  std::string batch{};
  friend bool operator==(const Label&, const Label&) = default;
};

class Error final : public errs::Node {
 public:
  Error(apperr::Code code, std::int64_t line, std::int64_t max)
      : code(code), line(line), max(max) {}

  apperr::Code code;
  // The position counted from 1; 0 when the fault concerns none.
  std::int64_t line = 0;
  // The number of positions; 0 when it does not matter.
  std::int64_t max = 0;

  std::string Message() const override;
  // Matches another label fault and any fault with the same code.
  bool Matches(const errs::Error& target) const override;
};

// The first label fault in the chain; nullptr when there is none.
std::shared_ptr<const Error> AsError(const errs::Error& err);

class Service {
 public:
  explicit Service(std::shared_ptr<const weighing::OrderSource> orders)
      : orders_(std::move(orders)) {}

  // The labels of the asked positions in order. A missing number is
  // validation.required, an order the source does not know order.not_found;
  // other source failures come back unchanged. An order without positions,
  // and a position outside them, is document.label_position_unknown; a
  // position without product name or without a stated amount above zero
  // stops the whole call (document.label_product_missing,
  // document.label_amount_missing).
  errs::Result<std::vector<Label>> Labels(const ctx::Context& c, const tenant::ID& tenant,
                                          const Request& request) const;

 private:
  std::shared_ptr<const weighing::OrderSource> orders_;
};

}  // namespace kalvento::domain::printing::patient
