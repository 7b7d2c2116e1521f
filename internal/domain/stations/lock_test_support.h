#pragma once

// An in-memory lock record store for the registry's tests, with a count of
// writes and a way to lose races on purpose.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "internal/domain/stations/lock_registry.h"
#include "internal/domain/stations/locks.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::domain::stations::fixtures {

struct LeaseAccess {
  static std::string ID(const Lease& lease) { return lease.id_; }
  static Lease WithID(const Lease& lease, std::string id) {
    return Lease(lease.order_, lease.station_, std::move(id));
  }
};

class MemoryLocks final : public LockRecords {
 public:
  errs::Result<std::vector<LockRecord>> All(const ctx::Context&, const tenant::ID&) override {
    sync::MutexLock lock(mu_);
    if (fail) return errs::Fail(fail);
    std::vector<LockRecord> out;
    for (const auto& [order, stored] : records_) out.push_back(stored.record);
    return out;
  }
  errs::Result<VersionedLock> Get(const ctx::Context&, const tenant::ID&,
                                  std::string_view order) override {
    sync::MutexLock lock(mu_);
    ++reads;
    if (fail) return errs::Fail(fail);
    auto it = records_.find(std::string(order));
    if (it == records_.end()) return VersionedLock{.record = {.order = std::string(order)}};
    return it->second;
  }
  errs::Result<void> Put(const ctx::Context&, const tenant::ID&, const LockRecord& record,
                         Revision expected) override {
    // Runs outside the mutex, so that it may write itself.
    if (before_put) before_put(record);
    sync::MutexLock lock(mu_);
    if (fail) return errs::Fail(fail);
    VersionedLock& stored = records_[record.order];
    if (stored.revision != expected) return errs::Fail(kErrAnotherWriter);
    stored = {.record = record, .revision = expected + 1};
    ++writes;
    return {};
  }

  // Stores a record directly, as another process would.
  void Set(const LockRecord& record) {
    sync::MutexLock lock(mu_);
    VersionedLock& stored = records_[record.order];
    stored = {.record = record, .revision = stored.revision + 1};
  }
  LockRecord Stored(const std::string& order) {
    sync::MutexLock lock(mu_);
    return records_[order].record;
  }

  int reads = 0;
  int writes = 0;
  // Every call fails with it while set.
  errs::Error fail;
  // Called at the start of every Put.
  std::function<void(const LockRecord&)> before_put;

 private:
  sync::Mutex mu_;
  std::map<std::string, VersionedLock> records_ KV_GUARDED_BY(mu_);
};

// Lease ids "id-1", "id-2", ... in order.
inline LeaseIDFunc CountingMint() {
  auto n = std::make_shared<int>(0);
  return [n]() -> errs::Result<std::string> { return "id-" + std::to_string(++*n); };
}

// A fixed instant to count from.
inline clock::Instant T0() {
  return clock::Instant(std::chrono::sys_days(std::chrono::year(2026) / 3 / 2).time_since_epoch());
}

inline Holder HolderAt(std::string_view station, std::string reason = "status",
                       std::string user_id = "") {
  return Holder{.station = MustStationID(station),
                .label = "Station " + std::string(station),
                .reason = std::move(reason),
                .user_id = std::move(user_id),
                .user_name = ""};
}

}  // namespace kalvento::domain::stations::fixtures
