/*
 * Passes store operations to an inner store and calls a recording hook on the owning Observed once
 * a write has succeeded. The document and journal wrappers hold a reference back to that object to
 * reach its hooks. Publishing is a separate, later step, taken after a successful InTx or raw
 * import and not after a single Put, Delete or Append.
 */
#include "internal/domain/datachanges/observed.h"

namespace kalvento::domain::datachanges {

errs::Result<void> ObservedDocuments::Delete(const ctx::Context& ctx, const tenant::ID& tenant,
                                             const store::Collection& collection,
                                             std::string_view id) {
  auto result = inner().Delete(ctx, tenant, collection, id);
  if (result) owner_.RecordWritten(tenant, collection, id);
  return result;
}

errs::Result<store::Record> ObservedDocuments::Put(const ctx::Context& ctx,
                                                   const tenant::ID& tenant,
                                                   const store::Collection& collection,
                                                   const store::PutRequest& request) {
  auto result = inner().Put(ctx, tenant, collection, request);
  if (result) owner_.RecordWritten(tenant, collection, request.id);
  return result;
}

errs::Result<store::JournalEntry> ObservedJournal::Append(const ctx::Context& ctx,
                                                          const tenant::ID& tenant,
                                                          std::string_view ref,
                                                          std::string_view payload) {
  auto result = inner().Append(ctx, tenant, ref, payload);
  if (result) owner_.RecordAppended(tenant);
  return result;
}

// The wrappers keep references to this object and to the inner store's parts, so both must stay in
// place for as long as the wrappers are used.
Observed::Observed(std::shared_ptr<store::Store> owned, store::Store& inner)
    : ForwardingStore(std::move(owned), inner),
      documents_(inner.Documents(), *this),
      journal_(inner.Journal(), *this) {}

std::unique_ptr<store::Store> Observed::WrapTx(store::Store& tx) {
  // The null owner marks tx as borrowed. The constructor is private, so std::make_unique could not
  // call it.
  return std::unique_ptr<store::Store>(new Observed(nullptr, tx));
}

store::Documents& Observed::Documents() { return documents_; }

errs::Result<void> Observed::InTx(const ctx::Context& ctx, const store::TxFunc& fn) {
  auto result = ForwardingStore::InTx(ctx, fn);
  // Publishing waits for the transaction's success; any earlier, it could announce writes that are
  // then rolled back.
  if (result) PublishRecorded();
  return result;
}

store::Journal& Observed::Journal() { return journal_; }

errs::Result<void> Observed::ExportRaw(const ctx::Context& ctx, const tenant::ID& tenant,
                                       store::RawSink* sink) {
  store::RawRows* rows = InnerRawRows();
  if (rows == nullptr) {
    return errs::Fail(errs::New("datachanges: the store beneath moves no raw rows"));
  }
  return rows->ExportRaw(ctx, tenant, sink);
}

errs::Result<void> Observed::ImportRaw(const ctx::Context& ctx, const tenant::ID& tenant,
                                       const store::RawFillFunc& fill) {
  store::RawRows* rows = InnerRawRows();
  if (rows == nullptr) {
    return errs::Fail(errs::New("datachanges: the store beneath moves no raw rows"));
  }
  auto result = rows->ImportRaw(ctx, tenant, fill);
  if (result) {
    // An import does not pass through InTx here, so it publishes for itself, after recording.
    RecordImported(tenant);
    PublishRecorded();
  }
  return result;
}

void Observed::RecordWritten(const tenant::ID& /*tenant*/, const store::Collection& /*collection*/,
                             std::string_view /*id*/) {}

void Observed::RecordAppended(const tenant::ID& /*tenant*/) {}

void Observed::RecordImported(const tenant::ID& /*tenant*/) {}

void Observed::PublishRecorded() {}

std::shared_ptr<Observed> Observe(std::shared_ptr<store::Store> inner) {
  if (inner == nullptr) throw errs::Panic("datachanges: Observe needs a store");
  // The reference is taken first because the move below empties inner, and the order in which
  // arguments are evaluated is not fixed.
  store::Store& ref = *inner;
  return std::shared_ptr<Observed>(new Observed(std::move(inner), ref));
}

}  // namespace kalvento::domain::datachanges
