#include "internal/store/blob/views.h"

namespace kalvento::store::blob {
namespace {

// Check, write, trip, and hand back exactly what the inner store answered.
template <class Write>
auto GuardedWrite(Latch& latch, const ctx::Context& ctx, const tenant::ID& tenant, Write write)
    -> decltype(write()) {
  if (auto writable = latch.AssertWritable(tenant); !writable) {
    return errs::Fail(writable.error());
  }
  auto result = write();
  if (!result) latch.Trip(ctx, tenant, result.error());
  return result;
}

// Check and write; the write's own failure is left alone.
template <class Write>
auto CheckedWrite(const Latch& latch, const tenant::ID& tenant, Write write) -> decltype(write()) {
  if (auto writable = latch.AssertWritable(tenant); !writable) {
    return errs::Fail(writable.error());
  }
  return write();
}

}  // namespace

errs::Result<void> GuardedDocuments::Delete(const ctx::Context& ctx, const tenant::ID& tenant,
                                            const Collection& collection, std::string_view id) {
  return GuardedWrite(*latch_, ctx, tenant,
                      [&] { return inner_.Delete(ctx, tenant, collection, id); });
}

errs::Result<std::vector<Record>> GuardedDocuments::FindByIndex(const ctx::Context& ctx,
                                                                const tenant::ID& tenant,
                                                                const Collection& collection,
                                                                std::string_view field,
                                                                std::string_view value) {
  return inner_.FindByIndex(ctx, tenant, collection, field, value);
}

errs::Result<Record> GuardedDocuments::Get(const ctx::Context& ctx, const tenant::ID& tenant,
                                           const Collection& collection, std::string_view id) {
  return inner_.Get(ctx, tenant, collection, id);
}

errs::Result<Page> GuardedDocuments::List(const ctx::Context& ctx, const tenant::ID& tenant,
                                          const Collection& collection, const ListQuery& query) {
  return inner_.List(ctx, tenant, collection, query);
}

errs::Result<Record> GuardedDocuments::Put(const ctx::Context& ctx, const tenant::ID& tenant,
                                           const Collection& collection,
                                           const PutRequest& request) {
  return GuardedWrite(*latch_, ctx, tenant,
                      [&] { return inner_.Put(ctx, tenant, collection, request); });
}

errs::Result<JournalEntry> GuardedJournal::Append(const ctx::Context& ctx, const tenant::ID& tenant,
                                                  std::string_view ref, std::string_view payload) {
  return GuardedWrite(*latch_, ctx, tenant,
                      [&] { return inner_.Append(ctx, tenant, ref, payload); });
}

errs::Result<JournalEntry> GuardedJournal::Head(const ctx::Context& ctx, const tenant::ID& tenant) {
  return inner_.Head(ctx, tenant);
}

errs::Result<JournalEntry> GuardedJournal::LatestByRef(const ctx::Context& ctx,
                                                       const tenant::ID& tenant,
                                                       std::string_view ref) {
  return inner_.LatestByRef(ctx, tenant, ref);
}

errs::Result<std::vector<JournalEntry>> GuardedJournal::Read(const ctx::Context& ctx,
                                                             const tenant::ID& tenant,
                                                             std::int64_t from_seq, int limit) {
  return inner_.Read(ctx, tenant, from_seq, limit);
}

errs::Result<VerifyResult> GuardedJournal::Verify(const ctx::Context& ctx,
                                                  const tenant::ID& tenant) {
  return inner_.Verify(ctx, tenant);
}

errs::Result<void> HousekeepingDocuments::Delete(const ctx::Context& ctx, const tenant::ID& tenant,
                                                 const Collection& collection,
                                                 std::string_view id) {
  return CheckedWrite(*latch_, tenant, [&] { return inner_.Delete(ctx, tenant, collection, id); });
}

errs::Result<std::vector<Record>> HousekeepingDocuments::FindByIndex(const ctx::Context& ctx,
                                                                     const tenant::ID& tenant,
                                                                     const Collection& collection,
                                                                     std::string_view field,
                                                                     std::string_view value) {
  return inner_.FindByIndex(ctx, tenant, collection, field, value);
}

errs::Result<Record> HousekeepingDocuments::Get(const ctx::Context& ctx, const tenant::ID& tenant,
                                                const Collection& collection, std::string_view id) {
  return inner_.Get(ctx, tenant, collection, id);
}

errs::Result<Page> HousekeepingDocuments::List(const ctx::Context& ctx, const tenant::ID& tenant,
                                               const Collection& collection,
                                               const ListQuery& query) {
  return inner_.List(ctx, tenant, collection, query);
}

errs::Result<Record> HousekeepingDocuments::Put(const ctx::Context& ctx, const tenant::ID& tenant,
                                                const Collection& collection,
                                                const PutRequest& request) {
  return CheckedWrite(*latch_, tenant,
                      [&] { return inner_.Put(ctx, tenant, collection, request); });
}

}  // namespace kalvento::store::blob
