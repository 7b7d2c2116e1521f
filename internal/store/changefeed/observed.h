#pragma once

// The change feed's store layer, between the PostgreSQL store and the write
// latch. Every operation goes to the inner store with the same arguments and
// its results and faults come back unchanged, so the layers above still test
// the store's fault values by identity. Successful writes announce the
// topics of what they wrote to the tracker, unless the payload's content did
// not change; inside a transaction only after the outermost commit, and only
// what the last attempt wrote. Records that expire by themselves (held order
// locks, pending pairing candidates) register the moment they lapse with the
// tracker's Watch, whenever they are read or written.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/store/changefeed/topics.h"
#include "internal/store/changefeed/tracker.h"
#include "internal/store/forwarding.h"
#include "internal/store/store.h"

namespace kalvento::store::changefeed {

class Observed;

// Announcements and deadlines of one transaction attempt, published after
// the outermost commit.
struct Pending {
  std::map<tenant::ID, std::set<std::string_view>> topics;
  // The collections written, for the tracker's write listeners.
  std::map<tenant::ID, std::set<std::string>> written;
  std::map<tenant::ID, std::vector<Deadline>> deadlines;
};

class ObservedDocuments final : public store::ForwardingDocuments {
 public:
  ObservedDocuments(store::Documents& inner, Observed& owner)
      : ForwardingDocuments(inner), owner_(owner) {}

  errs::Result<void> Delete(const ctx::Context& ctx, const tenant::ID& tenant,
                            const store::Collection& collection, std::string_view id) override;
  errs::Result<store::Record> Get(const ctx::Context& ctx, const tenant::ID& tenant,
                                  const store::Collection& collection,
                                  std::string_view id) override;
  errs::Result<store::Page> List(const ctx::Context& ctx, const tenant::ID& tenant,
                                 const store::Collection& collection,
                                 const store::ListQuery& query) override;
  errs::Result<store::Record> Put(const ctx::Context& ctx, const tenant::ID& tenant,
                                  const store::Collection& collection,
                                  const store::PutRequest& request) override;

 private:
  Observed& owner_;
};

class ObservedJournal final : public store::ForwardingJournal {
 public:
  ObservedJournal(store::Journal& inner, Observed& owner)
      : ForwardingJournal(inner), owner_(owner) {}

  errs::Result<store::JournalEntry> Append(const ctx::Context& ctx, const tenant::ID& tenant,
                                           std::string_view ref, std::string_view payload) override;
  errs::Result<std::vector<store::JournalEntry>> AppendPlanned(
      const ctx::Context& ctx, const tenant::ID& tenant, std::span<const std::string> refs,
      const store::AppendPlan& plan) override;

 private:
  Observed& owner_;
};

// A raw import is a write of its whole pharmacy: this layer answers
// RawRowsLayer itself rather than the store beneath.
class Observed final : public store::ForwardingStore, public store::RawRows {
 public:
  store::Documents& Documents() override;
  store::RawRows* RawRowsLayer() override { return this; }
  Observed* ObservedLayer() override { return this; }
  // Runs fn in the inner store's transaction, handing it a new observed
  // store around the transaction's store; the result is the inner store's.
  // Each attempt starts with nothing pending; a nested transaction shares
  // the outermost one's.
  errs::Result<void> InTx(const ctx::Context& ctx, const store::TxFunc& fn) override;
  store::Journal& Journal() override;

  // Forwarded to the raw rows beneath; a successful import is recorded.
  errs::Result<void> ExportRaw(const ctx::Context& ctx, const tenant::ID& tenant,
                               store::RawSink* sink) override;
  errs::Result<void> ImportRaw(const ctx::Context& ctx, const tenant::ID& tenant,
                               const store::RawFillFunc& fill) override;

 private:
  friend class ObservedDocuments;
  friend class ObservedJournal;
  friend std::shared_ptr<Observed> Observe(std::shared_ptr<store::Store> inner,
                                           std::shared_ptr<Tracker> tracker);
  friend std::shared_ptr<Tracker> FromStore(store::Store& store);

  // owned is null for a transaction's store, which the layer only borrows;
  // pending is null outside a transaction.
  Observed(std::shared_ptr<store::Store> owned, store::Store& inner,
           std::shared_ptr<Tracker> tracker, Pending* pending);
  std::unique_ptr<store::Store> WrapTx(store::Store& tx) override;

  // Recording hooks, called only after the inner operation succeeded.
  void RecordWritten(const tenant::ID& tenant, const store::Collection& collection,
                     std::string_view id);
  // Tells the write listeners of a written collection ("" for all of them),
  // at once or at the commit.
  void RecordCollection(const tenant::ID& tenant, std::string_view collection);
  void RecordAppended(const tenant::ID& tenant);
  void RecordImported(const tenant::ID& tenant);
  // Announces at once outside a transaction, else at its commit.
  void Record(const tenant::ID& tenant, std::span<const std::string_view> topics);
  // Registers the deadlines the record carries, at once or at the commit.
  void WatchRecord(const tenant::ID& tenant, const store::Collection& collection,
                   std::string_view id, std::string_view payload);
  // Hands what a committed transaction recorded to the tracker.
  void PublishRecorded(const Pending& pending);

  std::shared_ptr<Tracker> tracker_;
  Pending* pending_;
  ObservedDocuments documents_;
  ObservedJournal journal_;
};

// The observed layer over inner, announcing to tracker; a fresh tracker when
// none is given. A missing store throws errs::Panic "datachanges: Observe
// needs a store".
std::shared_ptr<Observed> Observe(std::shared_ptr<store::Store> inner,
                                  std::shared_ptr<Tracker> tracker = nullptr);

// The tracker behind a layered store, as its layers and transaction stores
// answer its observer (Store::ObservedLayer); null when no layer is an observed store.
std::shared_ptr<Tracker> FromStore(store::Store& store);

}  // namespace kalvento::store::changefeed
