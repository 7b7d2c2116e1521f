/*
 * Puts a latch in front of a store's writes: documents and journal are handed out as guarded
 * views, while raw imports are checked here. Stores wrapped for transactions share the same latch,
 * so a tenant tripped in one is refused in the others.
 */
#include "internal/store/blob/guarded.h"

namespace kalvento::store::blob {

// Members are built in declaration order, so latch_ must stay declared before the views that take
// *latch_.
Guarded::Guarded(std::shared_ptr<store::Store> owned, store::Store& inner,
                 std::shared_ptr<Latch> latch)
    : ForwardingStore(std::move(owned), inner),
      latch_(std::move(latch)),
      documents_(inner.Documents(), *latch_),
      journal_(inner.Journal(), *latch_),
      housekeeping_(inner.Documents(), *latch_) {}

// The null owner marks tx as borrowed; it belongs to the running transaction.
std::unique_ptr<store::Store> Guarded::WrapTx(store::Store& tx) {
  return std::unique_ptr<store::Store>(new Guarded(nullptr, tx, latch_));
}

store::Documents& Guarded::Documents() { return documents_; }

store::Journal& Guarded::Journal() { return journal_; }

errs::Result<void> Guarded::ExportRaw(const ctx::Context& ctx, const tenant::ID& tenant,
                                      RawSink* sink) {
  store::RawRows* rows = InnerRawRows();
  if (rows == nullptr) return errs::Fail(errs::New("blob: the store beneath moves no raw rows"));
  return rows->ExportRaw(ctx, tenant, sink);
}

errs::Result<void> Guarded::ImportRaw(const ctx::Context& ctx, const tenant::ID& tenant,
                                      const RawFillFunc& fill) {
  store::RawRows* rows = InnerRawRows();
  if (rows == nullptr) return errs::Fail(errs::New("blob: the store beneath moves no raw rows"));
  // Checked before the import starts, so a refused tenant's fill is not handed on.
  if (auto writable = latch_->AssertWritable(tenant); !writable) {
    return errs::Fail(writable.error());
  }
  auto result = rows->ImportRaw(ctx, tenant, fill);
  if (!result) latch_->Trip(ctx, tenant, result.error());
  return result;
}

std::shared_ptr<Guarded> Guard(std::shared_ptr<store::Store> inner, std::shared_ptr<Latch> latch) {
  if (inner == nullptr || latch == nullptr) {
    throw errs::Panic("blob: Guard needs a store and a latch");
  }
  // Taken before inner is moved: arguments are evaluated in no fixed order, so *inner inside the
  // call could meet an emptied pointer.
  store::Store& ref = *inner;
  return std::shared_ptr<Guarded>(new Guarded(std::move(inner), ref, std::move(latch)));
}

std::unique_ptr<store::Documents> Housekeeping(store::Documents& documents, Latch& latch) {
  return std::make_unique<HousekeepingDocuments>(documents, latch);
}

}  // namespace kalvento::store::blob
