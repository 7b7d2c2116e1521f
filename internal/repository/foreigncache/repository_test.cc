#include "internal/repository/foreigncache/repository.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/clock/clock.h"
#include "internal/repository/foreigncache/foreigncache_test_support.h"
#include "internal/store/collections.h"
#include "internal/store/errors.h"
#include "internal/store/storetest/memory_store.h"

namespace kalvento::repository::foreigncache {
namespace {

using ::testing::IsEmpty;

using testing::At;

class RepositoryTest : public ::testing::Test {
 protected:
  const ctx::Context ctx_ = ctx::Background();
  const tenant::ID tenant_ = tenant::MustParse("nord");
  const sourceid::Digest source_ = sourceid::Sum("shop", "https://shop.example", "acct-1");
  const sourceid::Digest other_source_ = sourceid::Sum("shop", "https://shop.example", "acct-2");
  const store::Collection cache_ = store::ParseCollection("order-cache").value();
  std::shared_ptr<store::storetest::MemoryStore> st_ =
      std::make_shared<store::storetest::MemoryStore>();
  Repository repo_ = New(*st_);

  std::string StoredPayload(const std::string& id) {
    auto rec = st_->Documents().Get(ctx_, tenant_, cache_, id);
    return rec ? rec->payload : "<missing>";
  }
  std::size_t Stored() { return st_->Count(tenant_, cache_); }
  // Records every store operation from now on.
  void RecordCalls() {
    calls_.clear();
    st_->FailWhile([this](const store::storetest::Call& call) {
      calls_.emplace_back(call.op);
      return errs::Error();
    });
  }

  std::vector<std::string> calls_;
};

TEST_F(RepositoryTest, ReplaceAndLoadUnscoped) {
  const Snapshot v1{At("2024-05-01T10:00:00.5Z"), R"({"orders": [1]})"};
  ASSERT_TRUE(repo_.Replace(ctx_, tenant_, Key::kOrders, v1).has_value());
  EXPECT_EQ(StoredPayload("foreign-snapshot:orders"),
            R"({"schemaVersion":1,"kind":"orders","fetchedAt":"2024-05-01T10:00:00.5Z",)"
            R"("payload":{"orders":[1]}})");

  auto got = repo_.Load(ctx_, tenant_, Key::kOrders);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->fetched_at, v1.fetched_at);
  EXPECT_EQ(got->payload, R"({"orders":[1]})");

  // Replacing overwrites unconditionally.
  const Snapshot v2{At("2024-05-02T10:00:00Z"), "null"};
  ASSERT_TRUE(repo_.Replace(ctx_, tenant_, Key::kOrders, v2).has_value());
  EXPECT_EQ(repo_.Load(ctx_, tenant_, Key::kOrders).value(), v2);
  EXPECT_EQ(st_->Documents().Get(ctx_, tenant_, cache_, "foreign-snapshot:orders")->version, 2);
}

TEST_F(RepositoryTest, SourceScopesAreSeparate) {
  const Snapshot snap{At("2024-05-01T10:00:00Z"), "[]"};
  ASSERT_TRUE(repo_.ReplaceSource(ctx_, tenant_, Key::kFillingLots, source_, snap).has_value());
  EXPECT_EQ(StoredPayload("foreign-snapshot:filling-lots:" + source_.String()),
            R"({"schemaVersion":1,"kind":"filling-lots","sourceDigest":")" + source_.String() +
                R"(","fetchedAt":"2024-05-01T10:00:00Z","payload":[]})");
  EXPECT_EQ(repo_.LoadSource(ctx_, tenant_, Key::kFillingLots, source_).value(), snap);

  struct Case {
    const char* name;
    errs::Result<Snapshot> got;
    const char* want;
  };
  const Case cases[] = {
      {"other digest", repo_.LoadSource(ctx_, tenant_, Key::kFillingLots, other_source_),
       "foreign cache: cold: filling-lots"},
      {"unscoped", repo_.Load(ctx_, tenant_, Key::kFillingLots),
       "foreign cache: cold: filling-lots"},
      {"other kind", repo_.LoadSource(ctx_, tenant_, Key::kMailTemplates, source_),
       "foreign cache: cold: mail-templates"},
      {"other tenant",
       repo_.LoadSource(ctx_, tenant::MustParse("sued"), Key::kFillingLots, source_),
       "foreign cache: cold: filling-lots"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.got.has_value());
    EXPECT_TRUE(errs::Is(c.got.error(), kErrCold));
    EXPECT_EQ(c.got.error().Message(), c.want);
  }
}

