#pragma once

// MemoryStore: an in-memory Store for tests of store wrappers and store
// users. It is a test double, not a backend: it keeps the contracts of
// store.h that callers rely on (tenant and collection checks, the
// expected-version rules, index lookups, keyset paging, a strictly
// increasing write clock, a journal, transactions) and nothing more:
//
// - No Cipher: payloads and index values are kept as given and FindByIndex
//   and LatestByRef match them byte for byte (no normalisation), and any
//   index field name is accepted. FindByIndex returns the kFindLimit oldest
//   matches; Append refuses an empty reference.
// - The journal numbers its entries and stamps them, but its hashes are 32
//   zero bytes each, so Verify always reports an intact chain.
// - InTx copies the whole state when it begins, runs the function on the
//   copy and installs the copy when the function succeeds; a failed function
//   leaves the store as it was. When the store was written meanwhile by
//   anyone else the function runs again on a fresh copy, up to five times,
//   then kErrTxConflict. InTx on a transaction-bound store runs in place.
// - Faults can be injected before any operation (FailNext, FailWhile).
//
// Thread-safe like the real store: the root store may be used by many
// threads at once; a transaction-bound store belongs to its InTx function.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/store/collections.h"
#include "internal/store/records.h"
#include "internal/store/store.h"

namespace kalvento::store::storetest {

// One operation about to run, as a fault hook sees it. Converts to the
// operation's name, so a hook may simply take std::string_view.
struct Call {
  // "Documents.Delete", "Documents.FindByIndex", "Documents.Get",
  // "Documents.List", "Documents.Put", "Journal.Append", "Journal.Head",
  // "Journal.LatestByRef", "Journal.Read", "Journal.Verify", "Store.InTx",
  // "Store.Migrate", "Store.Close".
  std::string_view op{};
  // As passed by the caller; empty for operations that take none.
  std::string_view tenant{};
  std::string_view collection{};
  // The document id (Get, Put, Delete) or the journal reference.
  std::string_view id{};
  // Whether the call runs on a transaction-bound store.
  bool in_tx = false;

  operator std::string_view() const { return op; }  // NOLINT(google-explicit-constructor)
};

// Returns the fault the operation fails with, or the absent error to let it
// run.
using FaultFunc = std::function<errs::Error(const Call& call)>;

// The default page size of List and limit of Journal.Read.
inline constexpr int kDefaultPageSize = 100;
// The most documents FindByIndex returns.
inline constexpr int kFindLimit = 100;

namespace internal {
struct Shared;
class View;
}  // namespace internal

class MemoryStore final : public Store {
 public:
  // now defaults to the system clock. Every write stamps the reading
  // truncated to microseconds, moved 1µs past the previous stamp when it is
  // not later, so stamps strictly increase.
  explicit MemoryStore(clock::NowFunc now = {});
  ~MemoryStore() override;

  MemoryStore(const MemoryStore&) = delete;
  MemoryStore& operator=(const MemoryStore&) = delete;

  // Fault injection. FailNext consults fn before every following operation
  // (of this store, its views and its transaction-bound stores) until fn
  // returns a fault once: that operation fails with the fault without effect
  // and fn is dropped. FailWhile consults fn before every operation until
  // ClearFaults. Hooks run with no lock of the store held, so they may use
  // the store themselves.
  void FailNext(FaultFunc fn);
  void FailWhile(FaultFunc fn);
  void ClearFaults();

  // Places a document exactly as given (version, instants and all),
  // bypassing every check, for arranging states that writes cannot produce.
  void Seed(const tenant::ID& tenant, const Record& record, std::vector<IndexEntry> indexes = {});
  // Number of documents of the tenant's collection.
  std::size_t Count(const tenant::ID& tenant, const Collection& collection) const;
  // Number of InTx functions that succeeded and were installed.
  std::int64_t Commits() const;
  bool Closed() const;

  // After Close every operation fails.
  errs::Result<void> Close() override;
  store::Documents& Documents() override;
  errs::Result<void> InTx(const ctx::Context& ctx, const TxFunc& fn) override;
  store::Journal& Journal() override;
  // Nothing to migrate: checks the context and the hooks only.
  errs::Result<void> Migrate(const ctx::Context& ctx) override;

 private:
  std::shared_ptr<internal::Shared> shared_;
  std::unique_ptr<internal::View> view_;
};

}  // namespace kalvento::store::storetest
