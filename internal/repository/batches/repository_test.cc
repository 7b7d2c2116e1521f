#include "internal/repository/batches/repository.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/domain/batchproduction/batchproduction_test_support.h"
#include "internal/domain/batchproduction/error.h"
#include "internal/domain/batchproduction/fulfilment.h"
#include "internal/domain/batchproduction/numbers.h"
#include "internal/domain/production/quota.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/repository/batches/codec.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::repository::batches {
namespace {

namespace bp = domain::batchproduction;
using bp::fixtures::At;
using bp::fixtures::CodeOf;

// The repositories over the store layered as the application layers it, on
// a PostgreSQL schema of the test's own.
class BatchStoreTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    repo_ = std::make_shared<Repository>(*st_);
    fulfilments_ = std::make_shared<Fulfilments>(*st_);
  }

  void PutRaw(const std::string& id, const std::string& payload) {
    LayeredStoreTest::PutRaw(nord_, collection_, id, payload);
  }
  bp::Batch Stored(const std::string& nr) {
    auto got = repo_->Get(ctx_, nord_, bp::ParseNr(nr).value());
    EXPECT_TRUE(got && *got) << nr;
    return got && *got ? **got : bp::Batch{};
  }
  std::int64_t Next(const std::string& charge) {
    auto next = repo_->NextBatchSequence(ctx_, nord_, bp::ParseCharge(charge).value());
    EXPECT_TRUE(next) << next.error().Message();
    return next ? *next : -1;
  }
  // Creates a run of `packages` on 7 March 2025 under the quota.
  errs::Result<void> CreateRun(const std::string& charge, std::int64_t seq, std::int64_t packages) {
    bp::Batch b = bp::fixtures::OpenRun(charge, seq);
    b.package_count = packages;
    return repo_->Create(ctx_, nord_, b, b.day, [packages](std::int64_t already) {
      return domain::production::CheckDailyQuota(already, packages);
    });
  }

  const tenant::ID& nord_ = bp::fixtures::Nord();
  const store::Collection collection_ = store::ParseCollection("batches").value();
  std::shared_ptr<Repository> repo_;
  std::shared_ptr<Fulfilments> fulfilments_;
};

TEST_F(BatchStoreTest, RunsRoundTripEveryField) {
  bp::Batch b = bp::fixtures::ReleasedRun();
  b.product = bp::Product{"Name", "key",  "id", "0123", "cat", bp::Kind::kExtract,
                          "gen",  "prod", "22", "1",    true};
  b.application_route = bp::Route::kPeroral;
  b.product_type_ref =
      bp::ProductTypeRef{"k", "PF", "FH", "FA", "Dr. X", At("2025-01-02T03:04:05.123456789Z")};
  b.actual_weights = std::vector<bp::Milligrams>{};
  b.signature->account = bp::fixtures::PharmacistAccount();
  b.signature->certificate = bp::Certificate{"CN=A", "01", std::vector<std::string>{"MIIB"}};
  b.signature->drawing = domain::signatures::Drawing{"aW1n"};
  b.signature->container = bp::SignatureContainer::kSimulated;
  ASSERT_TRUE(repo_->Save(ctx_, nord_, b));
  EXPECT_EQ(Stored("K1-D07"), b);

  // No weights are stored as null and read back as none; an empty list
  // stays empty; a run without day reads back without one.
  b.actual_weights.reset();
  b.day = {};
  ASSERT_TRUE(repo_->Save(ctx_, nord_, b));
  const bp::Batch back = Stored("K1-D07");
  EXPECT_FALSE(back.actual_weights);
  EXPECT_TRUE(back.day.IsZero());
  auto raw = st_->Documents().Get(ctx_, nord_, collection_, "K1-D07");
  ASSERT_TRUE(raw);
  EXPECT_NE(raw->payload.find(R"("weighedAmountsMg":null)"), std::string::npos);
  EXPECT_NE(
      raw->payload.find(R"({"record":"batch","batchNumber":"K1-D07","sourceBatch":"K1","day":"")"),
      std::string::npos);
  auto none = repo_->PackagesOnDay(ctx_, nord_, {});
  ASSERT_FALSE(none);
  EXPECT_TRUE(apperr::HasCode(none.error(), "internal.error"));
}