TEST_F(RepositoryTest, EnvelopeOfAnotherScopeIsNeverServed) {
  // A document whose envelope does not fit its place (copied from another
  // source, damaged) answers internal.error and stays as it is.
  const Snapshot snap{At("2024-05-01T10:00:00Z"), "{}"};
  ASSERT_TRUE(repo_.ReplaceSource(ctx_, tenant_, Key::kOrders, source_, snap).has_value());
  const std::string body = StoredPayload("foreign-snapshot:orders:" + source_.String());
  const std::string other_id = "foreign-snapshot:orders:" + other_source_.String();
  ASSERT_TRUE(st_->Documents()
                  .Put(ctx_, tenant_, cache_, store::PutRequest{.id = other_id, .payload = body})
                  .has_value());
  ASSERT_TRUE(st_->Documents()
                  .Put(ctx_, tenant_, cache_,
                       store::PutRequest{.id = "foreign-snapshot:prescriptions",
                                         .payload = "{\"schemaVersion\":1"})
                  .has_value());

  auto moved = repo_.LoadSource(ctx_, tenant_, Key::kOrders, other_source_);
  ASSERT_FALSE(moved.has_value());
  EXPECT_TRUE(apperr::HasCode(moved.error(), "internal.error"));
  EXPECT_EQ(apperr::From(moved.error())->cause().Message(),
            "foreigncache: decode orders: source digest does not match document scope");
  EXPECT_EQ(StoredPayload(other_id), body);

  auto damaged = repo_.Load(ctx_, tenant_, Key::kPrescriptions);
  ASSERT_FALSE(damaged.has_value());
  EXPECT_TRUE(apperr::HasCode(damaged.error(), "internal.error"));
  EXPECT_FALSE(errs::Is(damaged.error(), kErrCold));

  // The next replace overwrites the damaged document.
  ASSERT_TRUE(repo_.Replace(ctx_, tenant_, Key::kPrescriptions, snap).has_value());
  EXPECT_EQ(repo_.Load(ctx_, tenant_, Key::kPrescriptions).value(), snap);
}

TEST_F(RepositoryTest, ChecksRefuseBeforeTheStore) {
  const Snapshot snap{At("2024-05-01T10:00:00Z"), "{}"};
  const sourceid::Digest zero;
  const tenant::ID none;
  using Op = std::function<errs::Result<void>(Key, const tenant::ID&, const sourceid::Digest&)>;
  auto drop = [](auto r) -> errs::Result<void> {
    if (!r) return errs::Fail(r.error());
    return {};
  };
  struct NamedOp {
    const char* name;
    bool sourced;
    Op op;
  };
  const NamedOp ops[] = {
      {"Load", false, [&](Key k, auto& t, auto&) { return drop(repo_.Load(ctx_, t, k)); }},
      {"LoadSource", true,
       [&](Key k, auto& t, auto& d) { return drop(repo_.LoadSource(ctx_, t, k, d)); }},
      {"Replace", false, [&](Key k, auto& t, auto&) { return repo_.Replace(ctx_, t, k, snap); }},
      {"ReplaceSource", true,
       [&](Key k, auto& t, auto& d) { return repo_.ReplaceSource(ctx_, t, k, d, snap); }},
      {"ReplaceSourceBatch", true,
       [&](Key k, auto& t, auto& d) {
         const SourceSnapshot batch[] = {{Key::kOrders, snap}, {k, snap}};
         return repo_.ReplaceSourceBatch(ctx_, t, d, batch);
       }},
      {"Delete", false, [&](Key k, auto& t, auto&) { return repo_.Delete(ctx_, t, k); }},
      {"DeleteSource", true,
       [&](Key k, auto& t, auto& d) { return repo_.DeleteSource(ctx_, t, k, d); }},
      {"DeleteSourceBatch", true,
       [&](Key k, auto& t, auto& d) {
         const Key keys[] = {Key::kOrders, k};
         return repo_.DeleteSourceBatch(ctx_, t, d, keys);
       }},
  };
  RecordCalls();
  for (const NamedOp& op : ops) {
    SCOPED_TRACE(op.name);
    for (int n : {0, 9, 255}) {
      SCOPED_TRACE(n);
      auto r = op.op(static_cast<Key>(n), tenant_, source_);
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(errs::Is(r.error(), kErrInvalidKey));
      EXPECT_EQ(r.error().Message(), "foreign cache: invalid key: " + std::to_string(n));
    }
    auto no_tenant = op.op(Key::kOrderDetails, none, source_);
    ASSERT_FALSE(no_tenant.has_value());
    EXPECT_EQ(no_tenant.error(), store::kErrMissingTenant);
    if (op.sourced) {
      auto no_source = op.op(Key::kOrderDetails, tenant_, zero);
      ASSERT_FALSE(no_source.has_value());
      EXPECT_EQ(no_source.error(), kErrInvalidSource);
    }
  }
  EXPECT_THAT(calls_, IsEmpty());
}

