#pragma once

// The day rollups of each pharmacy as documents of the collection
// "day-rollups" (sealed at rest), one per day under the id "analytics-day:"
// and the day's YYYY-MM-DD text. A stored day is closed: a later fill
// replaces it whole, and a record of another form version counts as missing
// so that the day is filled again.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "internal/domain/analytics/rollup.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"
#include "internal/store/store.h"

namespace kalvento::repository::analytics {
inline constexpr int kRollupRecordVersion = 3;
inline constexpr std::string_view kRollupIDPrefix = "analytics-day:";

// "analytics-day:" and the day's text.
std::string RollupID(const domain::analytics::DayKey& day);
// The day of a rollup id; nothing when the id is not one.
std::optional<domain::analytics::DayKey> DayOfRollupID(std::string_view id);

// The stored record of a rollup, "version" 3 first.
errs::Result<std::string> EncodeDayRollup(const domain::analytics::DayRollup& rollup);
// The rollup and the record's version; a JSON failure or an unusable day is
// a fault.
errs::Result<std::pair<int, domain::analytics::DayRollup>> DecodeDayRollup(
    std::string_view payload);

// Every read reads the stored record; a record whose bytes are those of the
// day's last read is not decoded again: a stored day is closed, and a
// report over a year reads the same 365 records again and again, whose
// decoding costs more than their reads.
class Rollups final : public domain::analytics::DayRollupStore {
 public:
  // The most days whose last decoding is kept (a year compared with the
  // year before, and more), and the most stored bytes they may hold; past
  // either every kept decoding goes at once.
  static constexpr std::size_t kMaxDecodedDays = 1024;
  static constexpr std::size_t kMaxDecodedBytes = std::size_t{16} << 20;

  // A missing store is a programming error.
  explicit Rollups(store::Store& st);

  errs::Result<std::pair<bool, domain::analytics::DayRollup>> DayRollupOf(
      const ctx::Context& ctx, const tenant::ID& tenant,
      const domain::analytics::DayKey& day) override;
  errs::Result<void> SaveDayRollup(const ctx::Context& ctx, const tenant::ID& tenant,
                                   const domain::analytics::DayRollup& rollup) override;
  // Deletes the rollups of days before today minus 399 days (the 400 days up
  // to today stay); ids that are not rollup ids are left alone. Returns the
  // number deleted.
  errs::Result<std::int64_t> Prune(const ctx::Context& ctx, const tenant::ID& tenant,
                                   const domain::analytics::DayKey& today);

 private:
  // A day's record as last decoded, with the bytes it was decoded from.
  struct Decoded {
    std::string payload;
    int version = 0;
    domain::analytics::DayRollup rollup;
  };

  store::Store& st_;
  sync::Mutex mu_;
  // By tenant and record id.
  std::unordered_map<std::string, Decoded> decoded_ KV_GUARDED_BY(mu_);
  std::size_t decoded_bytes_ KV_GUARDED_BY(mu_) = 0;  // of the kept payloads
};

}  // namespace kalvento::repository::analytics
