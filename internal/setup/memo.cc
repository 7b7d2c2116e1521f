/*
 * Keeps one shared entry under a mutex, together with a counter that Trust and Forget raise as
 * they clear it. Keep stores an entry only if the mark it is given still equals the counter, so a
 * value started before a Forget cannot come back after it.
 */
#include "internal/setup/memo.h"

#include <utility>

namespace kalvento::setup {

void RecordMemo::Trust(bool trusted) {
  std::lock_guard lock(mu_);
  trusted_ = trusted;
  ++generation_;
  entry_.reset();
}

void RecordMemo::Forget() {
  std::lock_guard lock(mu_);
  ++generation_;
  entry_.reset();
}

std::shared_ptr<const RecordMemo::Entry> RecordMemo::Find() const {
  std::lock_guard lock(mu_);
  if (!trusted_) return nullptr;
  return entry_;
}

std::uint64_t RecordMemo::Mark() const {
  std::lock_guard lock(mu_);
  return generation_;
}

void RecordMemo::Keep(std::uint64_t mark, std::shared_ptr<const Entry> entry) {
  std::lock_guard lock(mu_);
  if (!trusted_ || mark != generation_) return;
  entry_ = std::move(entry);
}

}  // namespace kalvento::setup