TEST_F(RepositoryTest, EncodingFaultsLeaveTheStoreUntouched) {
  RecordCalls();
  auto r = repo_.Replace(ctx_, tenant_, Key::kOrders, Snapshot{At("2024-05-01T10:00:00Z"), ""});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "foreign cache: invalid snapshot: payload is not JSON");
  auto zero = repo_.ReplaceSource(ctx_, tenant_, Key::kOrders, source_, Snapshot{{}, "null"});
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().Message(), "foreign cache: invalid snapshot: zero fetched time");
  EXPECT_THAT(calls_, IsEmpty());
}

TEST_F(RepositoryTest, ReplaceSourceBatch) {
  const Snapshot a{At("2024-05-01T10:00:00Z"), "[1]"};
  const Snapshot b{At("2024-05-01T10:00:01Z"), "[2]"};
  const SourceSnapshot batch[] = {{Key::kShopCatalogue, a}, {Key::kTelemedicineCatalogue, b}};
  ASSERT_TRUE(repo_.ReplaceSourceBatch(ctx_, tenant_, source_, batch).has_value());
  EXPECT_EQ(repo_.LoadSource(ctx_, tenant_, Key::kShopCatalogue, source_).value(), a);
  EXPECT_EQ(repo_.LoadSource(ctx_, tenant_, Key::kTelemedicineCatalogue, source_).value(), b);
  EXPECT_EQ(st_->Commits(), 1);
}

TEST_F(RepositoryTest, ReplaceSourceBatchRefusesBeforeWriting) {
  const Snapshot ok{At("2024-05-01T10:00:00Z"), "{}"};
  const Snapshot bad{At("2024-05-01T10:00:00Z"), "{"};
  struct Case {
    const char* name;
    std::vector<SourceSnapshot> batch;
    const char* want;
  };
  const Case cases[] = {
      {"empty", {}, "foreign cache: invalid snapshot: empty source batch"},
      {"duplicate key",
       {{Key::kOrders, ok}, {Key::kOrders, ok}},
       "foreign cache: invalid snapshot: duplicate key orders"},
      {"bad member after a good one",
       {{Key::kOrders, ok}, {Key::kOrderDetails, bad}},
       "foreign cache: invalid snapshot: payload is not JSON"},
  };
  RecordCalls();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = repo_.ReplaceSourceBatch(ctx_, tenant_, source_, c.batch);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(errs::Is(r.error(), kErrInvalidSnapshot));
    EXPECT_EQ(r.error().Message(), c.want);
  }
  EXPECT_THAT(calls_, IsEmpty());
}

TEST_F(RepositoryTest, FailedBatchesLeaveNothingChanged) {
  const Snapshot old{At("2024-04-01T10:00:00Z"), "\"old\""};
  const Snapshot fresh{At("2024-05-01T10:00:00Z"), "\"new\""};
  ASSERT_TRUE(repo_.ReplaceSource(ctx_, tenant_, Key::kOrders, source_, old).has_value());
  ASSERT_TRUE(repo_.ReplaceSource(ctx_, tenant_, Key::kOrderDetails, source_, old).has_value());
  const errs::Error boom = errs::New("boom");
  // Fails the second document write or delete inside the transaction.
  auto fail_second = [&](std::string_view op) {
    auto seen = std::make_shared<int>(0);
    st_->FailNext([=](const store::storetest::Call& call) {
      if (call.op == op && call.in_tx && ++*seen == 2) return boom;
      return errs::Error();
    });
  };

  fail_second("Documents.Put");
  const SourceSnapshot batch[] = {{Key::kOrders, fresh}, {Key::kOrderDetails, fresh}};
  auto r = repo_.ReplaceSourceBatch(ctx_, tenant_, source_, batch);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(errs::Is(r.error(), boom));
  EXPECT_EQ(r.error().Message(), "foreigncache: replace order-details batch member: boom");
  EXPECT_EQ(repo_.LoadSource(ctx_, tenant_, Key::kOrders, source_).value(), old);

  fail_second("Documents.Delete");
  const Key keys[] = {Key::kOrders, Key::kOrderDetails};
  auto d = repo_.DeleteSourceBatch(ctx_, tenant_, source_, keys);
  ASSERT_FALSE(d.has_value());
  EXPECT_TRUE(errs::Is(d.error(), boom));
  EXPECT_EQ(d.error().Message(), "foreigncache: delete order-details batch member: boom");
  EXPECT_EQ(repo_.LoadSource(ctx_, tenant_, Key::kOrders, source_).value(), old);
  EXPECT_EQ(Stored(), 2u);
}

