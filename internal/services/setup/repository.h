#pragma once

// The set-up record: the completed first-run configuration, kept as the
// document "setup" of the collection "settings" in the platform scope.
// Completion writes it once, together with the pharmacy's first settings
// document; afterwards only its device selection changes.

#include <memory>
#include <string>

#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/services/setup/config.h"
#include "internal/services/setup/memo.h"
#include "internal/services/setup/record.h"
#include "internal/store/store.h"

namespace kalvento::setup {

inline constexpr std::string_view kCollection = "settings";
inline constexpr std::string_view kRecordID = "setup";
inline constexpr std::string_view kSettingsID = "settings";

// Holds no state besides its store, clock and the memo of the stored record
// (shared by its copies, answering only once trusted); the store's versions
// serialise concurrent writers. Every failure is a fault.
class Repository {
 public:
  // The store must outlive the repository and its copies.
  explicit Repository(store::Store& store, clock::NowFunc now = clock::Now);
  // Over the store an InTx function was handed: Complete then joins that
  // transaction. Valid only while the function runs.
  static Repository Over(store::Store& tx_store, clock::NowFunc now = clock::Now);

  // A copy over the same store that reads another clock.
  Repository WithClock(clock::NowFunc now) const;

  // Whether no record exists; the record is not decoded.
  errs::Result<bool> Required(const ctx::Context& c) const;
  // The record's demonstration flag; false without a record.
  errs::Result<bool> Demo(const ctx::Context& c) const;
  // The record with its identity rebuilt; setup.incomplete without one.
  errs::Result<Config> Load(const ctx::Context& c) const;
  // As Load, shared with the memo instead of copied.
  errs::Result<std::shared_ptr<const Config>> Current(const ctx::Context& c) const;
  // Completes set-up once: the pharmacy's first settings document and the
  // record in one transaction; setup.already_completed when either exists.
  errs::Result<void> Complete(const ctx::Context& c, Config config) const;

  // The record's device selection exactly as stored.
  errs::Result<setup::Devices> Devices(const ctx::Context& c) const;
  // Replaces the record's devices by the normalised selection under the
  // version read; resource.conflict when the record changed meanwhile.
  errs::Result<setup::Devices> SaveDevices(const ctx::Context& c,
                                           const setup::Devices& devices) const;

  // The stored record and its version.
  errs::Result<VersionedRecord> Stored(const ctx::Context& c) const;

  // The stored document and its decoded forms in one read, from the memo
  // when it holds them: whether set-up is required (no record) and the
  // current configuration both come from it. A failed read (other than a
  // missing record) is internal.
  errs::Result<std::shared_ptr<const RecordMemo::Entry>> Read(const ctx::Context& c) const;

  // The memo of the stored record: untrusted until the composition root
  // connects it to the store's announcements. A repository over a
  // transaction's store has one of its own that is never trusted.
  const std::shared_ptr<RecordMemo>& memo() const { return memo_; }

 private:
  Repository(store::Store* store, clock::NowFunc now, std::shared_ptr<RecordMemo> memo);

  // The store read and written: the root one or the transaction's; never
  // null (a pointer so copies stay assignable).
  store::Store* store_ = nullptr;
  clock::NowFunc now_{};
  std::shared_ptr<RecordMemo> memo_{};
};

// A repository over the store that reads the wall clock.
inline Repository NewRepository(store::Store& store) { return Repository(store); }

// The first settings document of a pharmacy: the settings defaults with the
// pharmacy's name, its master data, what the partner platform reported and
// the partner connection (or the demonstration source).
errs::Result<std::string> InitialSettingsPayload(std::string_view pharmacy_name,
                                                 const Pharmacy& pharmacy,
                                                 const DiscoveredPharmacy& discovered,
                                                 const Partner& partner, bool demo);

}  // namespace kalvento::setup
