#include "internal/services/setup/memo.h"

#include <atomic>
#include <utility>

#include "internal/platform/sync/sync.h"

namespace kalvento::setup {

// A serial names the memo too: the threads' copies need only a number no
// other memo or entry holds.
RecordMemo::RecordMemo() : id_(sync::NewSerial()) {}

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

void RecordMemo::ChangedLocked() { changes_.fetch_add(1, std::memory_order_release); }

std::shared_ptr<const RecordMemo::Entry> RecordMemo::Find() const {
  // This thread's copy of the answer at a count of changes. It owns the
  // memo's pointer through a count of its own, which only this thread moves
  // as a rule (an answer handed on to another thread still keeps the entry).
  struct Copy {
    std::uint64_t memo = 0;
    std::uint64_t changes = 0;
    std::shared_ptr<const Entry> answer;
  };
  thread_local Copy copy;
  const std::uint64_t changes = changes_.load(std::memory_order_acquire);
  if (copy.memo != id_ || copy.changes != changes) {
    sync::MutexLock lock(mu_);
    copy.answer.reset();
    if (trusted_ && entry_ != nullptr) {
      copy.answer = sync::OwnCount(entry_.get(), entry_);
    }
    copy.memo = id_;
    copy.changes = changes_.load(std::memory_order_relaxed);
  }
  return copy.answer;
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
