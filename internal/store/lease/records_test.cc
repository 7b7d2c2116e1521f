#include <gtest/gtest.h>

#include <string>

#include "internal/store/errors.h"
#include "internal/store/lease/leases.h"
#include "internal/store/lease/memory_records.h"
#include "internal/store/lease/store_records.h"
#include "internal/store/storetest/memory_store.h"

namespace kalvento::store::lease {
namespace {

using std::chrono::minutes;

const ctx::Context kCtx = ctx::Background();

TEST(MemoryRecordsTest, RevisionsAreCompareAndSet) {
  MemoryRecords records;
  const tenant::ID t = tenant::MustParse("apo1");
  const Record rec{.name = "job", .owner = "h"};
  ASSERT_TRUE(records.Put(kCtx, t, rec, 0));
  ASSERT_TRUE(records.Put(kCtx, t, rec, 1));
  struct Case {
    const char* name;
    Revision expected;
  } refused[] = {{"create over existing", 0}, {"behind", 1}, {"ahead", 3}};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    auto r = records.Put(kCtx, t, rec, c.expected);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kErrAnotherWriter);
  }
  EXPECT_EQ(records.Get(kCtx, t, "job").value(), (VersionedRecord{rec, 2}));
  EXPECT_EQ(records.Get(kCtx, tenant::MustParse("apo2"), "job").value(),
            (VersionedRecord{.record = {.name = "job"}}));
  EXPECT_EQ(records.Put(kCtx, tenant::MustParse("apo2"), rec, 2).error(), kErrAnotherWriter);
}

class StoreRecordsTest : public ::testing::Test {
 protected:
  clock::Instant now_ = clock::ParseRFC3339("2025-03-07T09:15:00.123456789Z").value();
  storetest::MemoryStore store_;
  std::shared_ptr<StoreRecords> records_ = NewStoreRecords(store_.Documents());
  Leases leases_ = New(
      records_, minutes(30), [this] { return now_; },
      [n = 0]() mutable -> errs::Result<std::string> { return "h" + std::to_string(++n); });
  tenant::ID t_ = tenant::MustParse("apo1");
  Collection coll_ = ParseCollection("feature-leases").value();

  std::string Payload(std::string_view name) {
    auto doc = store_.Documents().Get(kCtx, t_, coll_, RecordID(name));
    EXPECT_TRUE(doc) << doc.error().Message();
    return doc ? doc->payload : "";
  }
  static errs::Result<void> Nothing(const ctx::Context&) { return {}; }
};

TEST_F(StoreRecordsTest, DocumentFormat) {
  auto out = leases_.RunExclusive(kCtx, t_, "day-rollup-warm", [&](const ctx::Context&) {
    EXPECT_EQ(
        Payload("day-rollup-warm"),
        R"({"name":"day-rollup-warm","owner":"h1","expiresAt":"2025-03-07T09:45:00.123456789Z"})");
    return errs::Result<void>();
  });
  ASSERT_TRUE(out.ran);
  EXPECT_EQ(Payload("day-rollup-warm"),
            R"({"name":"day-rollup-warm","owner":"","expiresAt":"0001-01-01T00:00:00Z"})");
  EXPECT_EQ(store_.Documents().Get(kCtx, t_, coll_, "feature-lease:day-rollup-warm")->version, 2);

  // Records written elsewhere: any offset, unknown keys ignored.
  ASSERT_TRUE(store_.Documents().Put(
      kCtx, t_, coll_,
      {.id = RecordID("x"),
       .payload = R"({"name":"x","owner":"o","expiresAt":"2025-03-07T10:15:00+01:00","more":1})"}));
  const Record want{
      .name = "x", .owner = "o", .expires_at = clock::ParseRFC3339("2025-03-07T09:15:00Z").value()};
  EXPECT_EQ(records_->Get(kCtx, t_, "x").value(), (VersionedRecord{want, 1}));
}

