#pragma once

// One order's details as a screen asks for them, encoded. A reader whose
// stamps of what its details are read from (the held order data) are named
// beside it has its answers kept under the stamp while it stays the same;
// requests of one order that miss together wait for one build. Other
// readers are asked each time.

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "internal/domain/orders/order_number.h"
#include "internal/domain/orders/services.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::repository::answercache {
class OrderDetailsMemo;
}

namespace kalvento::orderanswers {

// The details' text; its failure is the encoding's.
using EncodeOrderDetails = std::function<errs::Result<std::string>(domain::orders::Details)>;
// Called on each answer made to be kept before the requests that waited for
// its build are given it, so that what goes out with every sending of it
// (its tags) is made once, by its maker, and never waited for again.
using PrepareKeptDetails =
    std::function<void(const ctx::Context&, const std::shared_ptr<const std::string>&)>;

// Which step failed: the reader's read, a wait for another request's
// build, or the encoding.
enum class DetailsFault { kReader, kWait, kEncoding };
struct DetailsFailure {
  errs::Error err;
  DetailsFault fault = DetailsFault::kReader;
};
using DetailsAnswer = std::expected<std::shared_ptr<const std::string>, DetailsFailure>;

class OrderDetails {
 public:
  // stamps (null: none) stamps what reader reads, usually into reader's own
  // object; prepare (empty: none) is called on the answers kept.
  OrderDetails(std::shared_ptr<domain::orders::DetailsReader> reader,
               domain::orders::StampedDetailsReader* stamps, EncodeOrderDetails encode,
               PrepareKeptDetails prepare = {});
  ~OrderDetails();
  OrderDetails(const OrderDetails&) = delete;
  OrderDetails& operator=(const OrderDetails&) = delete;

  bool Available() const { return reader_ != nullptr; }
  // Whether its answers are kept (stamps were named): a kept
  // answer is sent again and again, one made afresh only once.
  bool Keeps() const { return memo_ != nullptr; }
  DetailsAnswer Read(const ctx::Context& c, const tenant::ID& tenant,
                     const domain::orders::OrderNumber& number);

 private:
  const std::shared_ptr<domain::orders::DetailsReader> reader_;
  const EncodeOrderDetails encode_;
  const PrepareKeptDetails prepare_;
  // The reader's stamps; null without them.
  domain::orders::StampedDetailsReader* const stamps_;
  // Only with stamps.
  const std::unique_ptr<repository::answercache::OrderDetailsMemo> memo_;
};

}  // namespace kalvento::orderanswers
