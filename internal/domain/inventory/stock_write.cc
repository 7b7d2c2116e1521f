#include "internal/domain/inventory/stock_write.h"

#include <utility>

#include "internal/domain/inventory/text.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::domain::inventory {

int WireValue(Availability availability) {
  switch (availability) {
    case Availability::kAvailable:
      return 1;
    case Availability::kNotAvailable:
      return 4;
    case Availability::kNotGiven:
      break;
  }
  return 0;
}

std::string_view ReasonKey(AdjustmentReason reason) {
  switch (reason) {
    case 1:
      return "expiry";
    case 2:
      return "destruction";
    case 3:
      return "recall";
    case 4:
      return "return";
    case 6:
      return "other";
    case 7:
      return "crumbled";
    case 8:
      return "batchProduction";
    case 9:
      return "stocktaking";
    case 10:
      return "retentionUnit";
    case 11:
      return "fillDeviation";
    default:
      return "";
  }
}

bool ValidReason(AdjustmentReason reason) { return !ReasonKey(reason).empty(); }

errs::Result<void> Validate(const AvailabilityChange& change) {
  if (Blank(change.product_id) || change.availability == Availability::kNotGiven ||
      change.price_per_gram.value() <= 0) {
    return errs::Fail(apperr::New("validation.required"));
  }
  return {};
}

errs::Result<void> Validate(const StockAdjustment& adjustment) {
  if (Blank(adjustment.product_id) || Blank(adjustment.charge)) {
    return errs::Fail(apperr::New("validation.required"));
  }
  if (adjustment.quantity.value() < 0) return errs::Fail(apperr::New("validation.out_of_range"));
  if (!ValidReason(adjustment.reason) ||
      (adjustment.reason == kReasonOther && Blank(adjustment.note))) {
    return errs::Fail(apperr::New("validation.required"));
  }
  return {};
}

StockWriteService::StockWriteService(std::shared_ptr<StockWriter> writer,
                                     std::optional<apperr::Code> absence)
    : writer_(std::move(writer)), absence_(absence) {}

errs::Result<void> StockWriteService::Refusal() const {
  if (Enabled()) return {};
  constexpr apperr::Code kDisabled = "inventory.write_disabled";
  return errs::Fail(apperr::New(absence_ ? *absence_ : kDisabled));
}

errs::Result<void> StockWriteService::SetAvailability(const ctx::Context& ctx,
                                                      const tenant::ID& tenant,
                                                      const AvailabilityChange& change) const {
  KV_TRY(Refusal());
  KV_TRY(Validate(change));
  return writer_->SetAvailability(ctx, tenant, change);
}

errs::Result<void> StockWriteService::AdjustStock(const ctx::Context& ctx, const tenant::ID& tenant,
                                                  const StockAdjustment& adjustment) const {
  KV_TRY(Refusal());
  KV_TRY(Validate(adjustment));
  return writer_->AdjustStock(ctx, tenant, adjustment);
}

}  // namespace kalvento::domain::inventory
