#pragma once

// A large pharmacy in its second year, made reproducibly from a seed for the
// benchmarks (never shipped): two years of orders at 150 a day with the
// statuses an old pharmacy has, 2,000 catalogue products, 30 staff, 10
// workstations, 50,000 weighing protocols in the hash chain, 730 day
// rollups, 5,000 batch runs with their releases, and the print log and
// shipping labels of the orders. Everything is written through the
// repositories and the journal, the orders where the running server reads
// them: the open ones of the order-history window in the office cache.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sourceid/sourceid.h"
#include "internal/store/store.h"

namespace kalvento::bench::largepharmacy {

struct Sizes {
  int days = 730;
  int orders_per_day = 150;
  int products = 2000;
  int staff = 30;
  int stations = 10;
  int protocols = 50000;
  int batches = 5000;
  // The order-history window of the office inbox, in days.
  int office_days = 30;

  // Every count times factor (at least one each), the days included.
  Sizes Scaled(double factor) const;
};

struct SeedOptions {
  tenant::ID tenant;
  std::uint64_t seed = 1;
  Sizes sizes{};
  // The present of the pharmacy: the last seeded day is the one before.
  clock::Instant now{};
  // The key the releases are signed with (at least 32 bytes).
  std::string release_key;
  // Parallel writers.
  int writers = 8;
  // Only the weighing protocols' chain (for measuring its verification
  // alone); every other kind stays empty.
  bool chain_only = false;
  // Called after each kind with its name and count.
  std::function<void(std::string_view kind, std::int64_t count, double seconds)> progress{};
};

struct Seeded {
  std::int64_t orders = 0;
  std::int64_t office_rows = 0;
  // The open ones among them: the rows the inbox lists.
  std::int64_t inbox_rows = 0;
  std::int64_t products = 0;
  std::int64_t lots = 0;
  std::int64_t staff = 0;
  std::int64_t stations = 0;
  std::int64_t protocols = 0;
  std::int64_t rollups = 0;
  std::int64_t batches = 0;
  std::int64_t print_entries = 0;
  std::int64_t labels = 0;
  // Names the benchmarks ask for: an order number and a customer's last
  // name of an order the office inbox lists.
  std::string some_order;
  std::string some_last_name;
};

// Writes the pharmacy into st (a store with the application's layers).
errs::Result<Seeded> Seed(const ctx::Context& c, const std::shared_ptr<store::Store>& st,
                          const SeedOptions& options);

// The order number of order i (0 the oldest) of the seeded pharmacy.
std::string OrderNumber(std::int64_t i);

// The catalogue key of product i (0 the first).
std::string ProductKey(std::int64_t i);

// The digest the filling lots of product i are stored under (kind
// "filling-lots").
errs::Result<sourceid::Digest> LotsIdentity(std::int64_t i);

}  // namespace kalvento::bench::largepharmacy