TEST_F(BatchStoreTest, NumberingNeverRepeats) {
  EXPECT_EQ(Next("NEW"), 1);
  EXPECT_EQ(Next("NEW"), 2);  // 1 was never used, and stays gone
  // A run stored beyond the reservation is counted; D7X is no number.
  PutRaw("sequence:ABC", R"({"record":"sequence","sourceBatch":"ABC","reserved":3})");
  ASSERT_TRUE(repo_->Save(ctx_, nord_, bp::fixtures::OpenRun("ABC", 7)));
  bp::Batch odd = bp::fixtures::OpenRun("ABC", 9);
  odd.nr = bp::ParseNr("ABC-D7X").value();
  ASSERT_TRUE(repo_->Save(ctx_, nord_, odd));
  EXPECT_EQ(Next("ABC"), 8);

  // Concurrent reservations of one charge never hand out one number twice.
  std::vector<std::int64_t> got(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      auto n = repo_->NextBatchSequence(ctx_, nord_, bp::ParseCharge("RACE").value());
      got[i] = n ? *n : -1;
    });
  }
  for (auto& t : threads) t.join();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8}));

  PutRaw("sequence:BAD", R"({"record":"batch"})");
  auto bad = repo_->NextBatchSequence(ctx_, nord_, bp::ParseCharge("BAD").value());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(apperr::HasCode(bad.error(), "internal.error"));
  EXPECT_EQ(CodeOf(repo_->NextBatchSequence(ctx_, nord_, bp::Charge()).error()),
            "batch.charge_required");
}

TEST_F(BatchStoreTest, CreateKeepsTheQuotaAndTheNumbers) {
  ASSERT_TRUE(CreateRun("A", 1, 50));
  // The ceiling sees the other runs of the day, not a run of the same number.
  bp::Batch again = bp::fixtures::OpenRun("A", 1);
  std::int64_t seen = -1;
  auto taken = repo_->Create(ctx_, nord_, again, again.day, [&](std::int64_t already) {
    seen = already;
    return errs::Result<void>();
  });
  EXPECT_EQ(seen, 0);
  ASSERT_FALSE(taken);
  EXPECT_TRUE(apperr::HasCode(taken.error(), "internal.error"));
  EXPECT_TRUE(errs::Is(taken.error(), store::kErrAlreadyExists));
  EXPECT_EQ(Stored("A-D01").package_count, 50);

  // Two runs of 30 at once on a day holding 50: one fits, one does not.
  errs::Result<void> results[2];
  std::thread first([&] { results[0] = CreateRun("B", 1, 30); });
  std::thread second([&] { results[1] = CreateRun("C", 1, 30); });
  first.join();
  second.join();
  ASSERT_NE(results[0].has_value(), results[1].has_value());
  const errs::Error refused = results[0] ? results[1].error() : results[0].error();
  auto quota = errs::As<domain::production::QuotaError>(refused);
  ASSERT_NE(quota, nullptr) << refused.Message();
  EXPECT_EQ(quota->code().String(), "batch.daily_limit_exceeded");
  EXPECT_EQ(quota->already(), 80);
  // The ceiling's own failure, not one mapped around it.
  EXPECT_TRUE(apperr::HasCode(refused, "batch.daily_limit_exceeded"));
  EXPECT_EQ(repo_->PackagesOnDay(ctx_, nord_, domain::production::Day{2025, 3, 7}).value(), 80);

  auto no_ceiling = repo_->Create(ctx_, nord_, again, again.day, nullptr);
  EXPECT_TRUE(apperr::HasCode(no_ceiling.error(), "internal.error"));
  bp::Batch unnumbered = again;
  unnumbered.nr = bp::Nr();
  EXPECT_EQ(CodeOf(repo_
                       ->Create(ctx_, nord_, unnumbered, again.day,
                                [](std::int64_t) { return errs::Result<void>(); })
                       .error()),
            "batch.number_invalid");
}

