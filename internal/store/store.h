#pragma once

// The contracts of the document store: what every part of the system knows
// about persistence and nothing about how it is done.
//
// Ownership:
// - A root Store is shared: whoever opens one hands it on as
//   std::shared_ptr<Store>; it lives until its last owner drops it, and
//   Close ends its use (no operation may follow Close).
// - Documents() and Journal() return views owned by the store they come
//   from. A view stays valid as long as that store and may be kept beside a
//   shared_ptr to it; it costs nothing to ask for it again.
// - InTx hands its function a Store bound to the transaction by reference.
//   That store and its views belong to the function's run: they must not be
//   kept or used after the function returns.
//
// Threads: a root store and its views are used by many threads at once; a
// transaction-bound store belongs to the thread running the InTx function.
//
// Every operation that takes a context returns the context's own fault when
// the context has ended before work starts. Document and journal operations
// first check the tenant with RequireTenant; document operations then check
// the collection with Validate and refuse the journal collection with
// kErrAppendOnly. Backends wrap the sentinels of errors.h so that callers
// decide by identity.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/store/collections.h"
#include "internal/store/records.h"

namespace kalvento::store {

namespace changefeed {
class Observed;
}  // namespace changefeed

class RawRows;
class ReadTxRunner;
class Serializer;
class Store;

// The versioned documents of every tenant, by collection and id.
class Documents {
 public:
  virtual ~Documents() = default;

  // Removes the document and its index entries; kErrNotFound when missing.
  virtual errs::Result<void> Delete(const ctx::Context& ctx, const tenant::ID& tenant,
                                    const Collection& collection, std::string_view id) = 0;
  // The documents whose index entry for the field has the value's token
  // (exact matches after the Cipher's normalisation), ordered by created_at
  // then id, ascending; none is an empty list.
  virtual errs::Result<std::vector<Record>> FindByIndex(const ctx::Context& ctx,
                                                        const tenant::ID& tenant,
                                                        const Collection& collection,
                                                        std::string_view field,
                                                        std::string_view value) = 0;
  // The document, or kErrNotFound.
  virtual errs::Result<Record> Get(const ctx::Context& ctx, const tenant::ID& tenant,
                                   const Collection& collection, std::string_view id) = 0;
  // One page of the collection ordered by (created_at, id); an unusable
  // cursor gives kErrNotFound.
  virtual errs::Result<Page> List(const ctx::Context& ctx, const tenant::ID& tenant,
                                  const Collection& collection, const ListQuery& query) = 0;
  // Writes under the expected-version rule of PutRequest, replacing the
  // document's whole index set; returns the stored record with the caller's
  // plaintext payload.
  virtual errs::Result<Record> Put(const ctx::Context& ctx, const tenant::ID& tenant,
                                   const Collection& collection, const PutRequest& request) = 0;
};

// An entry to append: the caller's reference and plaintext payload.
struct PlannedEntry {
  std::string ref;
  std::string payload;
};
// Given the newest entry of each reference asked about (absent where there
// is none), the entries to append, in order; none appends nothing. Its
// fault is passed back unchanged and appends nothing. It may run more than
// once when the backend retries, and must not keep what it was shown.
using AppendPlan = std::function<errs::Result<std::vector<PlannedEntry>>(
    std::span<const std::optional<JournalEntry>> latest)>;

// Every tenant's append-only, hash-chained journal.
class Journal {
 public:
  virtual ~Journal() = default;

  // Appends the next entry of the tenant's chain and returns it complete.
  virtual errs::Result<JournalEntry> Append(const ctx::Context& ctx, const tenant::ID& tenant,
                                            std::string_view ref, std::string_view payload) = 0;
  // The entry with the highest seq; kErrNotFound for an empty journal.
  virtual errs::Result<JournalEntry> Head(const ctx::Context& ctx, const tenant::ID& tenant) = 0;
  // The entry with the highest seq whose reference has the same blind token
  // as ref; kErrNotFound when there is none.
  virtual errs::Result<JournalEntry> LatestByRef(const ctx::Context& ctx, const tenant::ID& tenant,
                                                 std::string_view ref) = 0;
  // Entries with seq at least from_seq, ascending, at most limit (0 or less:
  // the backend's default).
  virtual errs::Result<std::vector<JournalEntry>> Read(const ctx::Context& ctx,
                                                       const tenant::ID& tenant,
                                                       std::int64_t from_seq, int limit) = 0;
  // Recomputes the chain; a broken chain is a result, not a fault.
  virtual errs::Result<VerifyResult> Verify(const ctx::Context& ctx, const tenant::ID& tenant) = 0;
  // Reads the newest entry of each reference, hands them to plan and
  // appends what it returns, all as one write: no other append of the
  // tenant comes between the reads and the appends. The appended entries,
  // complete.
  virtual errs::Result<std::vector<JournalEntry>> AppendPlanned(const ctx::Context& ctx,
                                                                const tenant::ID& tenant,
                                                                std::span<const std::string> refs,
                                                                const AppendPlan& plan) = 0;
};

// The function run inside a transaction. It may run several times when the
// transaction conflicts, so whatever it does outside the store must be safe
// to repeat, and values computed in a failed run must not be used later.
using TxFunc = std::function<errs::Result<void>(Store&)>;

class Store {
 public:
  virtual ~Store() = default;

