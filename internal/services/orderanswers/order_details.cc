#include "internal/services/orderanswers/order_details.h"

#include <optional>
#include <utility>

#include "internal/repository/answercache/order_details_memo.h"

namespace kalvento::orderanswers {

namespace ord = domain::orders;
using repository::answercache::OrderDetailsMemo;

OrderDetails::OrderDetails(std::shared_ptr<ord::DetailsReader> reader,
                           ord::StampedDetailsReader* stamps, EncodeOrderDetails encode,
                           PrepareKeptDetails prepare)
    : reader_(std::move(reader)),
      encode_(std::move(encode)),
      prepare_(std::move(prepare)),
      stamps_(reader_ != nullptr ? stamps : nullptr),
      memo_(stamps_ != nullptr ? std::make_unique<OrderDetailsMemo>() : nullptr) {}

OrderDetails::~OrderDetails() = default;

DetailsAnswer OrderDetails::Read(const ctx::Context& c, const tenant::ID& tenant,
                                 const ord::OrderNumber& number) {
  if (!Available()) {
    return std::unexpected(
        DetailsFailure{.err = errs::New("order details: no reader"), .fault = DetailsFault::kWait});
  }
  // Taken before the details are read: a change while they are read makes
  // the kept answer newer than its stamp, never older.
  std::optional<ord::DetailsStamp> stamp;
  if (stamps_ != nullptr) stamp = stamps_->DetailsStampOf(c, tenant);
  std::optional<DetailsFailure> failure;
  const auto make = [&]() -> errs::Result<std::shared_ptr<const std::string>> {
    errs::Result<ord::Details> details = reader_->OrderDetails(c, tenant, number);
    if (!details) {
      failure = DetailsFailure{.err = details.error(), .fault = DetailsFault::kReader};
      return errs::Fail(details.error());
    }
    errs::Result<std::string> body = encode_(*std::move(details));
    if (!body) {
      failure = DetailsFailure{.err = body.error(), .fault = DetailsFault::kEncoding};
      return errs::Fail(body.error());
    }
    auto made = std::make_shared<const std::string>(*std::move(body));
    if (stamp && prepare_) prepare_(c, made);
    return made;
  };
  // The memo's maker holds the build by one reference: that small, it is
  // held in place, so a request that finds its answer kept allocates nothing
  // for it.
  const auto held = [&make] { return make(); };
  errs::Result<std::shared_ptr<const std::string>> body =
      stamp ? memo_->FindOrMake(c, tenant, number.String(), *stamp, held) : make();
  if (!body) {
    if (failure) return std::unexpected(*failure);
    return std::unexpected(DetailsFailure{.err = body.error(), .fault = DetailsFault::kWait});
  }
  return *std::move(body);
}

}  // namespace kalvento::orderanswers
