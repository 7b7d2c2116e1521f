/*
 * Checks the store contracts against small in-memory fakes: a backend whose optional capabilities
 * can be switched on or off, and a pass-through layer stacked on top of it. A call enters at the
 * outermost layer and reaches the backend through ForwardingStore; the tests then compare what
 * comes back, or the keys the backend recorded, with fixed expectations. The backend's InTx simply
 * calls the function with the backend itself, so nothing is isolated, retried or rolled back. What
 * is tested is therefore the routing between layers, not transaction behaviour.
 */
#include "internal/store/store.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "internal/store/errors.h"
#include "internal/store/forwarding.h"
#include "internal/store/tenant_check.h"

namespace kalvento::store {
namespace {

// The verdict turns on broken_at: 0 means no break, while 7 in a chain of 9 entries makes OK
// false.
TEST(VerifyResultTest, OKOnlyWithoutBreak) {
  EXPECT_TRUE((VerifyResult{.entries = 3, .broken_at = 0}).OK());
  EXPECT_FALSE((VerifyResult{.entries = 9, .broken_at = 7}).OK());
}

// A minimal backend: plain documents in a map, no journal, raw rows offered.
class FakeDocuments : public Documents {
 public:
  // Gives a fixed answer whatever Put has stored, as FindByIndex and List do; the map serves Put
  // and Get alone.
  errs::Result<void> Delete(const ctx::Context&, const tenant::ID&, const Collection&,
                            std::string_view) override {
    return errs::Fail(kErrNotFound);
  }
  errs::Result<std::vector<Record>> FindByIndex(const ctx::Context&, const tenant::ID&,
                                                const Collection&, std::string_view,
                                                std::string_view) override {
    return std::vector<Record>{};
  }
  errs::Result<Record> Get(const ctx::Context&, const tenant::ID& tenant, const Collection& c,
                           std::string_view id) override {
    auto it = docs_.find({tenant.String(), c.String(), std::string(id)});
    if (it == docs_.end()) return errs::Fail(kErrNotFound);
    return it->second;
  }
  errs::Result<Page> List(const ctx::Context&, const tenant::ID&, const Collection&,
                          const ListQuery&) override {
    return Page{};
  }
  errs::Result<Record> Put(const ctx::Context&, const tenant::ID& tenant, const Collection& c,
                           const PutRequest& request) override {
    // The check comes before docs_ is indexed, because operator[] inserts an entry and a refused
    // write would leave an empty record behind.
    KV_TRY(RequireTenant(tenant));
    Record& r = docs_[{tenant.String(), c.String(), request.id}];
    // The new Record is built completely before it is assigned, so r.version still reads the old
    // value: a fresh entry goes from 0 to 1, the next write to 2. The request's expected_version
    // is not looked at.
    r = Record{
        .collection = c, .id = request.id, .payload = request.payload, .version = r.version + 1};
    return r;
  }

 private:
  std::map<std::tuple<std::string, std::string, std::string>, Record> docs_;
};

// Acts as a journal that stays empty: appends are refused, single lookups find nothing, and Read
// and Verify succeed with empty results.
class FakeJournal : public Journal {
 public:
  errs::Result<JournalEntry> Append(const ctx::Context&, const tenant::ID&, std::string_view,
                                    std::string_view) override {
    return errs::Fail(kErrAppendOnly);
  }
  errs::Result<JournalEntry> Head(const ctx::Context&, const tenant::ID&) override {
    return errs::Fail(kErrNotFound);
  }
  errs::Result<JournalEntry> LatestByRef(const ctx::Context&, const tenant::ID&,
                                         std::string_view) override {
    return errs::Fail(kErrNotFound);
  }
  errs::Result<std::vector<JournalEntry>> Read(const ctx::Context&, const tenant::ID&, std::int64_t,
                                               int) override {
    return std::vector<JournalEntry>{};
  }
  errs::Result<VerifyResult> Verify(const ctx::Context&, const tenant::ID&) override {
    return VerifyResult{};
  }
  errs::Result<std::vector<JournalEntry>> AppendPlanned(const ctx::Context&, const tenant::ID&,
                                                        std::span<const std::string>,
                                                        const AppendPlan&) override {
    return errs::Fail(kErrAppendOnly);
  }
};

// A backend offering every optional capability as a second base; named
// says whether it also answers them, as a backend must for them to be used.
class FakeStore : public Store, public RawRows, public Serializer, public ReadTxRunner {
 public:
  explicit FakeStore(bool named) : named_(named) {}

  errs::Result<void> Close() override { return {}; }
  store::Documents& Documents() override { return documents_; }
  // Runs fn once on the backend itself, so a layer above has to do its own wrapping for the
  // function to see a layered store.
  errs::Result<void> InTx(const ctx::Context&, const TxFunc& fn) override { return fn(*this); }
  store::Journal& Journal() override { return journal_; }
  errs::Result<void> Migrate(const ctx::Context&) override { return {}; }
  // The class has the capability as a base either way; named_ decides whether it is admitted to.
  // With false, a caller that follows the contract gets nullptr and must do without.
  store::RawRows* RawRowsLayer() override { return named_ ? this : nullptr; }
  store::Serializer* SerializerLayer() override { return named_ ? this : nullptr; }
  store::ReadTxRunner* ReadTxLayer() override { return named_ ? this : nullptr; }

