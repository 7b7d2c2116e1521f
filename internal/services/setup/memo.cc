#include "internal/services/setup/memo.h"

#include <atomic>
#include <utility>

#include "internal/platform/sync/sync.h"

namespace kalvento::setup {
namespace {

std::atomic<std::uint64_t> next_memo_id{1};

// What one thread found last in a memo, and at which version. It does not
// keep the entry alive: a forgotten entry goes when its last reader is done.
struct FoundEntry {
  std::uint64_t memo = 0;
  std::uint64_t version = 0;
  std::weak_ptr<const RecordMemo::Entry> entry;
};

FoundEntry& ThreadFoundEntry() {
  thread_local FoundEntry found;
  return found;
}

}  // namespace

RecordMemo::RecordMemo() : id_(next_memo_id.fetch_add(1, std::memory_order_relaxed)) {}

void RecordMemo::ChangedLocked() { version_.fetch_add(1, std::memory_order_release); }

void RecordMemo::Trust(bool trusted) {
  sync::MutexLock lock(mu_);
  trusted_ = trusted;
  ++generation_;
  entry_.reset();
  ChangedLocked();
}

void RecordMemo::Forget() {
  sync::MutexLock lock(mu_);
  ++generation_;
  entry_.reset();
  ChangedLocked();
}

std::shared_ptr<const RecordMemo::Entry> RecordMemo::Find() const {
  // Every request asks, several times: while nothing changed since this
  // thread last looked, the entry it found then is answered without the lock.
  FoundEntry& found = ThreadFoundEntry();
  if (found.memo == id_ && found.version == version_.load(std::memory_order_acquire)) {
    if (std::shared_ptr<const Entry> entry = found.entry.lock()) return entry;
  }
  sync::MutexLock lock(mu_);
  if (!trusted_) return nullptr;
  if (entry_ != nullptr) {
    found.memo = id_;
    found.version = version_.load(std::memory_order_relaxed);
    found.entry = entry_;
  }
  return entry_;
}

std::optional<tenant::ID> RecordMemo::HeldPharmacy() const {
  const std::shared_ptr<const Entry> held = Find();
  if (held == nullptr || !held->config || !*held->config) return std::nullopt;
  return (**held->config).identity.tenant;
}

std::uint64_t RecordMemo::Mark() const {
  sync::MutexLock lock(mu_);
  return generation_;
}

void RecordMemo::Keep(std::uint64_t mark, std::shared_ptr<const Entry> entry) {
  sync::MutexLock lock(mu_);
  if (!trusted_ || mark != generation_) return;
  entry_ = std::move(entry);
  ChangedLocked();
}

}  // namespace kalvento::setup
