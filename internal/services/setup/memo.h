#pragma once

// The stored set-up record held in memory between writes. Every request
// asks for it (whether set-up is done, the pharmacy's identity and
// language), while it changes only when set-up completes or the device
// selection is saved. Held answers are given only while the memo is
// trusted, that is while the process hears of every write of the record by
// any process (the store's platform announcements); every such write, and
// every write of this process, makes the memo forget.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"
#include "internal/services/setup/record.h"
#include "internal/store/records.h"

namespace kalvento::setup {

class RecordMemo {
 public:
  RecordMemo();
  RecordMemo(const RecordMemo&) = delete;
  RecordMemo& operator=(const RecordMemo&) = delete;

  // The stored record, or the store's not-found fault when there is none.
  struct Entry {
    std::optional<store::Record> record;
    errs::Error missing;
    // The record decoded and the configuration with its identity rebuilt,
    // or the fault a request answers (setup.incomplete without a record).
    // Unset only in an entry nobody decoded.
    std::optional<errs::Result<VersionedRecord>> stored{};
    std::optional<errs::Result<Config>> config{};
    // Names this read's entry among every entry the process made (0 for
    // none): what was made of one entry may be answered again while it is
    // the one found.
    std::uint64_t serial = 0;
  };

  // Trusted: writes by any process are heard from now on, and what was
  // held before is forgotten. Untrusted: nothing is held or answered.
  void Trust(bool trusted);
  // A write happened or may have happened: what is held goes, and reads
  // that started before cannot keep their answer.
  void Forget();

  // The held entry, when trusted and held. Both server threads ask for every
  // request: each keeps its own copy of the held pointer, renewed when the
  // memo changed, so that a read moves no lock and no count the other
  // threads share.
  std::shared_ptr<const Entry> Find() const;
  // The pharmacy of the held configuration, when one is held.
  std::optional<tenant::ID> HeldPharmacy() const;
  // The mark a read takes before it asks the store.
  std::uint64_t Mark() const;
  // Holds what a read that took `mark` found, unless the memo forgot or
  // lost its trust since.
  void Keep(std::uint64_t mark, std::shared_ptr<const Entry> entry);
  void Keep(std::uint64_t mark, Entry entry) {
    Keep(mark, std::make_shared<const Entry>(std::move(entry)));
  }

 private:
  // Marks a change of what Find answers; under mu_.
  void ChangedLocked() KV_REQUIRES(mu_);

  // Names this memo among every memo of the process, for the threads' copies.
  const std::uint64_t id_;
  // Counts the changes of what Find answers (written under mu_).
  std::atomic<std::uint64_t> changes_{0};
  mutable sync::Mutex mu_;
  bool trusted_ KV_GUARDED_BY(mu_) = false;
  std::uint64_t generation_ KV_GUARDED_BY(mu_) = 0;
  std::shared_ptr<const Entry> entry_ KV_GUARDED_BY(mu_);
};

}  // namespace kalvento::setup