// A store written before the day totals existed: the first creation
// counts its runs once, and every write after keeps the totals.
TEST_F(BatchStoreTest, TheDayTotalsAreBuiltOnceFromAnOlderStore) {
  bp::Batch seven = bp::fixtures::OpenRun("OLD", 7);
  seven.package_count = 60;
  ASSERT_TRUE(repo_->Save(ctx_, nord_, seven));
  ASSERT_TRUE(repo_->Save(ctx_, nord_, bp::fixtures::OpenRun("OLD", 2)));
  // What an older store holds: the runs and a reservation behind them.
  for (const char* id : {"packages:built", "packages:2025-03-07"}) {
    ASSERT_TRUE(st_->Documents().Delete(ctx_, nord_, collection_, id)) << id;
  }
  PutRaw("sequence:OLD", R"({"record":"sequence","sourceBatch":"OLD","reserved":1})");

  EXPECT_EQ(repo_->PackagesOnDay(ctx_, nord_, seven.day).value(), 70);
  // 70 of 100 on the day: 40 more are refused, 30 fit.
  EXPECT_EQ(CodeOf(CreateRun("NEW", 1, 40).error()), "batch.daily_limit_exceeded");
  ASSERT_TRUE(CreateRun("NEW", 1, 30));
  EXPECT_EQ(repo_->PackagesOnDay(ctx_, nord_, seven.day).value(), 100);
  EXPECT_EQ(Next("OLD"), 8);
  EXPECT_TRUE(st_->Documents().Get(ctx_, nord_, collection_, "packages:built"));

  // An update that changes the packages, a removal and a save over a run
  // move the day's total with them.
  ASSERT_TRUE(repo_->Update(ctx_, nord_, seven.nr, [](bp::Batch b) -> errs::Result<bp::Batch> {
    b.package_count = 50;
    return b;
  }));
  EXPECT_EQ(repo_->PackagesOnDay(ctx_, nord_, seven.day).value(), 90);
  ASSERT_TRUE(repo_->Delete(ctx_, nord_, bp::ParseNr("NEW-D01").value(),
                            [](const bp::Batch& b) { return b.CheckRemovable(); }));
  EXPECT_EQ(repo_->PackagesOnDay(ctx_, nord_, seven.day).value(), 60);
  bp::Batch moved = bp::fixtures::OpenRun("OLD", 2, At("2025-03-09T09:15:00Z"));
  ASSERT_TRUE(repo_->Save(ctx_, nord_, moved));
  EXPECT_EQ(repo_->PackagesOnDay(ctx_, nord_, seven.day).value(), 50);
  EXPECT_EQ(repo_->PackagesOnDay(ctx_, nord_, moved.day).value(), 10);
  // The bookkeeping is no run.
  EXPECT_EQ(repo_->List(ctx_, nord_).value().size(), 2u);
}

// Runs saved at once on a day without a total yet, the first writes of
// the store: each lands, and the total counts them all.
TEST_F(BatchStoreTest, RunsSavedAtOnceAllCount) {
  std::vector<errs::Result<void>> saved(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      saved[i] = repo_->Save(ctx_, nord_, bp::fixtures::OpenRun("PAR" + std::to_string(i), 1));
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : saved) EXPECT_TRUE(r) << r.error().Message();
  EXPECT_EQ(repo_->PackagesOnDay(ctx_, nord_, bp::fixtures::OpenRun("PAR0", 1).day).value(), 80);
}