TEST_F(RepositoryTest, DeletesTreatMissingAsDone) {
  const Snapshot snap{At("2024-05-01T10:00:00Z"), "{}"};
  ASSERT_TRUE(repo_.Replace(ctx_, tenant_, Key::kOrders, snap).has_value());
  ASSERT_TRUE(repo_.ReplaceSource(ctx_, tenant_, Key::kOrders, source_, snap).has_value());
  ASSERT_TRUE(repo_.ReplaceSource(ctx_, tenant_, Key::kPrescriptions, source_, snap).has_value());

  EXPECT_TRUE(repo_.DeleteSource(ctx_, tenant_, Key::kOrders, other_source_).has_value());
  EXPECT_TRUE(repo_.Delete(ctx_, tenant_, Key::kOrders).has_value());
  EXPECT_TRUE(repo_.Delete(ctx_, tenant_, Key::kOrders).has_value());
  EXPECT_TRUE(errs::Is(repo_.Load(ctx_, tenant_, Key::kOrders).error(), kErrCold));
  EXPECT_EQ(Stored(), 2u);

  const Key keys[] = {Key::kPrescriptions, Key::kMailTemplates, Key::kOrders};
  ASSERT_TRUE(repo_.DeleteSourceBatch(ctx_, tenant_, source_, keys).has_value());
  EXPECT_EQ(Stored(), 0u);
}

TEST_F(RepositoryTest, DeleteSourceBatchEdges) {
  RecordCalls();
  // An empty list succeeds without the store, whatever the scope.
  EXPECT_TRUE(repo_.DeleteSourceBatch(ctx_, tenant::ID(), sourceid::Digest(), {}).has_value());
  const Key keys[] = {Key::kOrders, Key::kOrders};
  auto r = repo_.DeleteSourceBatch(ctx_, tenant_, source_, keys);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(errs::Is(r.error(), kErrInvalidKey));
  EXPECT_EQ(r.error().Message(), "foreign cache: invalid key: duplicate key orders");
  EXPECT_THAT(calls_, IsEmpty());
}

TEST_F(RepositoryTest, StoreFaultsAreWrappedWithTheKind) {
  const Snapshot snap{At("2024-05-01T10:00:00Z"), "{}"};
  struct Case {
    const char* name;
    std::function<errs::Error()> run;
    const char* want;
  };
  const Case cases[] = {
      {"load", [&] { return repo_.LoadSource(ctx_, tenant_, Key::kOrders, source_).error(); },
       "foreigncache: load orders: "},
      {"replace",
       [&] { return repo_.Replace(ctx_, tenant_, Key::kAnalyticsHistory, snap).error(); },
       "foreigncache: replace analytics-history: "},
      {"delete", [&] { return repo_.DeleteSource(ctx_, tenant_, Key::kOrders, source_).error(); },
       "foreigncache: delete orders: "},
  };
  for (const errs::Error& fault :
       {store::kErrRuntimeOwnership, errs::Errorf("postgres: %w", store::kErrTxConflict)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      st_->FailNext([&](std::string_view op) {
        return op.starts_with("Documents.") ? fault : errs::Error();
      });
      const errs::Error err = c.run();
      EXPECT_EQ(err.Message(), c.want + fault.Message());
      EXPECT_TRUE(errs::Is(err, fault));
      EXPECT_FALSE(errs::Is(err, kErrCold));
    }
  }
}

TEST_F(RepositoryTest, WrappedNotFoundReadsAsCold) {
  st_->FailNext(
      [](std::string_view) { return errs::Errorf("postgres: get: %w", store::kErrNotFound); });
  auto r = repo_.Load(ctx_, tenant_, Key::kFillingLots);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(errs::Is(r.error(), kErrCold));
  EXPECT_EQ(r.error().Message(), "foreign cache: cold: filling-lots");

  st_->FailNext(
      [](std::string_view) { return errs::Errorf("postgres: delete: %w", store::kErrNotFound); });
  EXPECT_TRUE(repo_.Delete(ctx_, tenant_, Key::kFillingLots).has_value());
}

TEST(KeyTest, Names) {
  struct Case {
    int key;
    const char* name;
  };
  const Case cases[] = {{0, "unknown"},
                        {1, "orders"},
                        {2, "order-details"},
                        {3, "shop-catalogue"},
                        {4, "telemedicine-catalogue"},
                        {5, "prescriptions"},
                        {6, "analytics-history"},
                        {7, "filling-lots"},
                        {8, "mail-templates"},
                        {9, "unknown"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(String(static_cast<Key>(c.key)), c.name);
    EXPECT_EQ(IsValid(static_cast<Key>(c.key)), c.key >= 1 && c.key <= 8);
  }
}

}  // namespace
}  // namespace kalvento::repository::foreigncache
