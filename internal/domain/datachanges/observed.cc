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

Observed::Observed(std::shared_ptr<store::Store> owned, store::Store& inner)
    : owned_(std::move(owned)),
      inner_(inner),
      documents_(inner_.Documents(), *this),
      journal_(inner_.Journal(), *this) {}

errs::Result<void> Observed::Close() { return inner_.Close(); }

store::Documents& Observed::Documents() { return documents_; }

errs::Result<void> Observed::InTx(const ctx::Context& ctx, const store::TxFunc& fn) {
  auto result = inner_.InTx(ctx, [&](store::Store& tx) -> errs::Result<void> {
    Observed observed(nullptr, tx);
    return fn(observed);
  });
  if (result) PublishRecorded();
  return result;
}

store::Journal& Observed::Journal() { return journal_; }

errs::Result<void> Observed::Migrate(const ctx::Context& ctx) { return inner_.Migrate(ctx); }

void Observed::RecordWritten(const tenant::ID& /*tenant*/, const store::Collection& /*collection*/,
                             std::string_view /*id*/) {}

void Observed::RecordAppended(const tenant::ID& /*tenant*/) {}

void Observed::PublishRecorded() {}

std::shared_ptr<Observed> Observe(std::shared_ptr<store::Store> inner) {
  if (inner == nullptr) throw errs::Panic("datachanges: Observe needs a store");
  store::Store& ref = *inner;
  return std::shared_ptr<Observed>(new Observed(std::move(inner), ref));
}

}  // namespace kalvento::domain::datachanges
