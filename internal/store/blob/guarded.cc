#include "internal/store/blob/guarded.h"

namespace kalvento::store::blob {

Guarded::Guarded(std::shared_ptr<store::Store> owned, store::Store& inner,
                 std::shared_ptr<Latch> latch)
    : owned_(std::move(owned)),
      inner_(inner),
      latch_(std::move(latch)),
      documents_(inner_.Documents(), latch_),
      journal_(inner_.Journal(), latch_),
      housekeeping_(inner_.Documents(), latch_) {}

errs::Result<void> Guarded::Close() { return inner_.Close(); }

store::Documents& Guarded::Documents() { return documents_; }

errs::Result<void> Guarded::InTx(const ctx::Context& ctx, const TxFunc& fn) {
  return inner_.InTx(ctx, [&](store::Store& tx) -> errs::Result<void> {
    Guarded guarded(nullptr, tx, latch_);
    return fn(guarded);
  });
}

store::Journal& Guarded::Journal() { return journal_; }

errs::Result<void> Guarded::Migrate(const ctx::Context& ctx) { return inner_.Migrate(ctx); }

std::shared_ptr<store::Store> Guard(std::shared_ptr<store::Store> inner,
                                    std::shared_ptr<Latch> latch) {
  if (inner == nullptr || latch == nullptr) {
    throw errs::Panic("blob: Guard needs a store and a latch");
  }
  store::Store& ref = *inner;
  return std::shared_ptr<Guarded>(new Guarded(std::move(inner), ref, std::move(latch)));
}

std::shared_ptr<Latch> LatchOf(store::Store& store) {
  auto* guarded = dynamic_cast<Guarded*>(&store);
  if (guarded == nullptr) return nullptr;
  return guarded->latch();
}

store::Documents& HousekeepingOf(store::Store& store) {
  auto* guarded = dynamic_cast<Guarded*>(&store);
  if (guarded == nullptr) return store.Documents();
  return guarded->housekeeping_;
}

std::unique_ptr<store::Documents> Housekeeping(store::Documents* documents,
                                               std::shared_ptr<Latch> latch) {
  if (documents == nullptr || latch == nullptr) {
    throw errs::Panic("blob: Housekeeping needs documents and a latch");
  }
  return std::make_unique<HousekeepingDocuments>(*documents, std::move(latch));
}

}  // namespace kalvento::store::blob