TEST_F(BatchStoreTest, ListOrderAndUnreadableRuns) {
  // Created at the same instant: the greater number first.
  for (const char* charge : {"A", "C", "B"})
    ASSERT_TRUE(repo_->Save(ctx_, nord_, bp::fixtures::OpenRun(charge, 1)));
  bp::Batch newest = bp::fixtures::OpenRun("Z", 1, At("2025-03-08T09:00:00Z"));
  ASSERT_TRUE(repo_->Save(ctx_, nord_, newest));
  PutRaw("sequence:A", R"({"record":"sequence","sourceBatch":"A","reserved":1})");
  auto listed = repo_->List(ctx_, nord_);
  ASSERT_TRUE(listed) << listed.error().Message();
  std::vector<std::string> order;
  for (const bp::Batch& b : *listed) order.push_back(b.nr.String());
  EXPECT_EQ(order, (std::vector<std::string>{"Z-D01", "C-D01", "B-D01", "A-D01"}));

  EXPECT_FALSE(repo_->Get(ctx_, nord_, bp::Nr()).value());
  EXPECT_FALSE(repo_->Get(ctx_, nord_, bp::ParseNr("NONE-D01").value()).value());
  EXPECT_EQ(CodeOf(repo_
                       ->Delete(ctx_, nord_, bp::ParseNr("NONE-D01").value(),
                                [](const bp::Batch& b) { return b.CheckRemovable(); })
                       .error()),
            "batch.not_found");

  // A status word outside the vocabulary makes the run, and with it every
  // read of all runs, fail; numbering and creating read no other run.
  std::string payload = st_->Documents().Get(ctx_, nord_, collection_, "A-D01").value().payload;
  payload.replace(payload.find(R"("status":"open")"), 15, R"("status":"archived")");
  PutRaw("A-D01", payload);
  auto failed = repo_->List(ctx_, nord_);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(apperr::HasCode(failed.error(), "internal.error")) << failed.error().Message();
  EXPECT_NE(failed.error().Message().find(R"("archived" is not a stored vocabulary word)"),
            std::string::npos)
      << failed.error().Message();
  EXPECT_EQ(Next("A"), 2);
  EXPECT_TRUE(CreateRun("Q", 1, 1));
  auto missing_tenant = repo_->List(ctx_, tenant::ID());
  EXPECT_TRUE(apperr::HasCode(missing_tenant.error(), "tenant.unknown"));
}

// A release stored between the delete's read and its delete: the
// transaction that read the open run does not delete the released one, and
// the decision taken again on the run as stored refuses it.
TEST_F(BatchStoreTest, DeleteDecidesOnTheRunAsItsTransactionReadsIt) {
  const bp::Batch open = bp::fixtures::OpenRun("R", 1);
  ASSERT_TRUE(repo_->Save(ctx_, nord_, open));
  int decisions = 0;
  auto deleted = repo_->Delete(ctx_, nord_, open.nr, [&](const bp::Batch& stored) {
    if (++decisions == 1) {
      EXPECT_EQ(stored.status, bp::Status::kOpen);
      EXPECT_TRUE(repo_->Save(ctx_, nord_, bp::fixtures::ReleasedRun("R", 1)));
    }
    return stored.CheckRemovable();
  });
  ASSERT_FALSE(deleted);
  EXPECT_EQ(CodeOf(deleted.error()), "batch.already_released");
  EXPECT_EQ(decisions, 2);
  EXPECT_EQ(Stored("R-D01").status, bp::Status::kReleased);

  const bp::Batch other = bp::fixtures::OpenRun("S", 1);
  ASSERT_TRUE(repo_->Save(ctx_, nord_, other));
  ASSERT_TRUE(repo_->Delete(ctx_, nord_, other.nr,
                            [](const bp::Batch& stored) { return stored.CheckRemovable(); }));
  EXPECT_FALSE(repo_->Get(ctx_, nord_, other.nr).value());
}

