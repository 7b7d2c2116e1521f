#pragma once

// The guarded store: the outermost layer of the application store, through
// which every document and journal write of the system passes the latch.

#include <memory>

#include "internal/store/blob/latch.h"
#include "internal/store/blob/views.h"
#include "internal/store/forwarding.h"
#include "internal/store/store.h"

namespace kalvento::store::blob {

// InTx (from the base) runs fn in the inner store's transaction, handing it
// a guarded store around the transaction's store, so writes inside are
// guarded like any other; it neither checks nor trips the latch itself.
// Raw rows pass the guard too: an import is a write of its pharmacy, so
// this layer answers RawRowsLayer itself rather than the store beneath it.
class Guarded final : public store::ForwardingStore, public store::RawRows {
 public:
  store::Documents& Documents() override;
  store::Journal& Journal() override;
  store::RawRows* RawRowsLayer() override { return this; }

  // Forwarded to the raw rows beneath; an import is checked and may trip
  // the latch like any write.
  errs::Result<void> ExportRaw(const ctx::Context& ctx, const tenant::ID& tenant,
                               RawSink* sink) override;
  errs::Result<void> ImportRaw(const ctx::Context& ctx, const tenant::ID& tenant,
                               const RawFillFunc& fill) override;

  const std::shared_ptr<Latch>& latch() const { return latch_; }
  // The document view for housekeeping writes (leases, retention), valid as
  // long as this store: the documents inside the guard, honouring the latch
  // without ever tripping it. Whoever builds the guard names it to the
  // housekeeping it builds; a layer over the guard offers only its own
  // documents.
  store::Documents& Housekeeping() { return housekeeping_; }

 private:
  friend std::shared_ptr<Guarded> Guard(std::shared_ptr<store::Store> inner,
                                        std::shared_ptr<Latch> latch);

  // owned is null for a transaction's store, which the guard only borrows.
  Guarded(std::shared_ptr<store::Store> owned, store::Store& inner, std::shared_ptr<Latch> latch);
  std::unique_ptr<store::Store> WrapTx(store::Store& tx) override;

  std::shared_ptr<Latch> latch_;
  GuardedDocuments documents_;
  GuardedJournal journal_;
  HousekeepingDocuments housekeeping_;
};

// The guarded store over inner, as what it is, so that whoever layers it
// can name its latch and its housekeeping view beside it. A missing store or
// latch throws errs::Panic "blob: Guard needs a store and a latch".
std::shared_ptr<Guarded> Guard(std::shared_ptr<store::Store> inner, std::shared_ptr<Latch> latch);

// A housekeeping view over documents and a latch, which must both outlive it.
std::unique_ptr<store::Documents> Housekeeping(store::Documents& documents, Latch& latch);

}  // namespace kalvento::store::blob
