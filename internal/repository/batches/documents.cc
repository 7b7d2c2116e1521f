/*
 * Shared access to the "batches" collection: the tenant check, the translation of store errors and
 * a paged walk over its documents. ReadRuns builds on that walk and on the codec, and leaves the
 * mapping of its errors to its caller.
 */
#include "internal/repository/batches/documents.h"

#include "internal/kernel/apperr/apperr.h"
#include "internal/repository/batches/codec.h"
#include "internal/store/errors.h"
#include "internal/store/tenant_check.h"

namespace kalvento::repository::batches {

const store::Collection& Collection() {
  static const store::Collection collection = store::ParseCollection("batches").value();
  return collection;
}

errs::Error Mapped(const errs::Error& err) {
  // An empty error passes through, so success is never turned into a fault.
  if (!err) return err;
  if (errs::Is(err, store::kErrMissingTenant)) return apperr::New("tenant.unknown").Wrap(err);
  return apperr::Internal(err);
}

errs::Result<void> TenantReady(const tenant::ID& tenant) {
  if (auto checked = store::RequireTenant(tenant); !checked) {
    return errs::Fail(Mapped(checked.error()));
  }
  return {};
}

errs::Result<void> EachDocument(
    const ctx::Context& c, store::Documents& docs, const tenant::ID& tenant, bool newest_first,
    const std::function<errs::Result<void>(const store::Record&)>& visit) {
  // With 200 per page, 450 documents take at least three List calls.
  store::ListQuery query{.limit = 200, .after = {}, .descending = newest_first};
  while (true) {
    KV_ASSIGN_OR_RETURN(const store::Page page, docs.List(c, tenant, Collection(), query));
    // The first error from visit ends the walk and is returned unchanged.
    for (const store::Record& record : page.records) KV_TRY(visit(record));
    // Either sign ends the loop; an empty page stops it even if a cursor came along.
    if (page.records.empty() || page.next_cursor.empty()) return {};
    query.after = page.next_cursor;
  }
}

errs::Result<std::vector<domain::batchproduction::Batch>> ReadRuns(const ctx::Context& c,
                                                                   store::Documents& docs,
                                                                   const tenant::ID& tenant) {
  std::vector<domain::batchproduction::Batch> runs;
  auto listed =
      EachDocument(c, docs, tenant, true, [&](const store::Record& record) -> errs::Result<void> {
        if (IsBookkeeping(record.id)) return {};
        KV_ASSIGN_OR_RETURN(auto run, DecodeRun(record.payload));
        runs.push_back(std::move(run));
        return {};
      });
  if (!listed) {
    // Returned without the listing prefix; the other errors are wrapped with %w and stay findable
    // too.
    if (errs::Is(listed.error(), store::kErrMissingTenant)) return errs::Fail(listed.error());
    return errs::Fail(errs::Errorf("batches: list runs: %w", listed.error()));
  }
  return runs;
}

}  // namespace kalvento::repository::batches
