/*
 * Drives the weighing service through its public calls and checks the answers together with what
 * reaches the order sources, the journal and the pan memory. The ports are fakes that the service
 * and the test share: a test sets a fail flag or moves the clock, calls Scan, Record or
 * RecordAfter, then reads counters such as the journal's appends to see what really happened.
 * Tables of cases run in order, and where they share a journal or a clock, a later case builds on
 * what an earlier one left behind. The tests move from construction and scanning over plain
 * records and hooks to captures and their replay.
 */
#include "internal/domain/weighing/service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/domain/weighing/weighing_test_support.h"

namespace kalvento::domain::weighing {
namespace {

using namespace std::chrono_literals;
using fixtures::Nord;
using fixtures::Number;

// GoogleTest builds a new fixture object for each test, so a revision or flag left by one test
// does not reach the next through its members. The base class is constructed before service_,
// which is why the initialiser may already call Deps() and Build().
class WeighingServiceTest : public fixtures::ServiceFixture {
 protected:
  std::unique_ptr<const Service> service_ = Build(Deps());
};

// Each case supplies one port more than the case before, so the message names the next one
// lacking. That also pins the order of the checks: with nothing set, New complains of the order
// source and not of the clock.
TEST_F(WeighingServiceTest, ConstructionNeedsItsPorts) {
  struct Case {
    // Serves as the trace label and as the exact message expected from New.
    const char* text;
    ServiceDeps deps;
  } cases[] = {
      {"weighing: no authoritative order source", {}},
      {"weighing: no local scan order source", {.orders = orders_}},
      {"weighing: no protocol repository", {.orders = orders_, .scan_orders = orders_}},
      {"weighing: no clock", {.orders = orders_, .scan_orders = orders_, .protocols = journal_}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = Service::New(c.deps);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.text);
  }
}

// The two sources give the same order under different customer names, so the last name in the
// answer tells which source was read.
TEST_F(WeighingServiceTest, ScanReadsTheOrderFromTheRoomsSource) {
  auto partner = std::make_shared<fixtures::ShopOrders>("Partner");
  auto local = std::make_shared<fixtures::ShopOrders>("Lokal");
  ServiceDeps deps = Deps();
  deps.scan_orders = local;
  deps.partner = partner;
  auto service = Build(deps);
  // Recorded through a second, short-lived service. The weighing outlives it because it lies in
  // the journal that both were given, and this is the revision 1 the AB-2 case later finds.
  ASSERT_TRUE(Service::New(deps).value()->Record(ctx_, Nord(), Request("AB-2")));
  struct Case {
    const char* name;
    bool partner_fails;
    std::string payload;
    Room room;
    std::string answer;  // the customer's last name, or the fault's code
    int existing;        // the revision of the attached record; 0: none
  } cases[] = {
      {"the filling room asks the partner", false, "KALVENTO:ORDER:AB-1", Room::kFilling, "Partner",
       0},
      {"a failing partner leaves it to the scan source", true, "KALVENTO:ORDER:AB-1",
       Room::kFilling, "Lokal", 0},
      {"the office asks the scan source", false, "{\"orderNumber\":\"AB-1\"}", Room::kOffice,
       "Lokal", 0},
      {"the latest record comes along", false, "order/AB-2 x", Room::kOffice, "Lokal", 1},
      {"an unknown order", false, "NONE-1", Room::kOffice, "order.not_found", 0},
      {"an unreadable code", false, "a b c", Room::kFilling, "weighing.qr_unreadable", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew for each case, so a failing partner does not carry over into the next one.
    partner->fail = c.partner_fails;
    auto got = service->Scan(ctx_, Nord(), c.payload, c.room);
    // Works for both outcomes without a flag: an unexpected refusal compares its code with a
    // customer name, and an unexpected success compares a name with a code, so either fails the
    // test.
    if (!got) {
      EXPECT_EQ(CodeOf(got.error()), c.answer);
      continue;
    }
    EXPECT_EQ(got->order.customer.last_name, c.answer);
    EXPECT_EQ(got->target.Total(), Mass(10'000));
    // 0 can stand for no record because the first appended revision is 1.
    EXPECT_EQ(got->existing ? got->existing->revision : 0, c.existing);
  }
  // A journal that cannot be read must fail the scan. Answering without an existing record instead
  // would make a weighed order look unweighed.
  journal_->fail_latest = errs::New("journal: unreadable");
  auto unreadable = service->Scan(ctx_, Nord(), "AB-2", Room::kOffice);
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(errs::Is(unreadable.error(), journal_->fail_latest));
  // The journal still fails here, yet the tenant refusal is what comes back, so the scope is
  // checked before the protocol is read.
  EXPECT_TRUE(errs::Is(service->Scan(ctx_, tenant::ID(), "AB-2", Room::kOffice).error(),
                       kErrMissingTenantScope));
}

TEST_F(WeighingServiceTest, ARecordIsTheOrdersNextRevision) {
  // A rehearsal builds everything and appends nothing.
  RecordRequest rehearsal = Request("AB-1");
  rehearsal.rehearsal = true;
  auto rehearsed = service_->Record(ctx_, Nord(), rehearsal);
  ASSERT_TRUE(rehearsed) << rehearsed.error().Message();
  // The number is given with the append; a record that was built but not appended stays at 0.
  EXPECT_EQ(rehearsed->revision, 0);
  EXPECT_EQ(journal_->appends, 0);

  auto first = service_->Record(ctx_, Nord(), Request("AB-1"));
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->revision, 1);
  EXPECT_EQ(first->recorded_at, clock_->now);
  EXPECT_EQ(first->packmittel, "Dose");
  EXPECT_EQ(first->kind, Kind::kFlower);
  EXPECT_EQ(first->customer.FullName(), "erika Mustermann");
  EXPECT_EQ(first->comparison.status, ToleranceStatus::kWithin);
  ASSERT_EQ(first->items.size(), 2u);
  EXPECT_EQ(first->items[0].batch_number, "CH-1");
  EXPECT_EQ(first->items[1].batch_proposed, "");
  EXPECT_EQ(pan_->accepted.size(), 2u);  // the rehearsal's too

  // Recorded already: refused with the stored weighing, unless replaced.
  auto again = service_->Record(ctx_, Nord(), Request("AB-1", 9'000));
  // The request carries 9'000, but the refusal reports the stored 10'050 and its time, so the
  // caller can show what a replacement would supersede.
  ASSERT_FALSE(again);
  EXPECT_EQ(CodeOf(again.error()), "weighing.already_recorded");
  EXPECT_EQ(FaultOf(again.error())->fault().measured, Mass(10'050));
  EXPECT_EQ(FaultOf(again.error())->fault().recorded_at, first->recorded_at);
  RecordRequest replace = Request("AB-1", 9'000);
  replace.replace = true;
  auto second = service_->Record(ctx_, Nord(), replace);
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_EQ(second->revision, 2);
  // 10'050 was within tolerance, so 9'000 lies below the permitted range: kExceeded covers a
  // deviation downwards too.
  EXPECT_EQ(second->comparison.status, ToleranceStatus::kExceeded);
  // The first weighing and its replacement; the rehearsal and the refused repeat add nothing.
  EXPECT_EQ(journal_->appends, 2);
}

// The requests start from one that would be accepted and spoil a single thing, so the code
// returned belongs to that change.
TEST_F(WeighingServiceTest, ARefusedRecordAppendsNothing) {
  struct Case {
    const char* name;
    RecordRequest request;
    std::string code;
  };
  RecordRequest unconfirmed = Request("AB-1");
  unconfirmed.confirmation = Confirmation();
  RecordRequest no_order = Request("AB-1");
  no_order.order = OrderNumber();
  RecordRequest negative_packages = Request("AB-1");
  negative_packages.package_count = -1;
  RecordRequest three_lines = Request("AB-1");
  three_lines.items.push_back(ItemCapture{});
  RecordRequest sum_off = Request("AB-1");
  // One unit too many: with 4'000 on the first line the lines come to 10'051, against a confirmed
  // 10'050.
  sum_off.items[1].measured = Mass(6'051);
  RecordRequest out_of_range = Request("AB-1");
  out_of_range.items[0].measured = Mass(-1);
  // The two time cases sit just outside a round limit: one nanosecond over five minutes of age,
  // and one millisecond over two seconds ahead. A negative age gets a code of its own instead of
  // counting as fresh.
  const Case cases[] = {
      {"no order", no_order, "validation.malformed"},
      {"not confirmed", unconfirmed, "weighing.not_confirmed"},
      {"confirmed too long ago", Request("AB-1", 10'050, 5min + 1ns),
       "weighing.confirmation_expired"},
      {"the station's clock ahead", Request("AB-1", 10'050, -2001ms), "weighing.clock_mismatch"},
      {"a negative package count", negative_packages, "validation.malformed"},
      {"more lines than the order has", three_lines, "weighing.weight_invalid"},
      {"lines that do not add up", sum_off, "weighing.weight_invalid"},
      {"a line below zero", out_of_range, "weighing.weight_invalid"},
      {"an unknown order", Request("NONE-1"), "order.not_found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = service_->Record(ctx_, Nord(), c.request);
    ASSERT_FALSE(got);
    EXPECT_EQ(CodeOf(got.error()), c.code);
    EXPECT_EQ(FaultOf(got.error())->fault().order, c.request.order.String());
  }
  // The fault reports the sum of the lines, 4'000 + 6'051, and not the confirmed total.
  EXPECT_EQ(FaultOf(service_->Record(ctx_, Nord(), sum_off).error())->fault().measured,
            Mass(10'051));
  EXPECT_EQ(journal_->appends, 0);
  // The pan memory is told of accepted weighings only; a refused one must leave no trace there.
  EXPECT_TRUE(pan_->accepted.empty());

  // Failures of the ports, named by what was being done.
  orders_->fail = true;
  EXPECT_EQ(service_->Record(ctx_, Nord(), Request("AB-9")).error().Message(),
            "weighing: reading order \"AB-9\": shop: unreachable");
  // Each failure is lifted before the next is set, otherwise the earlier one could answer in its
  // place and the later message would go untested.
  orders_->fail = false;
  journal_->fail_latest = errs::New("journal: unreadable");
  EXPECT_EQ(service_->Record(ctx_, Nord(), Request("AB-9")).error().Message(),
            "weighing: reading the protocol: journal: unreadable");
  journal_->fail_latest = errs::Error();
  journal_->fail_append = errs::New("journal: full");
  EXPECT_EQ(service_->Record(ctx_, Nord(), Request("AB-9")).error().Message(),
            "weighing: appending the protocol: journal: full");
  EXPECT_TRUE(errs::Is(service_->Record(ctx_, tenant::ID(), Request("AB-9")).error(),
                       kErrMissingTenantScope));
}

// The number after each call shows when it ran: check sees revision 0, before the append, and
// effect sees revision 1, after it.
TEST_F(WeighingServiceTest, AHookChecksBeforeAndActsAfterTheAppend) {
  const errs::Error no = errs::New("orders: status change refused");
  struct Case {
    const char* name;
    bool check_refuses;
    bool effect_fails;
    bool rehearsal;
    std::vector<std::string> calls;
    int appended;     // revisions in the journal afterwards
    bool effect_err;  // the failure carries the appended record
  } cases[] = {
      {"both pass", false, false, false, {"check 0", "effect 1"}, 1, false},
      {"the check refuses: nothing appended", true, false, false, {"check 0"}, 0, false},
      {"the effect fails after the append", false, true, false, {"check 0", "effect 1"}, 1, true},
      {"a rehearsal runs the check only", false, true, true, {"check 0"}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case weighs AB-1, so without clearing, the cases after the first would meet
    // weighing.already_recorded.
    journal_->orders.clear();
    std::vector<std::string> calls;
    Hook hook{.check = [&](const ctx::Context&, const Record& r) -> errs::Result<void> {
                calls.push_back("check " + std::to_string(r.revision));
                if (c.check_refuses) return errs::Fail(no);
                return {};
              },
              .effect = [&](const ctx::Context&, const Record& r) -> errs::Result<void> {
                calls.push_back("effect " + std::to_string(r.revision));
                if (c.effect_fails) return errs::Fail(no);
                return {};
              }};
    RecordRequest request = Request("AB-1");
    request.rehearsal = c.rehearsal;
    auto got = service_->RecordAfter(ctx_, Nord(), hook, request);
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(journal_->orders["AB-1"].size(), static_cast<std::size_t>(c.appended));
    // A failing effect counts only outside a rehearsal. In the last case effect_fails and
    // rehearsal are both true, the effect never runs, and the record is returned.
    EXPECT_EQ(got.has_value(), !c.check_refuses && !(c.effect_fails && !c.rehearsal));
    if (got) continue;
    EXPECT_TRUE(errs::Is(got.error(), no));
    auto effect = errs::As<EffectError>(got.error());
    // Only a failure after the append is an EffectError. A caller can thus tell a weighing that
    // exists with its follow-up owed from one that was never recorded.
    ASSERT_EQ(effect != nullptr, c.effect_err);
    if (effect) {
      EXPECT_EQ(effect->record(), journal_->orders["AB-1"].back());
    }
  }
}

TEST_F(WeighingServiceTest, ACaptureIsRecordedOnce) {
  // The copy works on the same journal as service_, so receipts written through one can be read or
  // cancelled through the other.
  auto local = service_->WithLocalCaptureReceipts();
  ASSERT_TRUE(local) << local.error().Message();
  const Service& station = **local;
  RecordRequest manual = Request("AB-2");
  manual.confirmation = ConfirmedAgo(ParseOperator("Anna").value(), clock_->now, 1s,
                                     Measurement::Manual(Mass(10'050)))
                            .value();
  RecordRequest manual_captured = manual;
  manual_captured.capture = Capture('e');
  RecordRequest captured = Request("AB-1");
  captured.capture = Capture();
  RecordRequest other_digest = captured;
  // Same key id, different digest: the key finds the receipt, and the digest decides whether the
  // request is a repeat or a conflict.
  other_digest.capture->digest = std::string(64, 'c');
  RecordRequest bad_key = captured;
  bad_key.capture->key.id = "short";
  struct Step {
    const char* name;
    const Service* service;
    RecordRequest request;
    std::string outcome;  // "revision N" or the refusal
  } steps[] = {
      {"a scale weighing without a capture at a station", &station, Request("AB-1"),
       kErrCaptureConflict.Message()},
      {"a manual weighing needs none", &station, manual, "revision 1"},
      {"a capture of a manual weighing", &station, manual_captured, kErrCaptureConflict.Message()},
      {"a malformed capture key", &station, bad_key, kErrCaptureConflict.Message()},
      {"the capture recorded", &station, captured, "revision 1"},
      {"the same capture again, long after", &station, captured, "revision 1"},
      {"the same key with other content", &station, other_digest, kErrCaptureConflict.Message()},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // The hour takes the confirmation far past the five minutes after which a new weighing is
    // refused, so the replay must be recognised before the age is judged. The step is found by its
    // name: rewording it would drop the jump without failing the test.
    if (std::string(s.name).find("long after") != std::string::npos) clock_->now += 1h;
    auto got = s.service->Record(ctx_, Nord(), s.request);
    EXPECT_EQ(got ? "revision " + std::to_string(got->revision) : got.error().Message(), s.outcome);
  }
  // The manual weighing of AB-2 and the first capture of AB-1; the replay returns the stored
  // record without appending.
  EXPECT_EQ(journal_->appends, 2);
  EXPECT_TRUE(pan_->accepted.empty());  // a station's service tells no pan

  // A cancelled capture is never recorded.
  ASSERT_TRUE(service_->CancelCapture(ctx_, Nord(), Capture('f')));
  // AB-5 has no weighing yet, so the refusal can only stem from the cancelled key.
  RecordRequest late = Request("AB-5");
  late.capture = Capture('f');
  EXPECT_EQ(service_->Record(ctx_, Nord(), late).error(), kErrCaptureConflict);
  EXPECT_EQ(service_->Capture(ctx_, Nord(), Capture().key)->record.revision, 1);

  // Without receipts named beside the journal none of it is offered, not
  // even by a journal that keeps them.
  const std::shared_ptr<ProtocolRepository> journals[] = {
      std::make_shared<fixtures::JournalWithoutReceipts>(), journal_};
  for (const std::shared_ptr<ProtocolRepository>& journal : journals) {
    auto plain =
        Build({.orders = orders_, .scan_orders = orders_, .protocols = journal, .clock = clock_});
    EXPECT_EQ(plain->WithLocalCaptureReceipts().error(), kErrCaptureReceiptsUnavailable);
    EXPECT_EQ(plain->Record(ctx_, Nord(), captured).error(), kErrCaptureReceiptsUnavailable);
    EXPECT_EQ(plain->Capture(ctx_, Nord(), Capture().key).error(), kErrCaptureReceiptsUnavailable);
  }
}

// A capture whose follow-up failed is finished by the identical request:
// the receipt notes the follow-up until it has succeeded.
TEST_F(WeighingServiceTest, ARepeatedCaptureFinishesItsOutstandingFollowUp) {
  const errs::Error down = errs::New("shop: unreachable");
  int effects = 0, resumes = 0;
  bool fail = true;
  // The hooks hold references to the counters and to fail, so flipping fail later also changes how
  // hooks built afterwards behave. effect and resume count separately to show which of them ran.
  const auto hook = [&](std::string outstanding) {
    return Hook{.check = nullptr,
                .effect = [&](const ctx::Context&, const Record&) -> errs::Result<void> {
                  ++effects;
                  if (fail) return errs::Fail(down);
                  return {};
                },
                .outstanding = std::move(outstanding),
                .resume = [&](const ctx::Context&, const Record& r) -> errs::Result<void> {
                  ++resumes;
                  EXPECT_EQ(r.revision, 1);
                  if (fail) return errs::Fail(down);
                  return {};
                }};
  };
  RecordRequest captured = Request("AB-1");
  captured.capture = Capture();

  auto first = service_->RecordAfter(ctx_, Nord(), hook("status:manufactured"), captured);
  ASSERT_FALSE(first);
  ASSERT_TRUE(errs::As<EffectError>(first.error()));
  // The weighing is already appended at this point; the word on the receipt is what lets a repeat
  // know that work is left.
  EXPECT_EQ(journal_->receipts.at(captured.capture->key.id).outstanding, "status:manufactured");

  // Another follow-up for the same capture is not the same request.
  EXPECT_EQ(service_->RecordAfter(ctx_, Nord(), hook("status:shipped"), captured).error(),
            kErrCaptureConflict);
  // The repeat resumes it; failing again, it stays outstanding.
  EXPECT_TRUE(errs::As<EffectError>(
      service_->RecordAfter(ctx_, Nord(), hook("status:manufactured"), captured).error()));
  // A failed resume must not settle the receipt, or the next repeat would report success with the
  // follow-up undone.
  EXPECT_EQ(journal_->settles, 0);
  fail = false;
  auto finished = service_->RecordAfter(ctx_, Nord(), hook("status:manufactured"), captured);
  ASSERT_TRUE(finished) << finished.error().Message();
  EXPECT_EQ(finished->revision, 1);
  EXPECT_EQ(journal_->receipts.at(captured.capture->key.id).outstanding, "");
  // Settled: a further repeat does nothing more.
  ASSERT_TRUE(service_->RecordAfter(ctx_, Nord(), hook("status:manufactured"), captured));
  // Effect ran once, on the first request. Resume ran twice, failing and then succeeding; the
  // conflicting request and the repeat after settling ran neither.
  EXPECT_EQ(effects, 1);
  EXPECT_EQ(resumes, 2);
  EXPECT_EQ(journal_->settles, 1);
  EXPECT_EQ(journal_->appends, 1);
}

}  // namespace
}  // namespace kalvento::domain::weighing
