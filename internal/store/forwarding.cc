#include "internal/store/forwarding.h"

namespace kalvento::store {

errs::Result<void> ForwardingStore::InTx(const ctx::Context& ctx, const TxFunc& fn) {
  return inner_.InTx(ctx, [&](Store& tx) -> errs::Result<void> {
    std::unique_ptr<Store> layer = WrapTx(tx);
    return fn(*layer);
  });
}

errs::Result<void> ForwardingDocuments::Delete(const ctx::Context& ctx, const tenant::ID& tenant,
                                               const Collection& collection, std::string_view id) {
  return inner_.Delete(ctx, tenant, collection, id);
}

errs::Result<std::vector<Record>> ForwardingDocuments::FindByIndex(const ctx::Context& ctx,
                                                                   const tenant::ID& tenant,
                                                                   const Collection& collection,
                                                                   std::string_view field,
                                                                   std::string_view value) {
  return inner_.FindByIndex(ctx, tenant, collection, field, value);
}

errs::Result<Record> ForwardingDocuments::Get(const ctx::Context& ctx, const tenant::ID& tenant,
                                              const Collection& collection, std::string_view id) {
  return inner_.Get(ctx, tenant, collection, id);
}

errs::Result<Page> ForwardingDocuments::List(const ctx::Context& ctx, const tenant::ID& tenant,
                                             const Collection& collection, const ListQuery& query) {
  return inner_.List(ctx, tenant, collection, query);
}

errs::Result<Record> ForwardingDocuments::Put(const ctx::Context& ctx, const tenant::ID& tenant,
                                              const Collection& collection,
                                              const PutRequest& request) {
  return inner_.Put(ctx, tenant, collection, request);
}

errs::Result<JournalEntry> ForwardingJournal::Append(const ctx::Context& ctx,
                                                     const tenant::ID& tenant, std::string_view ref,
                                                     std::string_view payload) {
  return inner_.Append(ctx, tenant, ref, payload);
}

errs::Result<JournalEntry> ForwardingJournal::Head(const ctx::Context& ctx,
                                                   const tenant::ID& tenant) {
  return inner_.Head(ctx, tenant);
}

errs::Result<JournalEntry> ForwardingJournal::LatestByRef(const ctx::Context& ctx,
                                                          const tenant::ID& tenant,
                                                          std::string_view ref) {
  return inner_.LatestByRef(ctx, tenant, ref);
}

errs::Result<std::vector<JournalEntry>> ForwardingJournal::Read(const ctx::Context& ctx,
                                                                const tenant::ID& tenant,
                                                                std::int64_t from_seq, int limit) {
  return inner_.Read(ctx, tenant, from_seq, limit);
}

errs::Result<VerifyResult> ForwardingJournal::Verify(const ctx::Context& ctx,
                                                     const tenant::ID& tenant) {
  return inner_.Verify(ctx, tenant);
}

errs::Result<std::vector<JournalEntry>> ForwardingJournal::AppendPlanned(
    const ctx::Context& ctx, const tenant::ID& tenant, std::span<const std::string> refs,
    const AppendPlan& plan) {
  return inner_.AppendPlanned(ctx, tenant, refs, plan);
}

}  // namespace kalvento::store
