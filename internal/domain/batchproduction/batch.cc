#include "internal/domain/batchproduction/batch.h"

#include <chrono>
#include <limits>
#include <utility>

#include "internal/domain/batchproduction/error.h"
#include "internal/domain/batchproduction/numbers.h"
#include "internal/domain/production/quota.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::domain::batchproduction {
namespace {

std::string Trimmed(std::string_view s) { return std::string(textfold::TrimSpace(s)); }

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

}  // namespace

errs::Result<clock::Instant> ExpiryOf(clock::Instant t, const date::time_zone* zone) {
  if (zone == nullptr) {
    throw errs::Panic(
        "defektur: ExpiryOf requires an explicit location; an implicit UTC fallback moves the "
        "expiry day");
  }
  clock::Civil wall = clock::ToCivil(t, zone);
  const int months = wall.year * 12 + (wall.month - 1) + 3;
  wall.year = months / 12;
  wall.month = months % 12 + 1;
  wall.day = std::min(wall.day, DaysIn(wall.year, wall.month));
  return clock::FromCivil(wall, zone);
}

errs::Result<Batch> NewBatch(const BatchInput& in) {
  if (in.location == nullptr) {
    throw errs::Panic(
        "defektur: NewBatch requires an explicit location; an implicit UTC fallback moves the "
        "§ 1a Abs. 9 day boundary");
  }
  if (clock::IsZero(in.now))
    throw errs::Panic("defektur: NewBatch requires an injected clock reading");

  Product product = in.product;
  product.name = Trimmed(product.name);
  if (product.name.empty()) return errs::Fail(CodeError("batch.product_name_required"));
  KV_ASSIGN_OR_RETURN(const Charge charge, ParseCharge(in.charge));
  if (in.fill_weight < 1) return errs::Fail(CodeError("batch.fill_weight_required"));
  KV_TRY(CheckCorrectionFactor(in.correction_factor));
  if (in.package_count < 1) {
    return errs::Fail(production::NewQuotaError("batch.invalid_package_count",
                                                production::kPackageLimit, 0, in.package_count, 0));
  }
  if (in.package_count > production::kPackageLimit) {
    return errs::Fail(production::NewQuotaError("batch.run_too_large", production::kPackageLimit, 0,
                                                in.package_count, 0));
  }
  if (in.product_type_required && !in.product_type_ref) {
    return errs::Fail(CodeError("batch.product_type_missing"));
  }
  const clock::Instant produced = clock::IsZero(in.produced_at) ? in.now : in.produced_at;
  if (produced > in.now + std::chrono::seconds(2)) {
    return errs::Fail(CodeError("batch.production_date_invalid"));
  }
  KV_TRY(production::CheckDailyQuota(in.packages_today, in.package_count));
  if (in.fill_weight > std::numeric_limits<Milligrams>::max() / in.package_count) {
    return errs::Fail(CodeError("batch.total_weight_out_of_range"));
  }
  KV_ASSIGN_OR_RETURN(Nr nr, NewNr(charge, in.sequence));
  auto expiry = ExpiryOf(produced, in.location);
  if (!expiry) return errs::Fail(CodeError("batch.production_date_invalid"));

  Batch b;
  b.nr = std::move(nr);
  b.charge = charge;
  b.day = production::DayOf(produced, in.location);
  b.product = std::move(product);
  b.application_route = b.product.kind == Kind::kExtract ? in.application_route : Route::kNone;
  b.correction_factor = Trimmed(in.correction_factor);
  b.target_content = Trimmed(in.target_content);
  b.product_type_ref = in.product_type_ref;
  b.fill_weight = in.fill_weight;
  b.package_count = in.package_count;
  b.total_weight = in.fill_weight * in.package_count;
  b.produced_at = produced;
  b.usable_until = *expiry;
  b.operator_name = Trimmed(in.operator_name);
  b.inspection = Trimmed(in.inspection);
  b.storage_location = Trimmed(in.storage_location);
  b.notes = in.notes;
  b.scale = Trimmed(in.scale);
  b.status = Status::kOpen;
  b.created_at = in.now;
  b.updated_at = in.now;
  return b;
}

errs::Result<void> Batch::RecordWeighing(const std::vector<Milligrams>& weights,
                                         clock::Instant now) {
  if (status == Status::kReleased || signature) {
    return errs::Fail(CodeError("batch.already_released", nr));
  }
  if (static_cast<std::int64_t>(weights.size()) != package_count) {
    return errs::Fail(NewError(Fault{.code = "batch.weight_count_mismatch",
                                     .nr = nr,
                                     .expected = package_count,
                                     .got = static_cast<std::int64_t>(weights.size())}));
  }
  for (Milligrams w : weights) {
    if (w < 1) return errs::Fail(CodeError("batch.weight_invalid", nr));
  }
  actual_weights = weights;
  updated_at = now;
  return {};
}

errs::Result<void> Batch::Sell(std::int64_t count, clock::Instant now, const Integrity& integrity) {
  if (status != Status::kReleased) return errs::Fail(CodeError("batch.not_released", nr));
  if (!integrity.AllowsUse()) return errs::Fail(CodeError("batch.release_integrity_invalid", nr));
  if (count == 0) return errs::Fail(CodeError("batch.quantity_invalid", nr));
  if (count > 0) {
    // Expired stock cannot be sold: it counts as nothing left, the same
    // verdict the planner gives such a run. Returns stay possible.
    const std::int64_t left = Expired(now) ? 0 : Remaining();
    if (count > left) {
      return errs::Fail(
          NewError(Fault{.code = "batch.stock_insufficient", .nr = nr, .remaining = left}));
    }
  } else if (std::int64_t after = 0;
             __builtin_add_overflow(sold_count, count, &after) || after < 0) {
    return errs::Fail(
        NewError(Fault{.code = "batch.sold_count_negative", .nr = nr, .got = sold_count}));
  }
  sold_count += count;
  updated_at = now;
  return {};
}

errs::Result<void> Batch::CheckRemovable() const {
  if (status == Status::kReleased || signature) {
    return errs::Fail(CodeError("batch.already_released", nr));
  }
  return {};
}

std::int64_t Batch::Remaining() const {
  // Computed so that no stored count can overflow it.
  if (sold_count >= package_count) return 0;
  if (sold_count < 0 && package_count > std::numeric_limits<std::int64_t>::max() + sold_count) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return package_count - sold_count;
}

bool Batch::Weighed() const {
  return actual_weights && package_count > 0 &&
         std::cmp_equal(actual_weights->size(), package_count);
}

bool Batch::Expired(clock::Instant now) const {
  return !clock::IsZero(usable_until) && now >= usable_until;
}

}  // namespace kalvento::domain::batchproduction
