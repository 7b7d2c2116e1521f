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
  return GuardedWrite(latch_, ctx, tenant,
                      [&] { return inner().Delete(ctx, tenant, collection, id); });
}

errs::Result<Record> GuardedDocuments::Put(const ctx::Context& ctx, const tenant::ID& tenant,
                                           const Collection& collection,
                                           const PutRequest& request) {
  return GuardedWrite(latch_, ctx, tenant,
                      [&] { return inner().Put(ctx, tenant, collection, request); });
}

errs::Result<JournalEntry> GuardedJournal::Append(const ctx::Context& ctx, const tenant::ID& tenant,
                                                  std::string_view ref, std::string_view payload) {
  return GuardedWrite(latch_, ctx, tenant,
                      [&] { return inner().Append(ctx, tenant, ref, payload); });
}

errs::Result<std::vector<JournalEntry>> GuardedJournal::AppendPlanned(
    const ctx::Context& ctx, const tenant::ID& tenant, std::span<const std::string> refs,
    const AppendPlan& plan) {
  if (auto writable = latch_.AssertWritable(tenant); !writable) {
    return errs::Fail(writable.error());
  }
  bool refused = false;
  const AppendPlan planned = [&](std::span<const std::optional<JournalEntry>> latest)
      -> errs::Result<std::vector<PlannedEntry>> {
    auto entries = plan(latest);
    refused = !entries;
    return entries;
  };
  auto result = inner().AppendPlanned(ctx, tenant, refs, planned);
  if (!result && !refused) latch_.Trip(ctx, tenant, result.error());
  return result;
}

errs::Result<void> HousekeepingDocuments::Delete(const ctx::Context& ctx, const tenant::ID& tenant,
                                                 const Collection& collection,
                                                 std::string_view id) {
  return CheckedWrite(latch_, tenant, [&] { return inner().Delete(ctx, tenant, collection, id); });
}

errs::Result<Record> HousekeepingDocuments::Put(const ctx::Context& ctx, const tenant::ID& tenant,
                                                const Collection& collection,
                                                const PutRequest& request) {
  return CheckedWrite(latch_, tenant,
                      [&] { return inner().Put(ctx, tenant, collection, request); });
}

}  // namespace kalvento::store::blob