TEST_F(BatchStoreTest, Update) {
  ASSERT_TRUE(repo_->Save(ctx_, nord_, bp::fixtures::OpenRun("A", 1)));
  const bp::Nr nr = bp::ParseNr("A-D01").value();
  auto weighed = repo_->Update(ctx_, nord_, nr, [](bp::Batch b) -> errs::Result<bp::Batch> {
    KV_TRY(b.RecordWeighing(std::vector<bp::Milligrams>(10, 5001), At("2025-03-07T10:00:00Z")));
    return b;
  });
  ASSERT_TRUE(weighed) << weighed.error().Message();
  EXPECT_EQ(Stored("A-D01").actual_weights->size(), 10u);

  const errs::Error mine = bp::CodeError("batch.already_released", nr);
  auto refused = repo_->Update(
      ctx_, nord_, nr, [&](bp::Batch) -> errs::Result<bp::Batch> { return errs::Fail(mine); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), mine);
  auto renumbered = repo_->Update(ctx_, nord_, nr, [](bp::Batch b) -> errs::Result<bp::Batch> {
    b.nr = bp::ParseNr("A-D02").value();
    return b;
  });
  EXPECT_TRUE(apperr::HasCode(renumbered.error(), "internal.error"));
  auto missing = repo_->Update(ctx_, nord_, bp::ParseNr("A-D09").value(),
                               [](bp::Batch b) -> errs::Result<bp::Batch> { return b; });
  EXPECT_EQ(CodeOf(missing.error()), "batch.not_found");
}

// An update writes over exactly the version it based its change on: a
// writer that came between the read and the write (forced inside apply),
// or one that changed the run after this repository last read it, is
// never overwritten, and a refusal is decided on the run as stored.
TEST_F(BatchStoreTest, AnUpdateKeepsWhatAnotherWriterStoredMeanwhile) {
  Repository other(*st_);
  const auto note = [&](const bp::Nr& nr, std::string text) {
    ASSERT_TRUE(other.Update(ctx_, nord_, nr, [&](bp::Batch b) -> errs::Result<bp::Batch> {
      b.notes = text;
      return b;
    }));
  };

  ASSERT_TRUE(repo_->Save(ctx_, nord_, bp::fixtures::OpenRun("I", 1)));
  const bp::Nr between = bp::ParseNr("I-D01").value();
  std::vector<std::string> seen;
  auto inspected = repo_->Update(ctx_, nord_, between, [&](bp::Batch b) -> errs::Result<bp::Batch> {
    seen.push_back(b.notes);
    if (seen.size() == 1) note(between, "from the other writer");
    b.inspection = "inspected";
    return b;
  });
  ASSERT_TRUE(inspected) << inspected.error().Message();
  EXPECT_EQ(seen, (std::vector<std::string>{"", "from the other writer"}));
  EXPECT_EQ(Stored("I-D01").notes, "from the other writer");
  EXPECT_EQ(Stored("I-D01").inspection, "inspected");

  ASSERT_TRUE(repo_->Save(ctx_, nord_, bp::fixtures::OpenRun("J", 1)));
  const bp::Nr after = bp::ParseNr("J-D01").value();
  ASSERT_TRUE(repo_->Get(ctx_, nord_, after).value());
  note(after, "noted elsewhere");
  // Refused on the run this repository read, allowed on the stored one.
  auto refusing = [](bp::Batch b) -> errs::Result<bp::Batch> {
    if (b.notes.empty()) return errs::Fail(bp::CodeError("batch.already_released", b.nr));
    b.inspection = "checked";
    return b;
  };
  ASSERT_TRUE(repo_->Update(ctx_, nord_, after, refusing));
  EXPECT_EQ(Stored("J-D01").notes, "noted elsewhere");
  EXPECT_EQ(Stored("J-D01").inspection, "checked");

  ASSERT_TRUE(repo_->Get(ctx_, nord_, after).value());
  ASSERT_TRUE(
      other.Delete(ctx_, nord_, after, [](const bp::Batch&) { return errs::Result<void>(); }));
  auto gone =
      repo_->Update(ctx_, nord_, after, [](bp::Batch b) -> errs::Result<bp::Batch> { return b; });
  EXPECT_EQ(CodeOf(gone.error()), "batch.not_found");
}

