#pragma once

// The blank working form of an order: the order read through the weighing
// order source and checked to fit one filling protocol before it is weighed
// (a name and a target mass above zero for each of at most eight positions).

#include <string>
#include <vector>

#include "internal/domain/weighing/record.h"
#include "internal/domain/weighing/values.h"
#include "internal/kernel/apperr/codes.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::printing::blank {

// The most positions one form takes.
inline constexpr int kMaxLines = 8;

struct Request {
  weighing::OrderNumber order{};
};

struct Line {
  std::string name{};      // trimmed
  weighing::Mass grams{};  // the position's target
  weighing::Kind kind = weighing::Kind::kUnknown;
};

struct Form {
  weighing::OrderNumber order{};
  weighing::Customer customer{};
  weighing::Kind kind = weighing::Kind::kUnknown;  // of the first position
  std::vector<Line> lines{};
};

// Why an order does not fit a form.
class Error final : public errs::Node {
 public:
  Error(apperr::Code code, int line, int max) : code_(code), line_(line), max_(max) {}
  std::string Message() const override;
  apperr::Code Code() const { return code_; }
  // The 1-based position concerned, 0 for none.
  int Line() const { return line_; }
  // The position limit, 0 when not concerned.
  int Max() const { return max_; }

 private:
  apperr::Code code_;
  int line_;
  int max_;
};

class Service {
 public:
  // The order source must outlive the service.
  explicit Service(const weighing::OrderSource& orders) : orders_(&orders) {}

  // The form of the order. An unknown order is order.not_found; a failure of
  // the source otherwise is returned unchanged.
  errs::Result<blank::Form> Form(const ctx::Context& c, const tenant::ID& tenant,
                                 const Request& request) const;

 private:
  const weighing::OrderSource* orders_;
};

}  // namespace kalvento::domain::printing::blank
