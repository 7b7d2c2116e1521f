/*
 * Exercises the capture receipts through the repository and checks both the answers and what
 * reaches the journal. A new capture adds two entries, the record and then its receipt; a
 * settlement or a first cancellation adds one, and repeats and refusals add none, which is why the
 * tests keep counting entries. Two tests send the same capture from two threads, and the last
 * files malformed receipts straight into the journal to reach the checks made on reading.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "internal/kernel/apperr/apperr.h"
#include "internal/repository/weighing/repository.h"
#include "internal/repository/weighing/weighing_test_support.h"

namespace kalvento::repository::weighing {

namespace wg = ::kalvento::domain::weighing;
namespace {

using fixtures::At;
using fixtures::Capture;
using fixtures::Nord;
using fixtures::Weighing;
using CaptureStoreTest = fixtures::WeighingStoreTest;

TEST_F(CaptureStoreTest, ARepeatedCaptureIsAnsweredFromItsReceipt) {
  // A recording time with a zone: the answer is what a later read gives.
  wg::Record r = Weighing("AB-1", At("2025-03-07T11:00:00.5+02:00"));
  auto first = repo_->AppendCapture(ctx_, Nord(), false, r, Capture(), "");
  ASSERT_TRUE(first) << first.error().Message();
  // Replacing is not allowed here, so planning a new revision would fail as already recorded.
  // Success shows that the receipt is consulted before the order's newest revision.
  auto second = repo_->AppendCapture(ctx_, Nord(), false, r, Capture(), "");
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_EQ(first->revision, 1);
  EXPECT_EQ(*second, *first);
  // AppendCapture returns the record decoded from the bytes it files, not the one passed in. The
  // time 11:00:00.5+02:00 therefore comes back as 09:00:00.5 UTC, as it does from Latest.
  EXPECT_EQ(*first, repo_->Latest(ctx_, Nord(), r.order).value());

  const auto entries = Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].ref, "weighing-capture:" + std::string(32, 'a'));
  // The receipt embeds the protocol entry's exact bytes.
  EXPECT_NE(entries[1].payload.find(R"("record":)" + entries[0].payload), std::string::npos);
  // Pins the order and the names of the leading fields as stored, so a change to the encoding
  // shows up here.
  EXPECT_TRUE(entries[1].payload.starts_with(
      R"({"kind":"weighing-capture","version":1,"captureId":")" + std::string(32, 'a') +
      R"(","deviceId":"station-1","userId":"user-1","requestDigest":")" + std::string(64, 'b')));

  auto receipt = repo_->Capture(ctx_, Nord(), Capture().key);
  ASSERT_TRUE(receipt);
  EXPECT_FALSE(receipt->cancelled);
  EXPECT_EQ(receipt->record, *first);
  // The list walks skip receipts.
  auto list = repo_->List(ctx_, Nord(), 1);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front().order.String(), "AB-1");

  // Another digest under the same id is refused, and nothing is written.
  EXPECT_EQ(repo_->AppendCapture(ctx_, Nord(), true, r, Capture('a', 'c'), "").error(),
            wg::kErrCaptureConflict);
  // The refused call allowed replacing, which does not help: the request is compared with the
  // receipt before any revision is planned.
  EXPECT_EQ(Entries().size(), 2u);
  // A cancellation of a recorded capture returns the recorded receipt.
  auto cancelled = repo_->CancelCapture(ctx_, Nord(), Capture());
  ASSERT_TRUE(cancelled);
  // The call succeeds although nothing was cancelled, so callers must look at the flag and not
  // only at success.
  EXPECT_FALSE(cancelled->cancelled);
  EXPECT_EQ(cancelled->record, *first);
  EXPECT_EQ(Entries().size(), 2u);
}

TEST_F(CaptureStoreTest, AnOutstandingFollowUpIsSettledByANewerFiling) {
  auto first =
      repo_->AppendCapture(ctx_, Nord(), false, Weighing("AB-1"), Capture(), "status:manufactured");
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(repo_->Capture(ctx_, Nord(), Capture().key)->outstanding, "status:manufactured");
  // A repeated append answers the record and leaves the receipt as it is.
  ASSERT_TRUE(repo_->AppendCapture(ctx_, Nord(), false, Weighing("AB-1"), Capture(), ""));
  // The repeat passed an empty follow-up. Once a receipt exists the plan appends nothing, so the
  // new argument is ignored and only SettleCapture can clear the old one.
  EXPECT_EQ(repo_->Capture(ctx_, Nord(), Capture().key)->outstanding, "status:manufactured");

  // Files the same record bytes again with no follow-up. The earlier receipt stays in the journal,
  // but reads take the newest entry under the reference.
  ASSERT_TRUE(repo_->SettleCapture(ctx_, Nord(), Capture()));
  auto settled = repo_->Capture(ctx_, Nord(), Capture().key);
  ASSERT_TRUE(settled);
  EXPECT_EQ(settled->outstanding, "");
  EXPECT_EQ(settled->record, *first);
  const std::size_t filed = Entries().size();
  EXPECT_EQ(filed, 3u) << "the record, its receipt and the settled receipt";
  ASSERT_TRUE(repo_->SettleCapture(ctx_, Nord(), Capture()));
  EXPECT_EQ(Entries().size(), filed) << "settling twice files nothing";

  // A different digest under a filed id is a conflict, while an id with no filing is reported as
  // not found.
  EXPECT_EQ(repo_->SettleCapture(ctx_, Nord(), Capture('a', 'c')).error(), wg::kErrCaptureConflict);
  EXPECT_EQ(repo_->SettleCapture(ctx_, Nord(), Capture('e')).error(),
            wg::kErrCaptureReceiptNotFound);
  ASSERT_TRUE(repo_->CancelCapture(ctx_, Nord(), Capture('f')));
  // The request matches its receipt exactly, but a cancelled capture has no record to settle.
  EXPECT_EQ(repo_->SettleCapture(ctx_, Nord(), Capture('f')).error(), wg::kErrCaptureConflict);
}

TEST_F(CaptureStoreTest, ACancelledCaptureCanNeverBeRecorded) {
  auto cancelled = repo_->CancelCapture(ctx_, Nord(), Capture());
  ASSERT_TRUE(cancelled) << cancelled.error().Message();
  EXPECT_TRUE(cancelled->cancelled);
  // The cancellation is itself a receipt under the capture's id, so a late attempt finds it and is
  // refused before the order is looked at.
  EXPECT_EQ(repo_->AppendCapture(ctx_, Nord(), false, Weighing("AB-1"), Capture(), "").error(),
            wg::kErrCaptureConflict);
  auto receipt = repo_->Capture(ctx_, Nord(), Capture().key);
  ASSERT_TRUE(receipt);
  EXPECT_TRUE(receipt->cancelled);
  EXPECT_EQ(receipt->record, wg::Record());
  // Only the cancellation is on file; neither a revision nor a second receipt was written.
  EXPECT_EQ(Entries().size(), 1u);
  EXPECT_EQ(repo_->Latest(ctx_, Nord(), Weighing("AB-1").order).error(), wg::kErrNoProtocolRecord);
  // Cancelling again answers the same receipt.
  EXPECT_TRUE(repo_->CancelCapture(ctx_, Nord(), Capture())->cancelled);
  EXPECT_EQ(Entries().size(), 1u);
}

TEST_F(CaptureStoreTest, MismatchesAreConflicts) {
  ASSERT_TRUE(repo_->AppendCapture(ctx_, Nord(), false, Weighing("AB-1"), Capture(), ""));
  wg::CaptureKey other_device = Capture().key;
  other_device.device_id = "station-2";
  // The reference is built from the capture id alone, so the entry is found and the full key is
  // compared afterwards. That makes another device a conflict and not a missing receipt.
  EXPECT_EQ(repo_->Capture(ctx_, Nord(), other_device).error(), wg::kErrCaptureConflict);
  EXPECT_EQ(repo_->Capture(ctx_, Nord(), Capture('c').key).error(), wg::kErrCaptureReceiptNotFound);

  // Refused before anything is read: a manual weighing, a released record,
  // no order number, an upper-case capture id.
  wg::Record manual = Weighing("AB-2");
  manual.source = wg::Source::kManual;
  wg::Record released = Weighing("AB-2");
  released.release = fixtures::InternalRelease();
  wg::CaptureRequest upper = Capture();
  upper.key.id = std::string(32, 'A');
  const std::size_t before = Entries().size();
  EXPECT_EQ(repo_->AppendCapture(ctx_, Nord(), false, manual, Capture('d'), "").error(),
            wg::kErrCaptureConflict);
  EXPECT_EQ(repo_->AppendCapture(ctx_, Nord(), false, released, Capture('d'), "").error(),
            wg::kErrCaptureConflict);
  // The source is set to the scale so that the missing order number is the only reason for
  // refusal.
  EXPECT_EQ(repo_
                ->AppendCapture(ctx_, Nord(), false, wg::Record{.source = wg::Source::kScale},
                                Capture('d'), "")
                .error(),
            wg::kErrCaptureConflict);
  EXPECT_EQ(repo_->AppendCapture(ctx_, Nord(), false, Weighing("AB-2"), upper, "").error(),
            wg::kErrCaptureConflict);
  EXPECT_EQ(repo_->CancelCapture(ctx_, Nord(), upper).error(), wg::kErrCaptureConflict);
  EXPECT_EQ(repo_->Capture(ctx_, Nord(), upper.key).error(), wg::kErrCaptureConflict);
  EXPECT_EQ(Entries().size(), before);
  // The key is valid, so the failure comes from the empty tenant, which is checked first and
  // reported as an internal fault.
  EXPECT_TRUE(
      apperr::HasCode(repo_->Capture(ctx_, tenant::ID(), Capture().key).error(), "internal.error"));
}

TEST_F(CaptureStoreTest, ARefusedAppendLeavesNoReceipt) {
  ASSERT_TRUE(repo_->Append(ctx_, Nord(), false, Weighing("AB-1")));
  auto refused = repo_->AppendCapture(ctx_, Nord(), false, Weighing("AB-1"), Capture(), "");
  ASSERT_FALSE(refused);
  // An error from the plan is passed on unchanged, so its code reaches the caller. A failure of
  // the journal itself would be wrapped as internal.
  EXPECT_EQ(wg::CodeOf(refused.error()), "weighing.already_recorded");
  EXPECT_EQ(Entries().size(), 1u);
  EXPECT_EQ(repo_->Capture(ctx_, Nord(), Capture().key).error(), wg::kErrCaptureReceiptNotFound);
  // A corrected retry under the same id is filed.
  auto retried = repo_->AppendCapture(ctx_, Nord(), true, Weighing("AB-1"), Capture(), "");
  ASSERT_TRUE(retried) << retried.error().Message();
  // The plain append took revision 1. The refused attempt left no receipt, so the same capture id
  // is still free for the replacement.
  EXPECT_EQ(retried->revision, 2);
}

TEST_F(CaptureStoreTest, TwoIdenticalConcurrentCapturesGiveOneRevision) {
  for (char id : {'1', '2', '3'}) {
    // Each round uses a new order and a new capture id, so every race starts with neither a record
    // nor a receipt.
    const std::string order = std::string("RACE-") + id;
    std::vector<wg::Record> got(2);
    std::vector<std::jthread> threads;
    for (int i = 0; i < 2; ++i) {
      // Each thread writes only its own element, so the results need no lock.
      threads.emplace_back([&, i] {
        auto r = repo_->AppendCapture(ctx_, Nord(), false, Weighing(order), Capture(id), "");
        if (r) {
          got[i] = *r;
        } else {
          ADD_FAILURE() << r.error().Message();
        }
      });
    }
    // Destroying the threads joins them; the results must not be read before this.
    threads.clear();
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(got[0].revision, 1);
    EXPECT_EQ(repo_->History(ctx_, Nord(), wg::ParseOrderNumber(order).value())->size(), 1u);
  }
  EXPECT_EQ(Entries().size(), 6u);  // three revisions, three receipts
}

// Both attempts of one capture are sent before either may read: the
// pharmacy's journal lock is held until both wait for it. The first records
// the weighing, the second finds its receipt under the lock and answers it.
TEST_F(CaptureStoreTest, AttemptsWaitingTogetherRecordOnce) {
  // Taken first so that both attempts go the one round trip way.
  ASSERT_TRUE(repo_->AppendCapture(ctx_, Nord(), false, Weighing("AB-0"), Capture('0'), ""));
  // The text must name the very lock the journal takes for this tenant, or the attempts run
  // straight through and the wait below fails. The lock belongs to the database session, so the
  // same session has to release it.
  const std::string lock = "SELECT pg_advisory_lock(hashtextextended('kalvento:journal:nord', 0))";
  Admin(lock);
  // Preset to errors, so an attempt that never stored its result fails the test.
  std::vector<errs::Result<wg::Record>> got(2, errs::Fail(errs::New("not run")));
  std::vector<std::jthread> attempts;
  for (int i = 0; i < 2; ++i) {
    attempts.emplace_back([&, i] {
      got[i] = repo_->AppendCapture(ctx_, Nord(), false, Weighing("AB-1"), Capture(), "");
    });
  }
  const std::string waiting =
      "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted";
  // Polls until two advisory locks are waiting. With 1000 tries 5 ms apart it gives up after about
  // five seconds plus the time of the queries.
  for (int tries = 0; Admin(waiting)[0].Int64(0).value_or(0) < 2; ++tries) {
    ASSERT_LT(tries, 1000) << "the attempts never waited for the lock";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Must come before the join: both attempts are blocked on this lock, and joining them first
  // would never return.
  Admin("SELECT pg_advisory_unlock(hashtextextended('kalvento:journal:nord', 0))");
  attempts.clear();
  ASSERT_TRUE(got[0]) << got[0].error().Message();
  ASSERT_TRUE(got[1]) << got[1].error().Message();
  EXPECT_EQ(*got[0], *got[1]);
  EXPECT_EQ(got[0]->revision, 1);
  EXPECT_EQ(Entries().size(), 4u) << "two revisions and their receipts";
  EXPECT_EQ(repo_->Capture(ctx_, Nord(), Capture().key)->record, *got[0]);
}

// The payloads are written by hand and appended directly, past the encoder and the planning. Each
// one breaks a different check on the read path.
TEST_F(CaptureStoreTest, InconsistentReceiptsAreInternalFaults) {
  auto file = [&](char id, const std::string& payload) {
    ASSERT_TRUE(
        st_->Journal().Append(ctx_, Nord(), "weighing-capture:" + std::string(32, id), payload));
  };
  // Starts by closing the quoted capture id, so each payload below is its opening, the
  // 32-character id and then this shared part.
  const std::string key = R"(","deviceId":"station-1","userId":"user-1","requestDigest":")" +
                          std::string(64, 'b') + "\"";
  // Everything but the version is valid, so only the test for version 1 can refuse it.
  file('a', R"({"kind":"weighing-capture","version":2,"captureId":")" + std::string(32, 'a') + key +
                "}");
  // A cancellation may carry neither a record nor a follow-up; this one has a record.
  file('c', R"({"kind":"weighing-capture","version":1,"captureId":")" + std::string(32, 'c') + key +
                R"(,"record":{"kind":"weighing"},"cancelled":true})");
  // The receipt itself is well formed and passes the first checks. It fails only once the embedded
  // record is decoded as a weighing.
  file('d', R"({"kind":"weighing-capture","version":1,"captureId":")" + std::string(32, 'd') + key +
                R"(,"record":{"kind":"print"}})");
  struct Case {
    char id;
    const char* cause;
  };
  for (const Case& c : {Case{'a', "weighing: invalid stored capture receipt"},
                        Case{'c', "weighing: cancelled receipt carries a record"},
                        Case{'d', "weighing: invalid capture record"}}) {
    SCOPED_TRACE(c.cause);
    auto got = repo_->Capture(ctx_, Nord(), Capture(c.id).key);
    ASSERT_FALSE(got);
    EXPECT_TRUE(apperr::HasCode(got.error(), "internal.error"));
    // All three share one code, so the cause in the message is what shows which check refused the
    // receipt.
    EXPECT_NE(got.error().Message().find(c.cause), std::string::npos) << got.error().Message();
  }
}

}  // namespace
}  // namespace kalvento::repository::weighing
