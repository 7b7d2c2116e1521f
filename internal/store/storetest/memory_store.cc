#include "internal/store/storetest/memory_store.h"

#include <utility>

#include "internal/platform/sync/sync.h"
#include "internal/store/errors.h"
#include "internal/store/storetest/view.h"

namespace kalvento::store::storetest {

namespace {

// As many runs as the PostgreSQL store gives a conflicting transaction.
constexpr int kTxAttempts = 5;

// A store bound to one transaction: a private copy of the data.
class TxStore final : public Store {
 public:
  TxStore(internal::Shared& shared, internal::Data& data, std::int64_t& writes)
      : view_(shared, data, nullptr, writes, /*in_tx=*/true) {}

  errs::Result<void> Close() override {
    return errs::Fail(errs::New("storetest: Close of a transaction-bound store"));
  }
  store::Documents& Documents() override { return view_; }
  store::Journal& Journal() override { return view_; }
  errs::Result<void> InTx(const ctx::Context& ctx, const TxFunc& fn) override {
    KV_TRY(view_.Admit(ctx, {.op = "Store.InTx"}));
    return fn(*this);
  }
  errs::Result<void> Migrate(const ctx::Context& ctx) override {
    return view_.Admit(ctx, {.op = "Store.Migrate"});
  }

 private:
  internal::View view_;
};

}  // namespace

MemoryStore::MemoryStore(clock::NowFunc now)
    : shared_(
          std::make_shared<internal::Shared>(now ? std::move(now) : clock::NowFunc(clock::Now))),
      view_(std::make_unique<internal::View>(*shared_, shared_->data, &shared_->mu,
                                             shared_->generation, /*in_tx=*/false)) {}

MemoryStore::~MemoryStore() = default;

void MemoryStore::FailNext(FaultFunc fn) {
  sync::MutexLock lock(shared_->aux_mu);
  shared_->next = std::move(fn);
  ++shared_->next_serial;
}

void MemoryStore::FailWhile(FaultFunc fn) {
  sync::MutexLock lock(shared_->aux_mu);
  shared_->always = std::move(fn);
}

void MemoryStore::ClearFaults() {
  sync::MutexLock lock(shared_->aux_mu);
  shared_->next = nullptr;
  ++shared_->next_serial;
  shared_->always = nullptr;
}

void MemoryStore::Seed(const tenant::ID& tenant, const Record& record,
                       std::vector<IndexEntry> indexes) {
  sync::MutexLock lock(shared_->mu);
  shared_->data.docs.insert_or_assign({tenant.String(), record.collection.String(), record.id},
                                      internal::StoredDoc{record, std::move(indexes)});
  ++shared_->generation;
}

std::size_t MemoryStore::Count(const tenant::ID& tenant, const Collection& collection) const {
  sync::MutexLock lock(shared_->mu);
  std::size_t n = 0;
  for (auto it = shared_->data.docs.lower_bound({tenant.String(), collection.String(), ""});
       it != shared_->data.docs.end() && std::get<0>(it->first) == tenant.String() &&
       std::get<1>(it->first) == collection.String();
       ++it) {
    ++n;
  }
  return n;
}

std::int64_t MemoryStore::Commits() const {
  sync::MutexLock lock(shared_->mu);
  return shared_->commits;
}

bool MemoryStore::Closed() const {
  sync::MutexLock lock(shared_->mu);
  return shared_->closed;
}

errs::Result<void> MemoryStore::Close() {
  KV_TRY(view_->Admit(ctx::Background(), {.op = "Store.Close"}));
  sync::MutexLock lock(shared_->mu);
  shared_->closed = true;
  return {};
}

store::Documents& MemoryStore::Documents() { return *view_; }

store::Journal& MemoryStore::Journal() { return *view_; }

errs::Result<void> MemoryStore::InTx(const ctx::Context& ctx, const TxFunc& fn) {
  for (int attempt = 0; attempt < kTxAttempts; ++attempt) {
    KV_TRY(view_->Admit(ctx, {.op = "Store.InTx"}));
    internal::Data copy;
    std::int64_t begun_at = 0;
    {
      sync::MutexLock lock(shared_->mu);
      copy = shared_->data;
      begun_at = shared_->generation;
    }
    std::int64_t writes = 0;
    TxStore tx(*shared_, copy, writes);
    KV_TRY(fn(tx));
    sync::MutexLock lock(shared_->mu);
    // A writing run whose data moved on meanwhile runs again on fresh data.
    if (writes > 0 && shared_->generation != begun_at) continue;
    if (writes > 0) {
      shared_->data = std::move(copy);
      ++shared_->generation;
    }
    ++shared_->commits;
    return {};
  }
  return errs::Fail(errs::Errorf("storetest: %d attempts: %w", kTxAttempts, kErrTxConflict));
}

errs::Result<void> MemoryStore::Migrate(const ctx::Context& ctx) {
  return view_->Admit(ctx, {.op = "Store.Migrate"});
}

}  // namespace kalvento::store::storetest
