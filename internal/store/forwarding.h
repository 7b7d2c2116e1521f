#pragma once

// Bases for store layers that wrap another store's views. Every operation
// goes to the wrapped view with the same arguments and its result comes back
// unchanged; a layer derives and overrides only the operations it changes,
// reaching the wrapped view through inner(). A forwarding view holds the view
// it wraps by reference, so it must not outlive the store that view came from.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "internal/store/store.h"

namespace kalvento::store {

class ForwardingDocuments : public Documents {
 public:
  explicit ForwardingDocuments(Documents& inner) : inner_(inner) {}

  errs::Result<void> Delete(const ctx::Context& ctx, const tenant::ID& tenant,
                            const Collection& collection, std::string_view id) override;
  errs::Result<std::vector<Record>> FindByIndex(const ctx::Context& ctx, const tenant::ID& tenant,
                                                const Collection& collection,
                                                std::string_view field,
                                                std::string_view value) override;
  errs::Result<Record> Get(const ctx::Context& ctx, const tenant::ID& tenant,
                           const Collection& collection, std::string_view id) override;
  errs::Result<Page> List(const ctx::Context& ctx, const tenant::ID& tenant,
                          const Collection& collection, const ListQuery& query) override;
  errs::Result<Record> Put(const ctx::Context& ctx, const tenant::ID& tenant,
                           const Collection& collection, const PutRequest& request) override;

 protected:
  Documents& inner() const { return inner_; }

 private:
  Documents& inner_;
};

class ForwardingJournal : public Journal {
 public:
  explicit ForwardingJournal(Journal& inner) : inner_(inner) {}

  errs::Result<JournalEntry> Append(const ctx::Context& ctx, const tenant::ID& tenant,
                                    std::string_view ref, std::string_view payload) override;
  errs::Result<JournalEntry> Head(const ctx::Context& ctx, const tenant::ID& tenant) override;
  errs::Result<JournalEntry> LatestByRef(const ctx::Context& ctx, const tenant::ID& tenant,
                                         std::string_view ref) override;
  errs::Result<std::vector<JournalEntry>> Read(const ctx::Context& ctx, const tenant::ID& tenant,
                                               std::int64_t from_seq, int limit) override;
  errs::Result<VerifyResult> Verify(const ctx::Context& ctx, const tenant::ID& tenant) override;
  errs::Result<std::vector<JournalEntry>> AppendPlanned(const ctx::Context& ctx,
                                                        const tenant::ID& tenant,
                                                        std::span<const std::string> refs,
                                                        const AppendPlan& plan) override;

 protected:
  Journal& inner() const { return inner_; }

 private:
  Journal& inner_;
};

// The base of a store layer: it owns the store it wraps (a root layer) or
// borrows it (the layer around a transaction's store), forwards Close,
// Migrate and the optional capabilities, and runs InTx in the wrapped
// store's transaction, handing fn the same layer re-made around the
// transaction's store by WrapTx. A layer that must see its writes also
// answers the capabilities that write (RawRowsLayer) itself, so that they
// go through the layer instead of beneath it.
class ForwardingStore : public Store {
 public:
  ForwardingStore(const ForwardingStore&) = delete;
  ForwardingStore& operator=(const ForwardingStore&) = delete;

  errs::Result<void> Close() override { return inner_.Close(); }
  errs::Result<void> InTx(const ctx::Context& ctx, const TxFunc& fn) override;
  errs::Result<void> Migrate(const ctx::Context& ctx) override { return inner_.Migrate(ctx); }
  store::RawRows* RawRowsLayer() override { return inner_.RawRowsLayer(); }
  store::Serializer* SerializerLayer() override { return inner_.SerializerLayer(); }
  store::ReadTxRunner* ReadTxLayer() override { return inner_.ReadTxLayer(); }
  changefeed::Observed* ObservedLayer() override { return inner_.ObservedLayer(); }
  // The wrapped store, valid as long as this layer.
  Store& Unwrap() const { return inner_; }

 protected:
  // owned is null for a borrowed store; inner is the store either way.
  ForwardingStore(std::shared_ptr<Store> owned, Store& inner)
      : owned_(std::move(owned)), inner_(inner) {}
  // The same layer, borrowing the transaction's store.
  virtual std::unique_ptr<Store> WrapTx(Store& tx) = 0;
  Store& inner() const { return inner_; }
  // The raw rows the wrapped store answers; nullptr when it answers none.
  store::RawRows* InnerRawRows() const { return inner_.RawRowsLayer(); }

 private:
  std::shared_ptr<Store> owned_;
  Store& inner_;
};

}  // namespace kalvento::store
