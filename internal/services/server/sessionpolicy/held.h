#pragma once

// The stored idle timeout held in memory: every signed-in request needs it,
// and it is written almost never. The value read last is answered until a
// save through this holder or an announcement of a platform write (by any
// process) makes it read again; while announcements cannot be heard nothing
// is held.

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "internal/platform/sync/sync.h"
#include "internal/services/server/sessionpolicy/repository.h"
#include "internal/services/server/sessionpolicy/store.h"

namespace kalvento::sessionpolicy {

class HeldPolicy final : public SessionPolicy, public MemoryAnswers {
 public:
  explicit HeldPolicy(std::shared_ptr<SessionPolicy> stored) : stored_(std::move(stored)) {}

  // The held value, else the stored one (held from then on while trusted).
  errs::Result<std::int64_t> Load(const ctx::Context& c) override;
  // Saves through the stored policy and forgets the held value.
  errs::Result<void> Save(const ctx::Context& c, std::int64_t seconds) override;
  bool AnswersFromMemory() const override;

  // A platform write was announced: the next Load reads the store.
  void Forget();
  // Reads the store now and holds what it answers (nothing after a
  // failure), answering the value held before until then: announcements
  // may have been missed, and are heard again from here on.
  void Refresh(const ctx::Context& c);
  // Announcements cannot be heard: nothing is held until the next Refresh.
  void Untrust();

 private:
  // What answers a held read without the lock: the held value, or
  // kNothingHeld. Written only under mu_, together with held_.
  static constexpr std::int64_t kNothingHeld = std::numeric_limits<std::int64_t>::min();
  void HoldLocked(std::optional<std::int64_t> seconds) KV_REQUIRES(mu_);

  std::shared_ptr<SessionPolicy> stored_;
  std::atomic<std::int64_t> answer_{kNothingHeld};
  mutable sync::Mutex mu_;
  // Trusted from the start, so that the value read at start-up answers
  // until the announcements' connection is first established.
  bool trusted_ KV_GUARDED_BY(mu_) = true;
  std::optional<std::int64_t> held_ KV_GUARDED_BY(mu_);
  // Counts forgets, so a read that raced with one is not held.
  std::uint64_t generation_ KV_GUARDED_BY(mu_) = 0;
};

}  // namespace kalvento::sessionpolicy
