#pragma once

// The runs a repository read or wrote a moment ago, each with the version
// and the bytes stored: an update that follows the read of its run (the
// release route loads the run it signs) writes over that version at once
// instead of reading the run again. The write itself is conditional on the
// version, so an entry another writer made stale costs one refused write
// and a read, never an overwrite.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "internal/domain/batchproduction/batch.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::repository::batches {

class RecentRuns {
 public:
  struct Run {
    domain::batchproduction::Batch run;
    std::int64_t version = 0;
    std::string payload;  // as stored at that version
  };
  using Clock = std::chrono::steady_clock;

  // now reads the time entries age by; steady_clock unless a test gives one.
  explicit RecentRuns(Clock::time_point (*now)() = &Clock::now) : now_(now) {}

  void Remember(const tenant::ID& tenant, Run run) KV_EXCLUDES(mu_);
  // The run as remembered, while it is fresh.
  std::optional<Run> Find(const tenant::ID& tenant, const domain::batchproduction::Nr& nr) const
      KV_EXCLUDES(mu_);
  void Forget(const tenant::ID& tenant, const domain::batchproduction::Nr& nr) KV_EXCLUDES(mu_);

  // Entries older than this are not used: a run number is never handed out
  // twice, and a short life keeps even a run restored from a backup between
  // the read and the write from meeting an old entry.
  static constexpr Clock::duration kFresh = std::chrono::seconds(10);
  static constexpr std::size_t kCapacity = 64;

 private:
  struct Entry {
    Run run;
    Clock::time_point at;
  };
  static std::string Key(const tenant::ID& tenant, const domain::batchproduction::Nr& nr);

  Clock::time_point (*const now_)();
  mutable sync::Mutex mu_;
  std::unordered_map<std::string, Entry> entries_ KV_GUARDED_BY(mu_);
};

}  // namespace kalvento::repository::batches
