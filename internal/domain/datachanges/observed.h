#pragma once

// The change feed's store layer, between the PostgreSQL store and the write
// latch. Every operation goes to the inner store with the same arguments and
// its results and faults come back unchanged, so the layers above still test
// the store's fault values by identity. Successful writes pass the recording
// hooks below; what they announce belongs to the change feed.

#include <memory>
#include <string_view>

#include "internal/store/forwarding.h"
#include "internal/store/store.h"

namespace kalvento::domain::datachanges {

class Observed;

class ObservedDocuments final : public store::ForwardingDocuments {
 public:
  ObservedDocuments(store::Documents& inner, Observed& owner)
      : ForwardingDocuments(inner), owner_(owner) {}

  errs::Result<void> Delete(const ctx::Context& ctx, const tenant::ID& tenant,
                            const store::Collection& collection, std::string_view id) override;
  errs::Result<store::Record> Put(const ctx::Context& ctx, const tenant::ID& tenant,
                                  const store::Collection& collection,
                                  const store::PutRequest& request) override;

 private:
  Observed& owner_;
};

class ObservedJournal final : public store::ForwardingJournal {
 public:
  ObservedJournal(store::Journal& inner, Observed& owner)
      : ForwardingJournal(inner), owner_(owner) {}

  errs::Result<store::JournalEntry> Append(const ctx::Context& ctx, const tenant::ID& tenant,
                                           std::string_view ref, std::string_view payload) override;

 private:
  Observed& owner_;
};

// A raw import is a write of its whole pharmacy: this layer offers RawRows
// itself, so FindLayer finds it rather than the store beneath.
class Observed final : public store::ForwardingStore, public store::RawRows {
 public:
  store::Documents& Documents() override;
  // Runs fn in the inner store's transaction, handing it a new observed
  // store around the transaction's store; the result is the inner store's.
  errs::Result<void> InTx(const ctx::Context& ctx, const store::TxFunc& fn) override;
  store::Journal& Journal() override;

  // Forwarded to the first RawRows beneath; a successful import is recorded.
  errs::Result<void> ExportRaw(const ctx::Context& ctx, const tenant::ID& tenant,
                               store::RawSink* sink) override;
  errs::Result<void> ImportRaw(const ctx::Context& ctx, const tenant::ID& tenant,
                               const store::RawFillFunc& fill) override;

 private:
  friend class ObservedDocuments;
  friend class ObservedJournal;
  friend std::shared_ptr<Observed> Observe(std::shared_ptr<store::Store> inner);

  // owned is null for a transaction's store, which the layer only borrows.
  Observed(std::shared_ptr<store::Store> owned, store::Store& inner);
  std::unique_ptr<store::Store> WrapTx(store::Store& tx) override;

  // Recording hooks, called only after the inner write succeeded. They
  // record nothing yet: the change topics arrive with the change feed.
  void RecordWritten(const tenant::ID& tenant, const store::Collection& collection,
                     std::string_view id);
  void RecordAppended(const tenant::ID& tenant);
  void RecordImported(const tenant::ID& tenant);
  // Called once a transaction run through this layer has committed.
  void PublishRecorded();

  ObservedDocuments documents_;
  ObservedJournal journal_;
};

// The observed layer over inner. A missing store throws errs::Panic
// "datachanges: Observe needs a store".
std::shared_ptr<Observed> Observe(std::shared_ptr<store::Store> inner);

}  // namespace kalvento::domain::datachanges
