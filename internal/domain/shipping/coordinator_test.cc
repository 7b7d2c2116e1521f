/*
 * Drives the coordinator's Acquire against a scripted carrier and checks three things: how often
 * the carrier was called, what the outcome and fault say, and what is left in the label and
 * recovery stores. Races are staged, not left to chance: Hold keeps a purchase inside the carrier,
 * AwaitEntered and AwaitAtGate confirm where the calls stand, and Release lets them finish. Other
 * tests wrap the stores so that a read triggers a rival's work or a write fails at a chosen point.
 * Results written by a thread are read only after its join.
 */
#include "internal/domain/shipping/coordinator.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "internal/domain/shipping/error.h"
#include "internal/domain/shipping/recoverer.h"
#include "internal/domain/shipping/shipping_test_support.h"

namespace kalvento::domain::shipping {
namespace {

using fixtures::DHLRequest;
using integrations::carrier::Fault;

// Folds an error into one string to compare: empty for no error, the code for a shipping fault
// found anywhere in the chain, and a fixed text for an error without one, so a wrong kind of error
// never looks like success.
std::string CodeOf(const errs::Error& err) {
  auto e = FindError(err);
  return e ? std::string(e->code.String()) : (err ? "<not a shipping fault>" : "");
}

// Adds two helpers to the store fixture, which supplies the context, pharmacy, clock and the
// stores that outcomes are checked against.
class CoordinatorTest : public fixtures::ShippingStoreTest {
 protected:
  // Waits until `calls` calls stand at the order's gate, so the next step
  // happens while they wait whatever the machine's load.
  void AwaitAtGate(const Coordinator& coordinator, std::string_view order, int calls) {
    // The bound turns a call that never arrives into a test failure instead of a hang. ASSERT_LT
    // leaves only this helper, so the calling test still goes on to release the carrier and join
    // its threads.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The count includes the call that is already inside the carrier: with one buyer held and one
    // caller waiting behind it, the value to wait for is 2.
    while (coordinator.CallsAtGate(pharmacy_, order) < calls) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no call reached the gate";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Null repositories fall back to the fixture's own, so a test passes only the store it wants to
  // wrap or replace.
  std::unique_ptr<Coordinator> MakeCoordinator(
      std::shared_ptr<CarrierClient> carrier, std::shared_ptr<LabelRepository> labels = nullptr,
      std::shared_ptr<RecoveryRepository> recovery = nullptr) {
    auto c = shipping::NewCoordinator(std::move(carrier), labels ? labels : labels_,
                                      recovery ? recovery : recovery_, clock_.Func());
    // EXPECT rather than ASSERT, because an ASSERT cannot be used in a function that returns a
    // value. After a failure the caller gets a null pointer.
    EXPECT_TRUE(c) << c.error().Message();
    return c ? std::move(*c) : nullptr;
  }
};

// Covers calls inside one coordinator: the first buys, the one waiting behind it shares the
// result, with and without force.
TEST_F(CoordinatorTest, TwoCallsAtOnceBuyOnce) {
  auto carrier = NewCarrier();
  auto coordinator = MakeCoordinator(carrier);
  carrier->Hold();
  Acquisition first, second;
  std::thread a([&] { first = coordinator->Acquire(ctx_, pharmacy_, DHLRequest("A-1")); });
  // The second thread starts only once the first is inside the carrier. Otherwise either thread
  // could become the buyer, and the created and reused checks below would depend on scheduling.
  carrier->AwaitEntered(1);
  std::thread b([&] { second = coordinator->Acquire(ctx_, pharmacy_, DHLRequest("A-1")); });
  // The release has to wait until the second call is at the gate. If it came too late, it would
  // merely read the stored label and the shared purchase would go untested.
  AwaitAtGate(*coordinator, "A-1", 2);
  carrier->Release();
  a.join();
  b.join();

  EXPECT_EQ(carrier->calls(), 1);
  EXPECT_FALSE(first.err) << first.err.Message();
  EXPECT_FALSE(second.err) << second.err.Message();
  EXPECT_TRUE(first.outcome.created);
  EXPECT_TRUE(second.outcome.reused);
  // The number in the middle counts purchases at this carrier: 000000001 here, 000000002 after the
  // forced purchase below.
  EXPECT_EQ(first.outcome.label.tracking, "SIM-000000001-A-1");
  EXPECT_EQ(second.outcome.label.tracking, first.outcome.label.tracking);
  // Both calls have left the gate, so no key may stay behind for the order.
  EXPECT_EQ(coordinator->PendingKeys(), 0u);

  // Settled: the label is stored, the claim is gone.
  const FoundLabel stored = Stored("A-1");
  ASSERT_TRUE(stored.found);
  EXPECT_EQ(stored.label.tracking, "SIM-000000001-A-1");
  EXPECT_EQ(stored.label.filename, "A-1-dhl.pdf");
  EXPECT_EQ(stored.label.content_type, "application/pdf");
  EXPECT_TRUE(stored.label.pdf.starts_with("%PDF-"));
  EXPECT_TRUE(Pending().empty());

  // A later call answers the stored label and buys nothing.
  const Acquisition later = coordinator->Acquire(ctx_, pharmacy_, DHLRequest("A-1"));
  EXPECT_FALSE(later.err);
  EXPECT_TRUE(later.outcome.reused);
  EXPECT_EQ(later.outcome.label.tracking, "SIM-000000001-A-1");
  EXPECT_EQ(carrier->calls(), 1);

  // With Force, a call that waited at the gate still answers the label just
  // bought instead of buying again.
  Request forced = DHLRequest("A-1");
  // Force alone would skip the stored label, so the pair below shows that sharing at the gate
  // still applies to forced calls.
  forced.force = true;
  carrier->Hold();
  std::thread c([&] { first = coordinator->Acquire(ctx_, pharmacy_, forced); });
  // Entries are counted over the carrier's whole life. The purchase above was entry 1, so the
  // forced one is entry 2.
  carrier->AwaitEntered(2);
  std::thread d([&] { second = coordinator->Acquire(ctx_, pharmacy_, forced); });
  AwaitAtGate(*coordinator, "A-1", 2);
  carrier->Release();
  c.join();
  d.join();
  // One purchase before and one for the forced pair. Had both forced calls bought, this would be
  // 3.
  EXPECT_EQ(carrier->calls(), 2);
  EXPECT_TRUE(first.outcome.created);
  EXPECT_TRUE(second.outcome.reused);
  EXPECT_EQ(second.outcome.label.tracking, "SIM-000000002-A-1");
  // The forced purchase replaces the label stored for the order.
  EXPECT_EQ(Stored("A-1").label.tracking, "SIM-000000002-A-1");
}

// Two coordinators have separate gates, so only the claim in the shared recovery store can keep
// the second from buying.
TEST_F(CoordinatorTest, TwoProcessesMeetAtTheClaim) {
  auto carrier = NewCarrier();
  auto first = MakeCoordinator(carrier);
  // A second store opened on the same database plays the part of another process.
  auto other_store = Open(URL());
  auto second = MakeCoordinator(carrier, repository::shipping::NewLabels(*other_store),
                                repository::shipping::NewRecovery(*other_store));
  carrier->Hold();
  Acquisition bought;
  std::thread a([&] { bought = first->Acquire(ctx_, pharmacy_, DHLRequest("B-7")); });
  carrier->AwaitEntered(1);

  // Runs on the main thread while the first purchase is held, so it must be refused rather than
  // wait: the carrier is released only after it returns.
  const Acquisition refused = second->Acquire(ctx_, pharmacy_, DHLRequest("B-7"));
  EXPECT_EQ(CodeOf(refused.err), "shipping.label_recovery_pending");
  // A foreign claim does not tell whether the carrier has charged yet, so the fault counts as
  // possibly paid.
  EXPECT_TRUE(Paid(*FindError(refused.err)));
  // The claim was written before the carrier answered, so there is no tracking number to report.
  EXPECT_EQ(FindError(refused.err)->tracking, "");
  carrier->Release();
  a.join();
  EXPECT_TRUE(bought.outcome.created) << bought.err.Message();
  EXPECT_EQ(carrier->calls(), 1);

  // Once the first has finished, the second reads its label.
  const Acquisition reused = second->Acquire(ctx_, pharmacy_, DHLRequest("B-7"));
  EXPECT_TRUE(reused.outcome.reused);
  EXPECT_EQ(reused.outcome.label.tracking, bought.outcome.label.tracking);
}

// Checks that a claim won late is not taken as permission to buy: the label that appeared between
// the read and the claim has to be found, with force as well.
TEST_F(CoordinatorTest, ALabelStoredAfterTheReadIsNotBoughtAgain) {
  struct Case {
    const char* name;
    bool force;
  };
  for (const Case& c : {Case{"plain", false}, Case{"forced", true}}) {
    SCOPED_TRACE(c.name);
    // Both passes share the fixture's store, so each needs its own order. With a single number the
    // second pass would start with a label already stored.
    const std::string order = c.force ? "D-2" : "D-1";
    auto carrier = NewCarrier();
    auto first = MakeCoordinator(carrier);
    // The second process reads "no label"; the first then buys, stores and
    // releases its claim before the second claims.
    auto other_store = Open(URL());
    auto other_labels =
        std::make_shared<fixtures::FlakyLabels>(repository::shipping::NewLabels(*other_store));
    auto second =
        MakeCoordinator(carrier, other_labels, repository::shipping::NewRecovery(*other_store));
    Acquisition bought;
    // The hook runs the first coordinator's whole purchase inside the second one's read, after
    // that read has its answer. The interleaving is therefore exact and needs no threads.
    other_labels->AfterNextRead(
        [&] { bought = first->Acquire(ctx_, pharmacy_, DHLRequest(order)); });
    Request request = DHLRequest(order);
    request.force = c.force;
    const Acquisition late = second->Acquire(ctx_, pharmacy_, request);

    ASSERT_TRUE(bought.outcome.created) << bought.err.Message();
    // The one call belongs to the first coordinator. The late one claimed successfully and still
    // bought nothing.
    EXPECT_EQ(carrier->calls(), 1);
    EXPECT_FALSE(late.err) << late.err.Message();
    EXPECT_TRUE(late.outcome.reused);
    EXPECT_FALSE(late.outcome.created);
    EXPECT_EQ(late.outcome.label.tracking, bought.outcome.label.tracking);
    // Compares the whole label, so a rewrite by the late call that changed any field would show.
    EXPECT_EQ(Stored(order).label, bought.outcome.label);
    EXPECT_TRUE(Pending().empty());
  }
}

// The same gap between read and claim, but here a recovery run fills it instead of a rival
// purchase.
TEST_F(CoordinatorTest, ARecoveryRunAfterTheReadIsNotBoughtOver) {
  auto carrier = NewCarrier();
  // An earlier run of the process bought the label but could not store it:
  // its receipt is left in the recovery store.
  {
    auto failing = std::make_shared<fixtures::FlakyLabels>(labels_);
    failing->FailStore(true);
    auto earlier = MakeCoordinator(carrier, failing);
    // The earlier coordinator ends with this block, so whatever it held in memory is gone and the
    // receipt in the recovery store is the only trace of the purchase.
    ASSERT_EQ(CodeOf(earlier->Acquire(ctx_, pharmacy_, DHLRequest("E-1")).err),
              "shipping.label_unpersisted");
  }
  const auto receipts = Pending();
  ASSERT_EQ(receipts.size(), 1u);
  // A bare claim would not do here: the recovery run needs an entry that names the bought label.
  ASSERT_TRUE(IsReceipt(receipts[0]));

  // The restarted process reads "no label"; a recovery run then stores the
  // receipt and releases it before the claim.
  auto labels = std::make_shared<fixtures::FlakyLabels>(labels_);
  auto coordinator = MakeCoordinator(carrier, labels);
  Recoverer recoverer(nullptr, labels_, recovery_, coordinator.get());
  // The recovery run happens in the middle of the Acquire below. It stores the label and clears
  // the receipt, so the claim that follows meets no obstacle and only another look at the labels
  // can prevent a second purchase.
  labels->AfterNextRead([&] {
    auto report = recoverer.RecoverPending(ctx_, pharmacy_);
    ASSERT_TRUE(report) << report.error().Message();
    EXPECT_EQ(report->recovered, 1);
  });
  const Acquisition a = coordinator->Acquire(ctx_, pharmacy_, DHLRequest("E-1"));

  // This one call was made by the earlier run. The restarted coordinator added none.
  EXPECT_EQ(carrier->calls(), 1);
  EXPECT_FALSE(a.err) << a.err.Message();
  EXPECT_TRUE(a.outcome.reused);
  EXPECT_EQ(a.outcome.label.tracking, receipts[0].tracking);
  EXPECT_EQ(Stored("E-1").label.tracking, receipts[0].tracking);
  EXPECT_TRUE(Pending().empty());
}

// Shows when a stored label answers a request: a different level conflicts, force overrides the
// conflict, and a marker without a level fits.
TEST_F(CoordinatorTest, ForceLevelsAndConflicts) {
  auto carrier = NewCarrier();
  auto coordinator = MakeCoordinator(carrier);
  ASSERT_TRUE(coordinator->Acquire(ctx_, pharmacy_, DHLRequest("C-1")).outcome.created);

  Request express = DHLRequest("C-1");
  express.level = ServiceLevel::kExpress;
  const Acquisition conflict = coordinator->Acquire(ctx_, pharmacy_, express);
  EXPECT_EQ(CodeOf(conflict.err), "shipping.shipment_conflict");
  // A conflict reports only the fault. The stored label is not handed out with it.
  EXPECT_EQ(conflict.outcome, Outcome{});
  EXPECT_EQ(FindError(conflict.err)->order, "C-1");

  express.force = true;
  const Acquisition forced = coordinator->Acquire(ctx_, pharmacy_, express);
  ASSERT_FALSE(forced.err) << forced.err.Message();
  EXPECT_TRUE(forced.outcome.created);
  EXPECT_EQ(forced.outcome.label.level, ServiceLevel::kExpress);
  // Number 2 shows that the conflicting request never reached the carrier, since only the first
  // and the forced one bought.
  EXPECT_EQ(Stored("C-1").label.tracking, "SIM-000000002-C-1");
  EXPECT_EQ(carrier->calls(), 2);

  // A stored marker of level 0 is reused for any level of its carrier.
  ASSERT_TRUE(labels_->Store(ctx_, pharmacy_,
                             Label{.order = "C-2",
                                   .tracking = "M-1",
                                   .carrier = Carrier::kDHL,
                                   .created_at = fixtures::kT0}));
  Request marker_request = DHLRequest("C-2");
  marker_request.level = ServiceLevel::kExpress;
  const Acquisition reused = coordinator->Acquire(ctx_, pharmacy_, marker_request);
  EXPECT_TRUE(reused.outcome.reused) << reused.err.Message();
  EXPECT_EQ(reused.outcome.label.tracking, "M-1");
  // A marker has a tracking number but no document, so reuse succeeds with nothing to print.
  EXPECT_TRUE(reused.outcome.label.pdf.empty());
  EXPECT_EQ(carrier->calls(), 2);
}

TEST_F(CoordinatorTest, TestModeBuysAndStoresNothing) {
  auto carrier = NewCarrier();
  auto coordinator = MakeCoordinator(carrier);
  Request r = DHLRequest("T 1");
  // The blank in the order comes back unchanged in the simulated tracking number, "TEST-T
  // 1-standard", while the level is the resolved one.
  r.test_mode = true;
  const Acquisition a = coordinator->Acquire(ctx_, pharmacy_, r);
  EXPECT_FALSE(a.err);
  EXPECT_EQ(a.outcome.label.tracking, "TEST-T 1-standard");
  EXPECT_TRUE(a.outcome.label.simulated);
  // A simulated label is neither a purchase nor a reuse, so no flag may be set.
  EXPECT_FALSE(a.outcome.created || a.outcome.reused || NeedsAttention(a.outcome));
  EXPECT_EQ(carrier->calls(), 0);
  EXPECT_FALSE(Stored("T 1").found);
  EXPECT_TRUE(Pending().empty());
}

TEST_F(CoordinatorTest, CarrierFailuresReleaseTheClaim) {
  auto carrier = NewCarrier([](std::string_view) { return Fault::kRefused; });
  auto coordinator = MakeCoordinator(carrier);
  const Acquisition a = coordinator->Acquire(ctx_, pharmacy_, DHLRequest("R-1"));
  // The refusal arrives under the general code, because only a few carrier codes are relayed as
  // they are.
  EXPECT_EQ(CodeOf(a.err), "shipping.label_not_acquired");
  EXPECT_EQ(FindError(a.err)->order, "R-1");
  // Not paid means the order may be tried again, which is why no claim may remain.
  EXPECT_FALSE(Paid(*FindError(a.err)));
  EXPECT_TRUE(Pending().empty());
  EXPECT_FALSE(Stored("R-1").found);
  // Tried again at once.
  EXPECT_EQ(CodeOf(coordinator->Acquire(ctx_, pharmacy_, DHLRequest("R-1")).err),
            "shipping.label_not_acquired");
  // The second attempt reached the carrier too. A leftover claim would have stopped it at 1.
  EXPECT_EQ(carrier->calls(), 2);
}

// Once an answer is lost, the carrier may or may not have bought. The order is stored as
// unconfirmed so that a repeat does not buy a second time.
TEST_F(CoordinatorTest, LostAnswerIsKeptUnconfirmed) {
  auto carrier = NewCarrier([](std::string_view order) {
    return order == "L-1" ? Fault::kAnswerLost : Fault::kUnprintableDocument;
  });
  auto coordinator = MakeCoordinator(carrier);
  const Acquisition lost = coordinator->Acquire(ctx_, pharmacy_, DHLRequest("L-1"));
  EXPECT_EQ(CodeOf(lost.err), "shipping.shipment_unconfirmed");
  // The fault comes with a filled outcome, so callers must look at both.
  EXPECT_TRUE(lost.outcome.created && lost.outcome.unconfirmed);
  EXPECT_TRUE(NeedsAttention(lost.outcome));
  EXPECT_TRUE(lost.outcome.label.tracking.empty());
  const FoundLabel stored = Stored("L-1");
  ASSERT_TRUE(stored.found);
  EXPECT_TRUE(stored.label.unconfirmed);

  const Acquisition again = coordinator->Acquire(ctx_, pharmacy_, DHLRequest("L-1"));
  EXPECT_EQ(CodeOf(again.err), "shipping.shipment_unconfirmed");
  EXPECT_TRUE(again.outcome.reused && again.outcome.unconfirmed);
  // The repeat was answered from the store with the same fault and no new purchase.
  EXPECT_EQ(carrier->calls(), 1);

  // A document that is not a PDF is dropped; the label is still bought.
  const Acquisition html = coordinator->Acquire(ctx_, pharmacy_, DHLRequest("L-2"));
  EXPECT_FALSE(html.err);
  EXPECT_TRUE(html.outcome.created);
  EXPECT_TRUE(html.outcome.label.pdf.empty());
  EXPECT_TRUE(Stored("L-2").found);
}

// Breaks one of the two writes after a purchase and checks that the label still reaches the caller
// and is not bought again.
TEST_F(CoordinatorTest, UnstoredLabelIsRetainedUntilRecovered) {
  struct Case {
    const char* name;
    bool fail_retain;
    // What the recovery store holds afterwards: a bare claim or the receipt.
    bool receipt_left;
  };
  const Case cases[] = {{"retain fails", true, false}, {"store fails", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string order = std::string("U-") + (c.fail_retain ? "1" : "2");
    auto carrier = NewCarrier();
    auto labels = std::make_shared<fixtures::FlakyLabels>(labels_);
    auto recovery = std::make_shared<fixtures::FlakyRecovery>(recovery_);
    recovery->FailRetain(c.fail_retain);
    // Exactly one write fails per case: with fail_retain true the label store works, with false
    // the receipt is kept and the label store fails.
    labels->FailStore(!c.fail_retain);
    auto coordinator = MakeCoordinator(carrier, labels, recovery);

    const Acquisition bought = coordinator->Acquire(ctx_, pharmacy_, DHLRequest(order));
    EXPECT_EQ(CodeOf(bought.err), "shipping.label_unpersisted");
    EXPECT_TRUE(bought.outcome.created && bought.outcome.recoverable);
    EXPECT_FALSE(bought.outcome.label.tracking.empty());
    EXPECT_EQ(FindError(bought.err)->tracking, bought.outcome.label.tracking);
    EXPECT_TRUE(errs::Is(bought.err, apperr::New("shipping.label_unpersisted")));

    // The full label comes back although saving it failed, and the carrier is not asked again.
    const Acquisition again = coordinator->Acquire(ctx_, pharmacy_, DHLRequest(order));
    EXPECT_EQ(CodeOf(again.err), "shipping.label_unpersisted");
    EXPECT_TRUE(again.outcome.reused && again.outcome.recoverable);
    EXPECT_EQ(again.outcome.label, bought.outcome.label);
    EXPECT_EQ(carrier->calls(), 1);
    // The key outlives both calls on purpose: the coordinator keeps the order until it is told of
    // the recovery.
    EXPECT_EQ(coordinator->PendingKeys(), 1u);

    const auto entries = Pending();
    ASSERT_EQ(entries.size(), 1u);
    // When retaining fails, the claim written before the purchase is all that remains. When
    // storing fails, the receipt has already replaced it.
    EXPECT_EQ(IsReceipt(entries[0]), c.receipt_left);

    coordinator->Recovered(pharmacy_, order);
    EXPECT_EQ(coordinator->PendingKeys(), 0u);
    // Goes to the plain store, not the wrapper, and clears the entry so the next case again finds
    // exactly one.
    ASSERT_TRUE(recovery_->Release(ctx_, pharmacy_, order));
  }
}

TEST_F(CoordinatorTest, UnreadableRecoveryStoreAndEndedWaits) {
  auto carrier = NewCarrier();
  auto recovery = std::make_shared<fixtures::FlakyRecovery>(recovery_);
  recovery->FailPending(true);
  auto coordinator = MakeCoordinator(carrier, labels_, recovery);
  // If the recovery store cannot be read, an unfinished purchase cannot be ruled out, so the call
  // is refused before the carrier is asked.
  EXPECT_EQ(CodeOf(coordinator->Acquire(ctx_, pharmacy_, DHLRequest("P-1")).err),
            "shipping.label_recovery_pending");
  EXPECT_EQ(carrier->calls(), 0);
  recovery->FailPending(false);

  // A waiting call whose context ends gives up and leaves its key.
  carrier->Hold();
  std::thread a([&] { coordinator->Acquire(ctx_, pharmacy_, DHLRequest("P-2")); });
  carrier->AwaitEntered(1);
  auto [waiting, cancel] = ctx::WithTimeout(ctx_, std::chrono::milliseconds(50));
  // The carrier stays held until after this returns, so the 50 ms limit is the only way for the
  // wait to end.
  const Acquisition ended = coordinator->Acquire(waiting, pharmacy_, DHLRequest("P-2"));
  cancel();
  EXPECT_EQ(CodeOf(ended.err), "internal.error");
  EXPECT_TRUE(errs::Is(ended.err, ctx::kDeadlineExceeded));
  // The one key left belongs to the buyer, still inside the carrier. The call that gave up must
  // not remove it.
  EXPECT_EQ(coordinator->PendingKeys(), 1u);
  carrier->Release();
  a.join();
  EXPECT_EQ(coordinator->PendingKeys(), 0u);
}

// Bad requests and a missing tenant are turned away before the carrier is called, and a
// coordinator without a carrier cannot be built.
TEST_F(CoordinatorTest, RequestsAreCheckedBeforeAnything) {
  auto carrier = NewCarrier();
  auto coordinator = MakeCoordinator(carrier);
  Request cached = DHLRequest("V-1");
  cached.address_authoritative = false;
  EXPECT_EQ(CodeOf(coordinator->Acquire(ctx_, pharmacy_, cached).err),
            "resource.precondition_failed");
  EXPECT_EQ(CodeOf(coordinator->Acquire(ctx_, tenant::ID(), DHLRequest("V-1")).err),
            "internal.error");
  EXPECT_EQ(carrier->calls(), 0);
  EXPECT_FALSE(shipping::NewCoordinator(nullptr, labels_, recovery_));
}

}  // namespace
}  // namespace kalvento::domain::shipping