// A run that keeps changing under the write, forced from inside apply:
// the update still lands, after every change that came between.
TEST_F(BatchStoreTest, AnUpdateOfARunThatKeepsChangingLands) {
  ASSERT_TRUE(repo_->Save(ctx_, nord_, bp::fixtures::OpenRun("M", 1)));
  const bp::Nr nr = bp::ParseNr("M-D01").value();
  Repository other(*st_);
  int calls = 0;
  auto updated = repo_->Update(ctx_, nord_, nr, [&](bp::Batch b) -> errs::Result<bp::Batch> {
    if (++calls <= 3) {
      EXPECT_TRUE(other.Update(ctx_, nord_, nr, [](bp::Batch o) -> errs::Result<bp::Batch> {
        o.notes += "o";
        return o;
      }));
    }
    b.inspection = "mine";
    return b;
  });
  ASSERT_TRUE(updated) << updated.error().Message();
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(Stored("M-D01").notes, "ooo");
  EXPECT_EQ(Stored("M-D01").inspection, "mine");
}

// Every order is delivered and asks for two packages of the stocked
// product.
class DeliveredOrders final : public bp::OrderSource, public bp::PreviewOrderSource {
 public:
  errs::Result<bp::SourceOrder> Order(const ctx::Context&, const tenant::ID&,
                                      std::string_view number) override {
    return bp::SourceOrder{
        .number = std::string(number),
        .status = domain::orders::kStatusDelivered,
        .customer = {},
        .items = {bp::OrderItem{
            .name = "", .pzn = "12345678", .product_id = "", .product_key = "", .grams = 10000}}};
  }
};

class FulfilmentStoreTest : public BatchStoreTest {
 protected:
  void SetUp() override {
    BatchStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(repo_->Save(ctx_, nord_, bp::fixtures::Stocked("A", 3)));
    ASSERT_TRUE(repo_->Save(ctx_, nord_, bp::fixtures::Stocked("B", 5)));
  }
  errs::Result<void> Commit(const std::string& order, std::vector<bp::Allocation> allocations) {
    return fulfilments_->Commit(ctx_, nord_,
                                bp::FulfilmentCommit{bp::FulfilmentRecord{
                                    bp::NewFulfilmentKey(order).value(), At("2025-04-01T10:00:00Z"),
                                    std::move(allocations)}});
  }
  std::int64_t Sold(const std::string& nr) { return Stored(nr).sold_count; }

  const bp::Nr a_ = bp::ParseNr("A-D07").value();
  const bp::Nr b_ = bp::ParseNr("B-D07").value();
};

