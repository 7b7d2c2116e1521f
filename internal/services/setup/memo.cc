#include "internal/services/setup/memo.h"

#include <atomic>
#include <utility>

#include "internal/platform/sync/sync.h"

namespace kalvento::setup {

std::uint64_t RecordMemo::NewSerial() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

void RecordMemo::Trust(bool trusted) {
  sync::MutexLock lock(mu_);
  trusted_ = trusted;
  ++generation_;
  entry_.reset();
}

void RecordMemo::Forget() {
  sync::MutexLock lock(mu_);
  ++generation_;
  entry_.reset();
}

std::shared_ptr<const RecordMemo::Entry> RecordMemo::Find() const {
  sync::MutexLock lock(mu_);
  if (!trusted_) return nullptr;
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
}

}  // namespace kalvento::setup
