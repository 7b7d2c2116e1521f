#include "internal/store/store.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "internal/store/errors.h"
#include "internal/store/tenant_check.h"

namespace kalvento::store {
namespace {

TEST(VerifyResultTest, OKOnlyWithoutBreak) {
  EXPECT_TRUE((VerifyResult{.entries = 3, .broken_at = 0}).OK());
  EXPECT_FALSE((VerifyResult{.entries = 9, .broken_at = 7}).OK());
}

// A minimal backend: plain documents in a map, no journal, raw rows offered.
class FakeDocuments : public Documents {
 public:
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
    KV_TRY(RequireTenant(tenant));
    Record& r = docs_[{tenant.String(), c.String(), request.id}];
    r = Record{
        .collection = c, .id = request.id, .payload = request.payload, .version = r.version + 1};
    return r;
  }

 private:
  std::map<std::tuple<std::string, std::string, std::string>, Record> docs_;
};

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

class FakeStore : public Store, public RawRows {
 public:
  errs::Result<void> Close() override { return {}; }
  store::Documents& Documents() override { return documents_; }
  errs::Result<void> InTx(const ctx::Context&, const TxFunc& fn) override { return fn(*this); }
  store::Journal& Journal() override { return journal_; }
  errs::Result<void> Migrate(const ctx::Context&) override { return {}; }

  errs::Result<void> ExportRaw(const ctx::Context&, const tenant::ID&, RawSink*) override {
    return {};
  }
  errs::Result<void> ImportRaw(const ctx::Context&, const tenant::ID&,
                               const RawFillFunc&) override {
    return {};
  }

 private:
  FakeDocuments documents_;
  FakeJournal journal_;
};

// A wrapper in the shape of the system's decorators: it owns the root it
// wraps and wraps the transaction store it hands on by reference.
class Wrapper : public Store, public Unwrapper {
 public:
  explicit Wrapper(std::shared_ptr<Store> owned) : owned_(std::move(owned)), inner_(*owned_) {}
  explicit Wrapper(Store& borrowed) : inner_(borrowed) {}

  errs::Result<void> Close() override { return inner_.Close(); }
  store::Documents& Documents() override { return inner_.Documents(); }
  errs::Result<void> InTx(const ctx::Context& ctx, const TxFunc& fn) override {
    return inner_.InTx(ctx, [&](Store& tx) {
      Wrapper wrapped(tx);
      return fn(wrapped);
    });
  }
  store::Journal& Journal() override { return inner_.Journal(); }
  errs::Result<void> Migrate(const ctx::Context& ctx) override { return inner_.Migrate(ctx); }
  Store& Unwrap() override { return inner_; }

 private:
  std::shared_ptr<Store> owned_;
  Store& inner_;
};

TEST(StoreContractTest, WrappedStoreServesDocumentsAndReachesRawRowsInTx) {
  auto backend = std::make_shared<FakeStore>();
  std::shared_ptr<Store> app = std::make_shared<Wrapper>(std::make_shared<Wrapper>(backend));
  const ctx::Context ctx = ctx::Background();
  const tenant::ID pharmacy = tenant::MustParse("nord");
  Collection products = *ParseCollection("products");

  auto put = app->Documents().Put(ctx, pharmacy, products, {.id = "a", .payload = "{}"});
  ASSERT_TRUE(put);
  EXPECT_EQ(put->version, 1);
  EXPECT_TRUE(errs::Is(app->Documents().Put(ctx, tenant::ID(), products, {.id = "a"}).error(),
                       kErrMissingTenant));

  EXPECT_EQ(FindLayer<RawRows>(*app), static_cast<RawRows*>(backend.get()));
  auto ran = app->InTx(ctx, [&](Store& tx) -> errs::Result<void> {
    EXPECT_NE(&tx, app.get());
    EXPECT_EQ(FindLayer<RawRows>(tx), static_cast<RawRows*>(backend.get()));
    KV_ASSIGN_OR_RETURN(Record got, tx.Documents().Get(ctx, pharmacy, products, "a"));
    EXPECT_EQ(got.payload, "{}");
    return {};
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(FindLayer<ScopeBoundary>(*app), nullptr);
}

}  // namespace
}  // namespace kalvento::store
