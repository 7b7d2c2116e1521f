#pragma once

// A store layer for tests that counts the calls reaching the store beneath:
// every document and journal operation, in or outside a transaction, and
// every transaction begun, and the document rows those calls read or wrote.
// Any number of threads may use it at once.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "internal/store/forwarding.h"
#include "internal/store/store.h"

namespace kalvento::store::storetest {

class Counting final : public ForwardingStore {
 public:
  // The layer owning inner.
  static std::shared_ptr<Counting> Over(std::shared_ptr<Store> inner) {
    Store& ref = *inner;
    return std::shared_ptr<Counting>(new Counting(std::move(inner), ref,
                                                  std::make_shared<std::atomic<std::int64_t>>(0),
                                                  std::make_shared<std::atomic<std::int64_t>>(0)));
  }

  // Calls counted so far by this layer and the layers it made for
  // transactions.
  std::int64_t calls() const { return count_->load(); }
  // Document rows answered by Get, List and FindByIndex, written by Put
  // and removed by Delete (successful calls only), counted like calls().
  std::int64_t rows() const { return rows_->load(); }

  store::Documents& Documents() override { return documents_; }
  store::Journal& Journal() override { return journal_; }
  errs::Result<void> InTx(const ctx::Context& ctx, const TxFunc& fn) override {
    ++*count_;
    return ForwardingStore::InTx(ctx, fn);
  }

 private:
  using Count = std::shared_ptr<std::atomic<std::int64_t>>;

  class CountedDocuments final : public ForwardingDocuments {
   public:
    CountedDocuments(store::Documents& inner, Count count, Count rows)
        : ForwardingDocuments(inner), count_(std::move(count)), rows_(std::move(rows)) {}
    errs::Result<void> Delete(const ctx::Context& ctx, const tenant::ID& tenant,
                              const Collection& collection, std::string_view id) override {
      ++*count_;
      auto done = ForwardingDocuments::Delete(ctx, tenant, collection, id);
      if (done) ++*rows_;
      return done;
    }
    errs::Result<std::vector<Record>> FindByIndex(const ctx::Context& ctx, const tenant::ID& tenant,
                                                  const Collection& collection,
                                                  std::string_view field,
                                                  std::string_view value) override {
      ++*count_;
      auto found = ForwardingDocuments::FindByIndex(ctx, tenant, collection, field, value);
      if (found) *rows_ += static_cast<std::int64_t>(found->size());
      return found;
    }
    errs::Result<Record> Get(const ctx::Context& ctx, const tenant::ID& tenant,
                             const Collection& collection, std::string_view id) override {
      ++*count_;
      auto got = ForwardingDocuments::Get(ctx, tenant, collection, id);
      if (got) ++*rows_;
      return got;
    }
    errs::Result<Page> List(const ctx::Context& ctx, const tenant::ID& tenant,
                            const Collection& collection, const ListQuery& query) override {
      ++*count_;
      auto page = ForwardingDocuments::List(ctx, tenant, collection, query);
      if (page) *rows_ += static_cast<std::int64_t>(page->records.size());
      return page;
    }
    errs::Result<Record> Put(const ctx::Context& ctx, const tenant::ID& tenant,
                             const Collection& collection, const PutRequest& request) override {
      ++*count_;
      auto put = ForwardingDocuments::Put(ctx, tenant, collection, request);
      if (put) ++*rows_;
      return put;
    }

   private:
    Count count_;
    Count rows_;
  };

  class CountedJournal final : public ForwardingJournal {
   public:
    CountedJournal(store::Journal& inner, Count count)
        : ForwardingJournal(inner), count_(std::move(count)) {}
    errs::Result<JournalEntry> Append(const ctx::Context& ctx, const tenant::ID& tenant,
                                      std::string_view ref, std::string_view payload) override {
      ++*count_;
      return ForwardingJournal::Append(ctx, tenant, ref, payload);
    }
    errs::Result<JournalEntry> Head(const ctx::Context& ctx, const tenant::ID& tenant) override {
      ++*count_;
      return ForwardingJournal::Head(ctx, tenant);
    }
    errs::Result<JournalEntry> LatestByRef(const ctx::Context& ctx, const tenant::ID& tenant,
                                           std::string_view ref) override {
      ++*count_;
      return ForwardingJournal::LatestByRef(ctx, tenant, ref);
    }
    errs::Result<std::vector<JournalEntry>> Read(const ctx::Context& ctx, const tenant::ID& tenant,
                                                 std::int64_t from_seq, int limit) override {
      ++*count_;
      return ForwardingJournal::Read(ctx, tenant, from_seq, limit);
    }
    errs::Result<VerifyResult> Verify(const ctx::Context& ctx, const tenant::ID& tenant) override {
      ++*count_;
      return ForwardingJournal::Verify(ctx, tenant);
    }

   private:
    Count count_;
  };

  Counting(std::shared_ptr<Store> owned, Store& inner, Count count, Count rows)
      : ForwardingStore(std::move(owned), inner),
        count_(count),
        rows_(rows),
        documents_(inner.Documents(), count, rows),
        journal_(inner.Journal(), count) {}
  std::unique_ptr<Store> WrapTx(Store& tx) override {
    return std::unique_ptr<Store>(new Counting(nullptr, tx, count_, rows_));
  }

  Count count_;
  Count rows_;
  CountedDocuments documents_;
  CountedJournal journal_;
};

}  // namespace kalvento::store::storetest
