/*
 * Applies order fulfilments to stored runs and remembers which ones were applied. Commit writes a
 * marker and books every allocation in one transaction, so either all of it is stored or none. The
 * marker stops a second application of the same key, and version checks on the runs catch
 * concurrent changes. The reading methods share the tenant check, and store errors leave through
 * Mapped.
 */
#include <string>
#include <utility>

#include "internal/domain/batchproduction/error.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/repository/batches/codec.h"
#include "internal/repository/batches/documents.h"
#include "internal/repository/batches/repository.h"
#include "internal/store/errors.h"

namespace kalvento::repository::batches {
namespace {

namespace bpf = domain::batchproduction;

// Books one allocation on its run inside the commit's transaction.
errs::Result<void> Book(const ctx::Context& c, store::Documents& docs, const tenant::ID& tenant,
                        const bpf::Allocation& a, clock::Instant applied_at) {
  if (a.nr.IsZero()) return errs::Fail(bpf::CodeError("batch.number_invalid"));
  // The version read here is the one the Put below expects, so the stock check and the write refer
  // to the same state of the run.
  KV_ASSIGN_OR_RETURN(const store::Record record, docs.Get(c, tenant, Collection(), a.nr.String()));
  auto run = DecodeRun(record.payload);
  if (!run) return errs::Fail(apperr::Internal(run.error()));
  const std::int64_t left = run->Remaining();
  // With 5 left, a request for 5 passes and one for 6 fails, reporting 5 as remaining. The error
  // rolls back the bookings made earlier in the same commit.
  if (a.packages > left) {
    return errs::Fail(bpf::NewError(
        bpf::Fault{.code = "batch.stock_insufficient", .nr = a.nr, .remaining = left}));
  }
  run->sold_count += a.packages;
  run->updated_at = applied_at;
  auto body = EncodeRun(*run);
  if (!body) return errs::Fail(apperr::Internal(body.error()));
  // A run changed since the Get makes this fail with a version conflict, which Commit reports as
  // kErrStockMoved.
  KV_TRY(docs.Put(
      c, tenant, Collection(),
      store::PutRequest{
          .id = a.nr.String(), .payload = std::move(*body), .expected_version = record.version}));
  return {};
}

}  // namespace

Fulfilments::Fulfilments(store::Store& st) : st_(st) {}

// Numbers that are zero or have no stored run are simply absent from the map, so callers must look
// for gaps. A repeated number is read again and overwrites its entry, while an undecodable run
// fails the whole call.
errs::Result<std::map<std::string, bpf::Batch>> Fulfilments::Batches(
    const ctx::Context& c, const tenant::ID& tenant, const std::vector<bpf::Nr>& nrs) {
  KV_TRY(TenantReady(tenant));
  std::map<std::string, bpf::Batch> out;
  for (const bpf::Nr& nr : nrs) {
    if (nr.IsZero()) continue;
    auto record = st_.Documents().Get(c, tenant, Collection(), nr.String());
    if (!record) {
      if (errs::Is(record.error(), store::kErrNotFound)) continue;
      return errs::Fail(Mapped(record.error()));
    }
    auto run = DecodeRun(record->payload);
    if (!run) return errs::Fail(apperr::Internal(run.error()));
    out.insert_or_assign(nr.String(), std::move(*run));
  }
  return out;
}

errs::Result<void> Fulfilments::Commit(const ctx::Context& c, const tenant::ID& tenant,
                                       const bpf::FulfilmentCommit& commit) {
  KV_TRY(TenantReady(tenant));
  const bpf::FulfilmentRecord& record = commit.record;
  if (record.key.IsZero()) return errs::Fail(bpf::CodeError("batch.order_number_invalid"));
  // Encoded before the transaction opens, so a marker that cannot be written costs no transaction.
  auto body = EncodeMarker(record);
  if (!body) return errs::Fail(apperr::Internal(body.error()));
  auto done = st_.InTx(c, [&](store::Store& tx) -> errs::Result<void> {
    store::Documents& docs = tx.Documents();
    // The marker goes first and may only be created, never replaced. A repeated key therefore
    // fails before any run is touched.
    KV_TRY(docs.Put(
        c, tenant, Collection(),
        store::PutRequest{
            .id = MarkerID(record.key), .payload = *body, .expected_version = store::kCreateOnly}));
    for (const bpf::Allocation& a : record.allocations) {
      KV_TRY(Book(c, docs, tenant, a, record.applied_at));
    }
    return {};
  });
  if (done) return {};
  // kErrAlreadyApplied is wrapped with %w so callers can test for it; the store's error is added
  // as text.
  if (errs::Is(done.error(), store::kErrAlreadyExists)) {
    return errs::Fail(errs::Errorf("%w: %v", bpf::kErrAlreadyApplied, done.error()));
  }
  if (errs::Is(done.error(), store::kErrVersionConflict)) {
    return errs::Fail(errs::Errorf("%w: %v", bpf::kErrStockMoved, done.error()));
  }
  return errs::Fail(Mapped(done.error()));
}

// An empty optional means no fulfilment is recorded under the key, which includes a zero key; an
// error means the answer is unknown.
errs::Result<std::optional<bpf::FulfilmentRecord>> Fulfilments::Marker(
    const ctx::Context& c, const tenant::ID& tenant, const bpf::FulfilmentKey& key) {
  KV_TRY(TenantReady(tenant));
  if (key.IsZero()) return std::nullopt;
  auto record = st_.Documents().Get(c, tenant, Collection(), MarkerID(key));
  if (!record) {
    if (errs::Is(record.error(), store::kErrNotFound)) return std::nullopt;
    return errs::Fail(Mapped(record.error()));
  }
  auto marker = DecodeMarker(record->payload, key);
  if (!marker) return errs::Fail(apperr::Internal(marker.error()));
  return std::move(*marker);
}

// Walks the whole collection, so its cost grows with all documents and not just with the markers.
// Payloads are not decoded, so an unreadable marker still counts.
errs::Result<std::int64_t> Fulfilments::MarkerCount(const ctx::Context& c,
                                                    const tenant::ID& tenant) {
  KV_TRY(TenantReady(tenant));
  std::int64_t count = 0;
  auto listed = EachDocument(c, st_.Documents(), tenant, false,
                             [&](const store::Record& record) -> errs::Result<void> {
                               if (record.id.starts_with(kMarkerPrefix)) ++count;
                               return {};
                             });
  if (!listed) {
    return errs::Fail(
        Mapped(errs::Errorf("batches: count fulfilment markers: %w", listed.error())));
  }
  return count;
}

}  // namespace kalvento::repository::batches