  // Releases the store's connections and its hold on the database runtime.
  // Refused on a transaction-bound store.
  virtual errs::Result<void> Close() = 0;
  // The document view of this store, bound to its transaction when it has
  // one.
  virtual store::Documents& Documents() = 0;
  // Runs fn with a store bound to one serializable transaction: committed
  // when fn succeeds, rolled back otherwise. On a transaction-bound store fn
  // runs in the same transaction. kErrTxConflict when conflicts outlast the
  // backend's retries.
  virtual errs::Result<void> InTx(const ctx::Context& ctx, const TxFunc& fn) = 0;
  // The journal view of this store.
  virtual store::Journal& Journal() = 0;
  // Brings the database schema to the version this program needs.
  virtual errs::Result<void> Migrate(const ctx::Context& ctx) = 0;

  // The optional capabilities below are answered by the layer that offers
  // one and forwarded by every layer that wraps another (ForwardingStore
  // forwards them for its layers), on a transaction-bound store as on its
  // root; nullptr when no layer offers it. The result lives as long as this
  // store.
  //
  // Rows moved exactly as stored.
  virtual store::RawRows* RawRowsLayer() { return nullptr; }
  // Work run one at a time by key.
  virtual store::Serializer* SerializerLayer() { return nullptr; }
  // Read-only transactions.
  virtual store::ReadTxRunner* ReadTxLayer() { return nullptr; }
  // The change feed's observer, which announces the store's committed
  // writes.
  virtual changefeed::Observed* ObservedLayer() { return nullptr; }
};

// The receiver of rows exactly as stored. A fault it returns ends the
// transfer and is passed back unchanged.
class RawSink {
 public:
  virtual ~RawSink() = default;

  virtual errs::Result<void> Document(const RawDocument& row) = 0;
  virtual errs::Result<void> Index(const RawIndexEntry& row) = 0;
  virtual errs::Result<void> JournalRow(const RawJournalRow& row) = 0;
};

// The function that fills a scope through ImportRaw.
using RawFillFunc = std::function<errs::Result<void>(RawSink&)>;

// Optional capability of a store (answered by Store::RawRowsLayer): rows
// moved exactly as stored, without sealing, indexing, chaining or version
// checks.
class RawRows {
 public:
  virtual ~RawRows() = default;

  // Hands every document row, then every index row, then every journal row
  // of the scope to sink. A null sink is a fault.
  virtual errs::Result<void> ExportRaw(const ctx::Context& ctx, const tenant::ID& tenant,
                                       RawSink* sink) = 0;
  // Inside one transaction, refuses a scope that already holds documents or
  // a journal (kErrTenantHasRows) and lets fill write rows through the given
  // sink; rolled back when fill fails. An empty fill is a fault.
  virtual errs::Result<void> ImportRaw(const ctx::Context& ctx, const tenant::ID& tenant,
                                       const RawFillFunc& fill) = 0;
};

// Optional capability of a store (answered by Store::SerializerLayer): work
// given one key runs one at a time in this process. One runtime owns a
// database at a time, so a counter whose every allocation runs under its key
// never has two serializable transactions on its document at once, and they
// cannot conflict.
class Serializer {
 public:
  virtual ~Serializer() = default;

  // Runs fn once no other work of the same key runs; the context's fault,
  // without running fn, when ctx ends while waiting. On a transaction-bound
  // store fn runs at once: its transaction already orders it.
  virtual errs::Result<void> Serialize(const ctx::Context& ctx, std::string_view key,
                                       const std::function<errs::Result<void>()>& fn) = 0;
};

// Optional capability of a store (answered by Store::ReadTxLayer): a layer
// that can run a read-only transaction; the export prefers it to InTx.
class ReadTxRunner {
 public:
  virtual ~ReadTxRunner() = default;

  virtual errs::Result<void> InReadTx(const ctx::Context& ctx, const TxFunc& fn) = 0;
};

// st.InTx(fn) under the serializer st answers, keyed by the tenant,
// collection and document id the transaction advances; a plain InTx when it
// answers none.
errs::Result<void> InSerialTx(const ctx::Context& ctx, Store& st, const tenant::ID& tenant,
                              const Collection& collection, std::string_view id, const TxFunc& fn);

}  // namespace kalvento::store