TEST_F(StoreRecordsTest, LostRacesAreNotFaults) {
  ASSERT_TRUE(records_->Put(kCtx, t_, {.name = "job"}, 0));
  struct Case {
    const char* name;
    Revision expected;
  } cases[] = {{"already exists", 0}, {"version conflict", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = records_->Put(kCtx, t_, {.name = "job"}, c.expected);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kErrAnotherWriter);
  }

  // Another process takes the lease between this one's read and write.
  Leases rival = New(
      records_, minutes(30), [this] { return now_; },
      []() -> errs::Result<std::string> { return std::string("rival"); });
  bool raced = false;
  store_.FailWhile([&](const storetest::Call& call) {
    if (call.op == "Documents.Put" && !raced) {
      raced = true;
      EXPECT_TRUE(rival.RunExclusive(kCtx, t_, "job", Nothing).ran);
    }
    return errs::Error();
  });
  auto out = leases_.RunExclusive(kCtx, t_, "job", [](const ctx::Context&) {
    ADD_FAILURE() << "ran after losing the race";
    return errs::Result<void>();
  });
  store_.ClearFaults();
  EXPECT_TRUE(raced);
  EXPECT_FALSE(out.ran);
  EXPECT_FALSE(out.err) << out.err.Message();
}

TEST_F(StoreRecordsTest, StoreFaultsAreWrappedWithTheName) {
  const errs::Error tripped = errs::New("latch: persistence failed");
  struct Case {
    const char* name;
    std::string op;
    std::string want;
  } cases[] = {
      {"read", "Documents.Get",
       "lease: read the \"job\" lease: lease: read the \"job\" lease: latch: persistence failed"},
      {"write", "Documents.Put",
       "lease: take the \"job\" lease: lease: write the \"job\" lease: latch: persistence "
       "failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_.FailWhile([&](std::string_view op) { return op == c.op ? tripped : errs::Error(); });
    auto out = leases_.RunExclusive(kCtx, t_, "job", Nothing);
    store_.ClearFaults();
    EXPECT_FALSE(out.ran);
    EXPECT_TRUE(errs::Is(out.err, tripped));
    EXPECT_EQ(out.err.Message(), c.want);
  }

  ASSERT_TRUE(store_.Documents().Put(kCtx, t_, coll_, {.id = RecordID("job"), .payload = "{"}));
  auto broken = leases_.RunExclusive(kCtx, t_, "job", Nothing);
  EXPECT_FALSE(broken.ran);
  EXPECT_TRUE(broken.err.Message().starts_with(
      "lease: read the \"job\" lease: lease: read the \"job\" lease: "))
      << broken.err.Message();
}

TEST_F(StoreRecordsTest, RecordSweptAwayBetweenReadAndWrite) {
  ASSERT_TRUE(leases_.RunExclusive(kCtx, t_, "job", Nothing).ran);
  bool swept = false;
  store_.FailWhile([&](const storetest::Call& call) {
    if (call.op == "Documents.Put" && !swept) {
      swept = true;
      EXPECT_TRUE(store_.Documents().Delete(kCtx, t_, coll_, RecordID("job")));
    }
    return errs::Error();
  });
  auto out = leases_.RunExclusive(kCtx, t_, "job", Nothing);
  store_.ClearFaults();
  EXPECT_FALSE(out.ran);
  EXPECT_TRUE(errs::Is(out.err, kErrNotFound));
  EXPECT_TRUE(out.err.Message().starts_with(
      "lease: take the \"job\" lease: lease: write the \"job\" lease: "))
      << out.err.Message();

  // The next call creates the record afresh.
  ASSERT_TRUE(leases_
                  .RunExclusive(kCtx, t_, "job",
                                [&](const ctx::Context&) {
                                  EXPECT_EQ(records_->Get(kCtx, t_, "job")->revision, 1);
                                  return errs::Result<void>();
                                })
                  .ran);
}

}  // namespace
}  // namespace kalvento::store::lease