TEST_F(FulfilmentStoreTest, CommitIsAllOrNothingAndOnce) {
  EXPECT_EQ(fulfilments_->MarkerCount(ctx_, nord_).value(), 0);
  // The second allocation is short: nothing is booked, no marker filed.
  auto short_commit = Commit("1", {{a_, 1}, {b_, 6}});
  ASSERT_FALSE(short_commit);
  auto fault = errs::As<bp::Error>(short_commit.error());
  ASSERT_NE(fault, nullptr);
  EXPECT_EQ(fault->code().String(), "batch.stock_insufficient");
  EXPECT_EQ(fault->fault().remaining, 5);
  EXPECT_TRUE(apperr::HasCode(short_commit.error(), "internal.error"));
  EXPECT_EQ(Sold("A-D07"), 7);
  EXPECT_EQ(fulfilments_->MarkerCount(ctx_, nord_).value(), 0);

  // One run twice: the second against what the first left.
  ASSERT_TRUE(Commit("1", {{a_, 2}, {a_, 1}, {b_, 1}}));
  EXPECT_EQ(Sold("A-D07"), 10);
  EXPECT_EQ(Sold("B-D07"), 6);
  auto again = Commit("1", {{b_, 1}});
  ASSERT_FALSE(again);
  EXPECT_TRUE(errs::Is(again.error(), bp::kErrAlreadyApplied));
  EXPECT_EQ(Sold("B-D07"), 6);
  auto marker = fulfilments_->Marker(ctx_, nord_, bp::NewFulfilmentKey("1").value());
  ASSERT_TRUE(marker && *marker);
  EXPECT_EQ((*marker)->allocations.size(), 3u);
  EXPECT_EQ((*marker)->applied_at, At("2025-04-01T10:00:00Z"));
  EXPECT_EQ(fulfilments_->MarkerCount(ctx_, nord_).value(), 1);

  // A marker that names another order is not taken for this one.
  const bp::FulfilmentKey two = bp::NewFulfilmentKey("2").value();
  PutRaw(
      MarkerID(two),
      R"({"record":"fulfilment","key":"other","appliedAt":"2025-04-01T10:00:00Z","allocations":[]})");
  EXPECT_TRUE(apperr::HasCode(fulfilments_->Marker(ctx_, nord_, two).error(), "internal.error"));
  EXPECT_FALSE(fulfilments_->Marker(ctx_, nord_, bp::FulfilmentKey()).value());

  auto runs = fulfilments_->Batches(ctx_, nord_, {bp::Nr(), bp::ParseNr("X-D01").value(), a_});
  ASSERT_TRUE(runs);
  EXPECT_EQ(runs->size(), 1u);
  EXPECT_TRUE(runs->contains("A-D07"));
}

TEST_F(FulfilmentStoreTest, ConcurrentFulfilmentsBookOnce) {
  auto clock = std::make_shared<bp::fixtures::TestClock>(At("2025-04-01T10:00:00Z"));
  auto ledger = std::make_unique<bp::Ledger>(clock, fulfilments_, bp::fixtures::TestVerifiers());
  // Two stations book the same order at once.
  errs::Result<bp::FulfilmentResult> results[2];
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] { results[i] = ledger->Apply(ctx_, nord_, "1001", {{b_, 2}}); });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(results[0]) << results[0].error().Message();
  ASSERT_TRUE(results[1]) << results[1].error().Message();
  EXPECT_NE(results[0]->already_applied, results[1]->already_applied);
  EXPECT_EQ(results[0]->allocations, results[1]->allocations);
  EXPECT_EQ(Sold("B-D07"), 7);

  // Two fulfilments of one order at once, each reading the runs itself.
  auto orders = std::make_shared<DeliveredOrders>();
  auto fulfilment =
      bp::NewFulfilment(
          repo_, std::make_unique<bp::Ledger>(clock, fulfilments_, bp::fixtures::TestVerifiers()),
          orders, orders, bp::fixtures::TestVerifiers(), clock)
          .value();
  threads.clear();
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] { results[i] = fulfilment->Fulfil(ctx_, nord_, "3003"); });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(results[0]) << results[0].error().Message();
  ASSERT_TRUE(results[1]) << results[1].error().Message();
  EXPECT_NE(results[0]->already_applied, results[1]->already_applied);
  EXPECT_EQ(Sold("A-D07") + Sold("B-D07"), 7 + 7 + 2);

  // Two commits of one key straight on the store: one files it.
  errs::Result<void> commits[2];
  std::thread x([&] { commits[0] = Commit("2002", {{a_, 1}}); });
  std::thread y([&] { commits[1] = Commit("2002", {{a_, 1}}); });
  x.join();
  y.join();
  ASSERT_NE(commits[0].has_value(), commits[1].has_value());
  EXPECT_TRUE(
      errs::Is(commits[0] ? commits[1].error() : commits[0].error(), bp::kErrAlreadyApplied));
  EXPECT_EQ(Sold("A-D07") + Sold("B-D07"), 7 + 7 + 2 + 1);
}

}  // namespace
}  // namespace kalvento::repository::batches
