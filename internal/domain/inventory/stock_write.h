#pragma once

// Stock corrections and availability switches for the partner platform's
// goods management: the two requests, their validation, and the gate that
// passes them to the configured writer or refuses them when writes are off.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/domain/inventory/kind.h"
#include "internal/domain/inventory/quantity.h"
#include "internal/kernel/apperr/codes.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::inventory {

// Whether the platform offers a product for sale.
enum class Availability : int {
  kNotGiven = 0,
  kAvailable = 1,
  kNotAvailable = 2,
};

// The platform's number: 1 available, 4 not available, 0 otherwise.
int WireValue(Availability availability);

// The reason of a stock correction; its wire value is the number itself.
// Valid: 1 to 4 and 6 to 11; 6 needs a note.
using AdjustmentReason = int;
inline constexpr AdjustmentReason kReasonOther = 6;
bool ValidReason(AdjustmentReason reason);
// The key the user interface names a valid reason by ("expiry",
// "fillDeviation", ...); empty for any other number.
std::string_view ReasonKey(AdjustmentReason reason);

struct AvailabilityChange {
  std::string product_id{};
  Kind kind = Kind::kUndeclared;
  Availability availability = Availability::kNotGiven;
  // The sale price that goes with the change.
  PricePerGram price_per_gram{};
};

// validation.required unless the product is named, the availability given
// and the price above 0.
errs::Result<void> Validate(const AvailabilityChange& change);

struct StockAdjustment {
  std::string product_id{};
  Kind kind = Kind::kUndeclared;
  // The lot.
  std::string charge{};
  // The lot's new absolute stock, not a difference.
  Grams quantity{};
  AdjustmentReason reason = 0;
  std::string note{};
};

// validation.required for a missing product or lot, validation.out_of_range
// for a negative quantity, then validation.required for an invalid reason or
// reason 6 without a note.
errs::Result<void> Validate(const StockAdjustment& adjustment);

class StockWriter {
 public:
  virtual ~StockWriter() = default;
  virtual errs::Result<void> AdjustStock(const ctx::Context& ctx, const tenant::ID& tenant,
                                         const StockAdjustment& adjustment) = 0;
  virtual errs::Result<void> SetAvailability(const ctx::Context& ctx, const tenant::ID& tenant,
                                             const AvailabilityChange& change) = 0;
};

// Passes valid requests to the writer unchanged. Without a writer every
// request is refused with the absence fault before it is validated.
class StockWriteService {
 public:
  // absence: the fault of a gate without writer; none means
  // inventory.write_disabled.
  StockWriteService(std::shared_ptr<StockWriter> writer, std::optional<apperr::Code> absence);

  bool Enabled() const { return writer_ != nullptr; }
  // Nothing when enabled, else the absence fault.
  errs::Result<void> Refusal() const;
  errs::Result<void> SetAvailability(const ctx::Context& ctx, const tenant::ID& tenant,
                                     const AvailabilityChange& change) const;
  errs::Result<void> AdjustStock(const ctx::Context& ctx, const tenant::ID& tenant,
                                 const StockAdjustment& adjustment) const;

 private:
  std::shared_ptr<StockWriter> writer_{};
  std::optional<apperr::Code> absence_{};
};

}  // namespace kalvento::domain::inventory
