#pragma once

// What a dashboard session's users have recently read and how fresh each
// cached datum is, so that a refresher can pick the datum most in need of
// a refresh. The set records demand and freshness; it starts nothing.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/integrations/telemedicine/pacing/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::integrations::telemedicine::pacing {

// A read keeps a cell in demand this long.
inline constexpr std::chrono::seconds kDemandLasts{900};
// A cell costing more is never in demand.
inline constexpr std::int64_t kMaxDemandedCost = 8;

// One cached datum as its owner describes it.
struct Cell {
  std::string key{};
  // How old the datum may get before it is due.
  std::chrono::nanoseconds period{};
  // The time of the last fetch, or nullopt when never fetched. Runs under
  // the set's lock: it must not call back into the set.
  std::function<std::optional<clock::Instant>()> fetched_at{};
  std::function<errs::Result<void>(const ctx::Context&)> refresh{};
};

// The refresh period of a cell over a cache window: 0.4 of the window, at
// least 30 s (also for a window of zero or less).
std::chrono::nanoseconds WarmPeriod(std::chrono::nanoseconds window);

class WarmSet {
 public:
  explicit WarmSet(std::shared_ptr<Clock> clock);

  // A known key takes the new cell and keeps its read state and cost.
  void Register(Cell cell);
  // Keys never registered are ignored by these three.
  void NoteRead(const std::string& key);
  void NoteCost(const std::string& key, std::int64_t cost);
  // Marks the named cells that were never read as read now.
  void Seed(const std::vector<std::string>& keys);

  // The demanded cell most in need of a refresh: a never-fetched one first,
  // else the most overdue (the earlier registered on a tie).
  std::optional<Cell> Due();
  std::optional<clock::Instant> NextDueAt();
  // The earliest fetch time of the demanded cells; nullopt when none is
  // demanded or one was never fetched.
  std::optional<clock::Instant> OldestFetchedAt();
  std::size_t Size();

 private:
  struct Entry {
    Cell cell;
    clock::Instant last_read_at{};
    bool read = false;
    std::int64_t cost = 0;
  };
  std::vector<Entry*> Demanded(clock::Instant now) KV_REQUIRES(mu_);

  const std::shared_ptr<Clock> clock_;
  sync::Mutex mu_;
  std::vector<std::string> order_ KV_GUARDED_BY(mu_);
  std::unordered_map<std::string, Entry> entries_ KV_GUARDED_BY(mu_);
};

}  // namespace kalvento::integrations::telemedicine::pacing