  errs::Result<void> ExportRaw(const ctx::Context&, const tenant::ID&, RawSink*) override {
    return {};
  }
  errs::Result<void> ImportRaw(const ctx::Context&, const tenant::ID&,
                               const RawFillFunc&) override {
    return {};
  }
  errs::Result<void> Serialize(const ctx::Context&, std::string_view key,
                               const std::function<errs::Result<void>()>& fn) override {
    // Recorded before fn runs, so the key is kept even when the work fails.
    keys.emplace_back(key);
    return fn();
  }
  errs::Result<void> InReadTx(const ctx::Context&, const TxFunc& fn) override { return fn(*this); }

  // Keys in the order Serialize received them; public so that a test holding the backend can read
  // them behind its layers.
  std::vector<std::string> keys;

 private:
  bool named_;
  FakeDocuments documents_;
  FakeJournal journal_;
};

// The smallest layer on the system's wrapper base: it changes nothing.
class Layer final : public ForwardingStore {
 public:
  // Passes both the ownership and the store to forward to. The pointer is copied, not moved, since
  // the order in which arguments are evaluated is not fixed and *owned needs it still set.
  explicit Layer(std::shared_ptr<Store> owned) : ForwardingStore(owned, *owned) {}
  // Used for transaction stores: without an owner, the layer must not outlive the store it
  // borrows.
  explicit Layer(Store& borrowed) : ForwardingStore(nullptr, borrowed) {}

  store::Documents& Documents() override { return inner().Documents(); }
  store::Journal& Journal() override { return inner().Journal(); }

 private:
  // Puts a borrowing Layer round the transaction's store, so work inside InTx passes through the
  // same layers as work at the root.
  std::unique_ptr<Store> WrapTx(Store& tx) override { return std::make_unique<Layer>(tx); }
};

TEST(StoreContractTest, WrappedStoreServesDocuments) {
  // Two layers are stacked so that a wrapper is also shown to work on top of another wrapper.
  std::shared_ptr<Store> app =
      std::make_shared<Layer>(std::make_shared<Layer>(std::make_shared<FakeStore>(true)));
  const ctx::Context ctx = ctx::Background();
  const tenant::ID pharmacy = tenant::MustParse("nord");
  Collection products = *ParseCollection("products");

  auto put = app->Documents().Put(ctx, pharmacy, products, {.id = "a", .payload = "{}"});
  ASSERT_TRUE(put);
  EXPECT_EQ(put->version, 1);
  // A default-constructed ID is the missing tenant; the backend's sentinel must still be
  // recognisable after passing both layers.
  EXPECT_TRUE(errs::Is(app->Documents().Put(ctx, tenant::ID(), products, {.id = "a"}).error(),
                       kErrMissingTenant));
  auto ran = app->InTx(ctx, [&](Store& tx) -> errs::Result<void> {
    // The backend hands out itself, so tx is the wrapper made by WrapTx and not the root the
    // caller holds.
    EXPECT_NE(&tx, app.get());
    KV_ASSIGN_OR_RETURN(Record got, tx.Documents().Get(ctx, pharmacy, products, "a"));
    EXPECT_EQ(got.payload, "{}");
    return {};
  });
  EXPECT_TRUE(ran);
}

// Layers forward what the backend answers, at the root and on the stores
// their transactions hand out; a backend that has a capability but does not
// answer it is not asked for it.
TEST(StoreContractTest, LayersForwardTheCapabilitiesTheBackendAnswers) {
  for (bool named : {true, false}) {
    SCOPED_TRACE(named ? "named" : "not named");
    auto backend = std::make_shared<FakeStore>(named);
    std::shared_ptr<Store> app = std::make_shared<Layer>(std::make_shared<Layer>(backend));
    // Converted to the base type first, since each capability base may sit at its own address
    // within FakeStore; the null case stays null.
    RawRows* rows = named ? backend.get() : nullptr;
    Serializer* serializer = named ? backend.get() : nullptr;
    ReadTxRunner* reads = named ? backend.get() : nullptr;
    EXPECT_EQ(app->RawRowsLayer(), rows);
    EXPECT_EQ(app->SerializerLayer(), serializer);
    EXPECT_EQ(app->ReadTxLayer(), reads);
    EXPECT_TRUE(app->InTx(ctx::Background(), [&](Store& tx) -> errs::Result<void> {
      EXPECT_EQ(tx.RawRowsLayer(), rows);
      EXPECT_EQ(tx.SerializerLayer(), serializer);
      EXPECT_EQ(tx.ReadTxLayer(), reads);
      return {};
    }));
  }
}

TEST(StoreContractTest, SerialTransactionsRunUnderTheSerializerTheStoreAnswers) {
  const tenant::ID pharmacy = tenant::MustParse("nord");
  const Collection products = *ParseCollection("products");
  for (bool named : {true, false}) {
    SCOPED_TRACE(named ? "named" : "not named");
    auto backend = std::make_shared<FakeStore>(named);
    // The test keeps its own pointer to the backend, as the layer offers no way to read keys.
    Layer app(backend);
    int ran = 0;
    EXPECT_TRUE(InSerialTx(ctx::Background(), app, pharmacy, products, "labels",
                           [&](Store&) -> errs::Result<void> {
                             ++ran;
                             return {};
                           }));
    // Either path must run the function exactly once; only the recorded key tells them apart.
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(backend->keys, named ? std::vector<std::string>{"nord\nproducts\nlabels"}
                                   : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace kalvento::store
