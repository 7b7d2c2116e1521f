// The weighing service over the real journal and the installation's release
// signer; only the shop's orders are a stand-in.

#include "internal/domain/weighing/service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <utility>

#include "internal/domain/batchproduction/batchproduction_test_support.h"
#include "internal/domain/signatures/signatures_test_support.h"
#include "internal/integrations/release/qes_verifier.h"
#include "internal/integrations/release/signer.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/repository/weighing/weighing_test_support.h"

namespace kalvento::repository::weighing {

namespace wg = ::kalvento::domain::weighing;
namespace {

using namespace std::chrono_literals;
using fixtures::At;
using fixtures::Nord;

// The service asks this per tenant whether it is in rehearsal. It answers no for each tenant, so
// in these tests a rehearsal comes only from the flag on the request itself.
errs::Result<bool> NotRehearsing(const ctx::Context&, const tenant::ID&) { return false; }

// The shop's orders: two lines of 4 g and 6 g per order.
class ShopOrders final : public wg::OrderSource {
 public:
  // The failure switch is tested before the number, so with fail set even a NONE order reports an
  // unreachable shop rather than an unknown order.
  errs::Result<wg::Order> Order(const ctx::Context&, const tenant::ID&,
                                const wg::OrderNumber& number) const override {
    if (fail) return errs::Fail(errs::New("shop: unreachable"));
    if (number.String().starts_with("NONE")) return errs::Fail(wg::kErrOrderUnknown);
    // Targets are in milligrams: 4000 + 6000 gives the 10.000 g total that the tests compare
    // against. The second line leaves thc unset, and each order shares one customer, which the
    // search test relies on.
    return wg::Order{.number = number,
                     .customer = {"erika", "Mustermann"},
                     .items = {wg::Item{.name = "A",
                                        .kind = wg::Kind::kFlower,
                                        .thc = "22%",
                                        .target = wg::Mass(4000),
                                        .target_stated = true},
                               wg::Item{.name = "B",
                                        .kind = wg::Kind::kExtract,
                                        .target = wg::Mass(6000),
                                        .target_stated = true}}};
  }
  // The fixture passes one ShopOrders object as both orders and scan_orders, so setting this makes
  // both sources fail together.
  bool fail = false;
};

// Time moves only when a test changes now, which makes ages and recorded_at values exact. The
// field is plain and unlocked, so move it only while no other thread is using the service.
class ManualClock final : public wg::Clock {
 public:
  clock::Instant Now() const override { return now; }
  clock::Instant now = At("2025-03-07T09:00:00.123456789Z");
};

// Collects what the service hands over, so a test can count how many weighings reached the pan
// memory and through which service.
class Pan final : public wg::PanMemory {
 public:
  void Accept(const wg::Measurement& m) override { accepted.push_back(m); }
  std::vector<wg::Measurement> accepted;
};

class WeighingServiceTest : public fixtures::WeighingStoreTest {
 protected:
  void SetUp() override {
    WeighingStoreTest::SetUp();
    // GTEST_SKIP or a fatal failure in the base SetUp only returns from that function, so control
    // still arrives here. Without this check the code below would go on to build a service on a
    // store that may not have been set up.
    if (IsSkipped() || HasFatalFailure()) return;
    signer_ = integrations::release::NewSigner(std::string(32, 'k')).value();
    // One signer fills both roles, signing releases and producing payloads. Tests that need only
    // one of the two call Build again with nullptr for the other.
    service_ = Build(signer_, signer_);
  }

  // Builds a service on the fixture's shared shop, journal, clock and pan. Several services built
  // in one test therefore see the same records: a weighing recorded through service_ can be
  // released through another one.
  std::shared_ptr<const wg::Service> Build(
      std::shared_ptr<const wg::ReleaseSigner> releases,
      std::shared_ptr<const wg::ReleasePayloads> payloads,
      std::shared_ptr<const wg::QualifiedCheck> qualified = nullptr) {
    auto service = wg::Service::New(wg::ServiceDeps{.orders = shop_,
                                                    .scan_orders = shop_,
                                                    .protocols = repo_,
                                                    .captures = repo_.get(),
                                                    .clock = clock_,
                                                    .releases = std::move(releases),
                                                    .payloads = std::move(payloads),
                                                    .qualified = std::move(qualified),
                                                    .pan = pan_,
                                                    .rehearsing = NotRehearsing});
    EXPECT_TRUE(service) << service.error().Message();
    return std::move(*service);
  }

  // Builds a request that passes unless a test alters it. The first line is fixed at 4000 mg and
  // the second takes the rest, so the lines add up to mg: 10'050 gives 4000 + 6050. That is 0.5 %
  // over the 10'000 target and within tolerance, while 9'000 is 10 % under and exceeds it.
  wg::RecordRequest Request(std::string_view order, std::int64_t mg = 10'050,
                            std::chrono::nanoseconds age = 10s) {
    // Marked as a stable scale reading. This matters in the capture tests, where scale and manual
    // weighings follow different rules.
    const wg::Measurement m = wg::Measurement::Scale(wg::Mass(mg), wg::Stability::kStable);
    return wg::RecordRequest{
        .order = wg::ParseOrderNumber(order).value(),
        // Dated by the station's clock, which may run ahead.
        .confirmation =
            wg::ConfirmedBy(wg::ParseOperator("Anna Apo").value(), clock_->now - age, m).value(),
        .tolerance = wg::DefaultPercentTolerance(),
        .packmittel = " Dose ",
        .items = {wg::ItemCapture{wg::Mass(4000), true, "]C1ch-1", "ch-1"},
                  wg::ItemCapture{wg::Mass(mg - 4000), true, "ch-2", ""}},
    };
  }

  // These are created with the fixture object, before SetUp hands them to Build. They keep their
  // concrete types so that a test can flip fail, move now or read accepted after the service has
  // been built.
  std::shared_ptr<ShopOrders> shop_ = std::make_shared<ShopOrders>();
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<Pan> pan_ = std::make_shared<Pan>();
  std::shared_ptr<const integrations::release::Signer> signer_;
  std::shared_ptr<const wg::Service> service_;
};

TEST_F(WeighingServiceTest, ScanRecordAndRecordAgain) {
  // The tests scan three spellings of an order code, this prefixed one, a path with trailing text
  // and a JSON object, and each must yield the plain order number.
  auto scanned = service_->Scan(ctx_, Nord(), "KALVENTO:ORDER:AB-1", wg::Room::kFilling);
  ASSERT_TRUE(scanned) << scanned.error().Message();
  EXPECT_EQ(scanned->target.Total(), wg::Mass(10'000));
  EXPECT_FALSE(scanned->existing);

  // A rehearsal builds everything and appends nothing.
  wg::RecordRequest rehearsal = Request("AB-1");
  rehearsal.rehearsal = true;
  auto rehearsed = service_->Record(ctx_, Nord(), rehearsal);
  ASSERT_TRUE(rehearsed) << rehearsed.error().Message();
  // Revision 0 marks a record that was built but not appended; appended ones count from 1. The
  // lookup that follows confirms that the journal still has nothing for this order.
  EXPECT_EQ(rehearsed->revision, 0);
  EXPECT_EQ(repo_->Latest(ctx_, Nord(), rehearsal.order).error(), wg::kErrNoProtocolRecord);

  auto first = service_->Record(ctx_, Nord(), Request("AB-1"));
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->revision, 1);
  EXPECT_EQ(first->packmittel, "Dose");
  // The order mixes a flower line and an extract line, and the record as a whole is expected to be
  // classed as flower.
  EXPECT_EQ(first->kind, wg::Kind::kFlower);
  EXPECT_EQ(first->comparison.status, wg::ToleranceStatus::kWithin);
  ASSERT_EQ(first->items.size(), 2u);
  EXPECT_EQ(first->items[0].batch_number, "CH-1");
  EXPECT_EQ(first->items[1].batch_proposed, "");
  EXPECT_EQ(pan_->accepted.size(), 2u);  // the rehearsal too

  // Without the replace flag a second weighing of the same order is refused. The fault describes
  // the weighing already on file, so it carries 10'050 and the first record's time, not the 9'000
  // just attempted.
  auto again = service_->Record(ctx_, Nord(), Request("AB-1", 9'000));
  ASSERT_FALSE(again);
  auto fault = wg::FaultOf(again.error());
  EXPECT_EQ(fault->code(), apperr::Code("weighing.already_recorded"));
  EXPECT_EQ(fault->fault().measured, wg::Mass(10'050));
  EXPECT_EQ(fault->fault().recorded_at, first->recorded_at);

  wg::RecordRequest replace = Request("AB-1", 9'000);
  replace.replace = true;
  auto second = service_->Record(ctx_, Nord(), replace);
  ASSERT_TRUE(second) << second.error().Message();
  // Replacing appends revision 2 rather than overwriting. A weighing outside its tolerance, here
  // 9'000 against 10'000, is still recorded; the comparison only marks it as exceeded.
  EXPECT_EQ(second->revision, 2);
  EXPECT_EQ(second->comparison.status, wg::ToleranceStatus::kExceeded);
  EXPECT_EQ(service_->Scan(ctx_, Nord(), "order/AB-1 x", wg::Room::kOffice)->existing->revision, 2);
}

TEST_F(WeighingServiceTest, ScanSourcesAndConstruction) {
  // A failing partner in the filling room falls back to the scan source.
  auto partner = std::make_shared<ShopOrders>();
  partner->fail = true;
  // Release signer, payloads, captures, pan and rehearsal lookup are left out here, and
  // construction must still succeed. Only the dependencies in the table further down are
  // mandatory.
  auto service = wg::Service::New(wg::ServiceDeps{.orders = shop_,
                                                  .scan_orders = shop_,
                                                  .partner = partner,
                                                  .protocols = repo_,
                                                  .clock = clock_});
  ASSERT_TRUE(service);
  auto scanned = (*service)->Scan(ctx_, Nord(), "{\"orderNumber\":\"AB-7\"}", wg::Room::kFilling);
  ASSERT_TRUE(scanned) << scanned.error().Message();
  EXPECT_EQ(scanned->order.number.String(), "AB-7");
  // Two different refusals: text from which no order number can be read fails as a code problem,
  // while a readable number that the shop does not know fails as an order problem.
  EXPECT_EQ(wg::CodeOf((*service)->Scan(ctx_, Nord(), "a b c", wg::Room::kFilling).error()),
            "weighing.qr_unreadable");
  EXPECT_EQ(wg::CodeOf((*service)->Scan(ctx_, Nord(), "NONE-1", wg::Room::kOffice).error()),
            "order.not_found");

  struct Case {
    const char* text;
    wg::ServiceDeps deps;
  };
  // Each case supplies what the previous one lacked, so the table also fixes the order in which
  // New checks its dependencies. A new mandatory dependency checked earlier would change the
  // expected texts.
  for (const Case& c :
       {Case{"weighing: no authoritative order source", {}},
        Case{"weighing: no local scan order source", {.orders = shop_}},
        Case{"weighing: no protocol repository", {.orders = shop_, .scan_orders = shop_}},
        Case{"weighing: no clock", {.orders = shop_, .scan_orders = shop_, .protocols = repo_}}}) {
    EXPECT_EQ(wg::Service::New(c.deps).error().Message(), c.text);
  }
}

// Each case alters one aspect of a valid request. Several share order AB-1, which works only
// because a refused request records nothing: had one been appended, the later accepted case for
// AB-1 would fail as already recorded.
TEST_F(WeighingServiceTest, RecordingRefusals) {
  struct Case {
    const char* name;
    wg::RecordRequest request;
    std::string code;
  };
  wg::RecordRequest unconfirmed = Request("AB-1");
  unconfirmed.confirmation = wg::Confirmation();
  wg::RecordRequest negative_packages = Request("AB-1");
  negative_packages.package_count = -1;
  wg::RecordRequest three_lines = Request("AB-1");
  three_lines.items.push_back(wg::ItemCapture{});
  wg::RecordRequest sum_off = Request("AB-4", 10'050);
  // The lines now give 4000 + 6051 = 10'051 against a confirmed 10'050, so a difference of a
  // single milligram is enough for refusal.
  sum_off.items[1].measured = wg::Mass(6'051);
  wg::RecordRequest one_unmeasured = Request("AB-1", 10'050);
  // A default capture carries no mass. The remaining line holds only 4000 of the confirmed 10'050,
  // yet the request passes, so the sum is enforced only when each line has been measured.
  one_unmeasured.items[1] = wg::ItemCapture{};
  wg::RecordRequest not_weighed = Request("AB-3");
  // An order can be closed without weighing. It then has no line captures, and the checks after
  // the loop expect a stored mass of 0 with a tolerance status of not applicable.
  not_weighed.confirmation = wg::ConfirmedAgo(wg::ParseOperator("Anna").value(), clock_->now, 1s,
                                              wg::Measurement::NotWeighed())
                                 .value();
  not_weighed.items.clear();
  // An empty code means that the request must be accepted. The two time cases sit just past round
  // limits: one nanosecond over five minutes is too old, and 2001 ms ahead of the service's clock
  // counts as a clock mismatch.
  const Case cases[] = {
      {"not confirmed", unconfirmed, "weighing.not_confirmed"},
      {"confirmation expired", Request("AB-1", 10'050, 5min + 1ns),
       "weighing.confirmation_expired"},
      {"station clock ahead", Request("AB-1", 10'050, -2001ms), "weighing.clock_mismatch"},
      {"negative package count", negative_packages, "validation.malformed"},
      {"more lines than items", three_lines, "weighing.weight_invalid"},
      {"lines do not add up", sum_off, "weighing.weight_invalid"},
      {"unknown order", Request("NONE-1"), "order.not_found"},
      {"a line without mass passes", one_unmeasured, ""},
      {"not weighed", not_weighed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = service_->Record(ctx_, Nord(), c.request);
    if (c.code.empty()) {
      EXPECT_TRUE(got) << got.error().Message();
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(wg::CodeOf(got.error()), c.code);
    // Each refusal must name the order it concerns, including those caused by malformed input and
    // not by the order itself.
    EXPECT_EQ(wg::FaultOf(got.error())->fault().order, c.request.order.String());
  }
  auto unweighed = repo_->Latest(ctx_, Nord(), wg::ParseOrderNumber("AB-3").value());
  EXPECT_EQ(unweighed->measured, wg::Mass(0));
  EXPECT_EQ(unweighed->comparison.status, wg::ToleranceStatus::kNotApplicable);
  // Repeating the refused request gives the same refusal. Its fault reports the sum of the lines,
  // 10'051, not the confirmed total.
  auto sum = service_->Record(ctx_, Nord(), sum_off);
  EXPECT_EQ(wg::FaultOf(sum.error())->fault().measured, wg::Mass(10'051));

  shop_->fail = true;
  auto unreachable = service_->Record(ctx_, Nord(), Request("AB-9"));
  // The shop's own text must survive at the end of the wrapped message, after the step and the
  // quoted order number.
  EXPECT_EQ(unreachable.error().Message(), "weighing: reading order \"AB-9\": shop: unreachable");
  // The shop is still failing here, yet the error must be the missing tenant, so an empty tenant
  // is refused ahead of any trouble with the order source.
  EXPECT_TRUE(errs::Is(service_->Record(ctx_, tenant::ID(), Request("AB-9")).error(),
                       wg::kErrMissingTenantScope));
}

// RecordAfter runs check, append and effect in that order. The calls list proves the sequence, and
// the journal shows on which side of the append a failure fell.
TEST_F(WeighingServiceTest, HookChecksBeforeAndActsAfterTheAppend) {
  const errs::Error no = errs::New("orders: status change refused");
  std::vector<std::string> calls;
  wg::Hook refusing{.check = [&](const ctx::Context&, const wg::Record&) -> errs::Result<void> {
                      calls.push_back("check");
                      return errs::Fail(no);
                    },
                    .effect = [&](const ctx::Context&, const wg::Record&) -> errs::Result<void> {
                      calls.push_back("effect");
                      return {};
                    }};
  auto refused = service_->RecordAfter(ctx_, Nord(), refusing, Request("AB-1"));
  // A refusal by the check comes back as the very error the hook returned. Nothing was appended,
  // which is why AB-1 can be weighed again below.
  EXPECT_EQ(refused.error(), no);
  EXPECT_EQ(calls, std::vector<std::string>{"check"});
  EXPECT_TRUE(Entries().empty());

  // The effect fails after the append: the weighing stays, and the failure
  // carries the appended record.
  calls.clear();
  // Starts at -1 so that an effect that did not run can be told apart from one that saw the
  // unappended revision 0.
  int seen_revision = -1;
  wg::Hook failing_effect{
      .check = [&](const ctx::Context&, const wg::Record& r) -> errs::Result<void> {
        calls.push_back("check");
        // The check sees the record before it is appended, so it has no revision yet. The effect
        // is given the appended record with revision 1.
        EXPECT_EQ(r.revision, 0);
        return {};
      },
      .effect = [&](const ctx::Context&, const wg::Record& r) -> errs::Result<void> {
        calls.push_back("effect");
        seen_revision = r.revision;
        return errs::Fail(no);
      }};
  auto half = service_->RecordAfter(ctx_, Nord(), failing_effect, Request("AB-1"));
  ASSERT_FALSE(half);
  EXPECT_EQ(calls, (std::vector<std::string>{"check", "effect"}));
  EXPECT_EQ(seen_revision, 1);
  // The error wraps the hook's cause and is also an EffectError, so a caller can tell "recorded,
  // but the follow-up failed" from "not recorded" and need not weigh again.
  EXPECT_TRUE(errs::Is(half.error(), no));
  auto effect = errs::As<wg::EffectError>(half.error());
  ASSERT_TRUE(effect);
  EXPECT_EQ(effect->record().revision, 1);
  EXPECT_EQ(effect->record(), repo_->Latest(ctx_, Nord(), effect->record().order).value());

  // A rehearsal runs the check only.
  calls.clear();
  // Needs a fresh order, as AB-1 now has a weighing. The hook's effect would return an error if it
  // ran, so the success asserted below also shows that it was left out.
  wg::RecordRequest rehearsal = Request("AB-2");
  rehearsal.rehearsal = true;
  ASSERT_TRUE(service_->RecordAfter(ctx_, Nord(), failing_effect, rehearsal));
  EXPECT_EQ(calls, std::vector<std::string>{"check"});
}

// A capture identifies one weighing by key and digest. Sending the same one again returns the
// stored record, while the same key with other content, or a key that was cancelled, is a
// conflict.
TEST_F(WeighingServiceTest, CapturesAreRecordedOnce) {
  // The derived service works on the same journal as service_, which is why the receipt written
  // through it can be read back through service_ at the end.
  auto local = service_->WithLocalCaptureReceipts();
  ASSERT_TRUE(local) << local.error().Message();
  // Scale weighings need a capture there; manual ones do not.
  EXPECT_EQ((*local)->Record(ctx_, Nord(), Request("AB-1")).error(), wg::kErrCaptureConflict);
  wg::RecordRequest manual = Request("AB-2");
  manual.confirmation = wg::ConfirmedAgo(wg::ParseOperator("Anna").value(), clock_->now, 1s,
                                         wg::Measurement::Manual(wg::Mass(10'050)))
                            .value();
  EXPECT_TRUE((*local)->Record(ctx_, Nord(), manual));
  // A capture on a manual weighing is a conflict.
  manual.capture = fixtures::Capture('e');
  EXPECT_EQ((*local)->Record(ctx_, Nord(), manual).error(), wg::kErrCaptureConflict);

  wg::RecordRequest captured = Request("AB-1");
  captured.capture = fixtures::Capture();
  auto first = (*local)->Record(ctx_, Nord(), captured);
  ASSERT_TRUE(first) << first.error().Message();
  // Replayed long after: no freshness check, the same record.
  clock_->now += 1h;
  // An hour later the confirmation is far past its limit, and AB-1 is already recorded without a
  // replace flag. Success therefore shows that the receipt is looked up before either of those
  // checks can refuse.
  auto replayed = (*local)->Record(ctx_, Nord(), captured);
  ASSERT_TRUE(replayed) << replayed.error().Message();
  EXPECT_EQ(*replayed, *first);
  // Nothing weighed through the derived service reaches the pan memory, unlike the calls through
  // service_ in ScanRecordAndRecordAgain.
  EXPECT_EQ(pan_->accepted.size(), 0u);

  // Only the digest changes and the key stays, so this is not a replay but a second weighing
  // claiming the same key.
  captured.capture->digest = std::string(64, 'c');
  EXPECT_EQ((*local)->Record(ctx_, Nord(), captured).error(), wg::kErrCaptureConflict);

  auto receipt = service_->Capture(ctx_, Nord(), fixtures::Capture().key);
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->record, *first);
  // Cancelling works for a key that has no weighing yet. It leaves a cancelled receipt behind, and
  // that receipt blocks a weighing that arrives late with the same key.
  auto cancelled = service_->CancelCapture(ctx_, Nord(), fixtures::Capture('f'));
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->cancelled);
  wg::RecordRequest late = Request("AB-5");
  late.capture = fixtures::Capture('f');
  EXPECT_EQ(service_->Record(ctx_, Nord(), late).error(), wg::kErrCaptureConflict);
}

TEST_F(WeighingServiceTest, TwoIdenticalConcurrentCapturesGiveOneReceipt) {
  wg::RecordRequest captured = Request("AB-1");
  captured.capture = fixtures::Capture();
  std::vector<wg::Record> got(2);
  {
    // The threads live in their own block because jthread joins when destroyed. Reading got before
    // the block ends would race with the writers.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 2; ++i) {
      // The index is captured by value because the loop changes i while the threads run. Each
      // thread writes only its own slot of got, so the vector needs no lock.
      threads.emplace_back([&, i] {
        auto r = service_->Record(ctx_, Nord(), captured);
        if (r) {
          got[i] = *r;
        } else {
          // Notes the failure without ending the thread's work. An ASSERT would leave only this
          // lambda, and the test would go on regardless.
          ADD_FAILURE() << r.error().Message();
        }
      });
    }
  }
  EXPECT_EQ(got[0], got[1]);
  // The count covers the whole journal, so an extra entry from the losing thread fails here even
  // though both returned records are equal.
  EXPECT_EQ(Entries().size(), 2u);
}

TEST_F(WeighingServiceTest, Releases) {
  const auto order = wg::ParseOrderNumber("AB-1").value();
  auto none = service_->Release(ctx_, Nord(), wg::ReleaseRequest{order, "Dr. Apo"});
  EXPECT_EQ(wg::CodeOf(none.error()), "weighing.not_recorded");

  ASSERT_TRUE(service_->Record(ctx_, Nord(), Request("AB-1")));
  // A release does not depend on a fresh confirmation: an hour after the weighing it must still
  // succeed.
  clock_->now += 1h;
  auto released = service_->Release(ctx_, Nord(), wg::ReleaseRequest{order, " Dr. Apo "});
  ASSERT_TRUE(released) << released.error().Message();
  // The release is appended as a revision of its own, so the weighing stays in the history as
  // revision 1.
  EXPECT_EQ(released->revision, 2);
  EXPECT_EQ(released->release.kind, wg::ReleaseKind::kInternalRelease);
  EXPECT_EQ(released->release.signed_by, "Dr. Apo");
  // The facts are rebuilt from the returned record, the trimmed name and the release time. The
  // clock must not move between Release and this line, or the signature would be checked against
  // another time.
  EXPECT_EQ(signer_->VerifyProtocol(wg::ReleaseFactsOf(*released, "Dr. Apo", clock_->now),
                                    released->release),
            true);
  auto twice = service_->Release(ctx_, Nord(), wg::ReleaseRequest{order, "Dr. Apo"});
  EXPECT_EQ(wg::CodeOf(twice.error()), "weighing.already_released");
  // The reported time is that of the release revision, not of the weighing an hour earlier.
  EXPECT_EQ(wg::FaultOf(twice.error())->fault().recorded_at, clock_->now);

  // A line outside its tolerance cannot be released.
  wg::RecordRequest off = Request("AB-2");
  // The lines still add up to 10'050, so recording and the total both pass. The first line is 100
  // mg over its 4000 target, or 2.5 %, and the fault names it counting from 1.
  off.items[0].measured = wg::Mass(4'100);
  off.items[1].measured = wg::Mass(5'950);
  ASSERT_TRUE(service_->Record(ctx_, Nord(), off));
  auto line = service_->Release(ctx_, Nord(),
                                wg::ReleaseRequest{wg::ParseOrderNumber("AB-2").value(), "Apo"});
  EXPECT_EQ(wg::CodeOf(line.error()), "weighing.item_tolerance_exceeded");
  EXPECT_EQ(wg::FaultOf(line.error())->fault().line, 1);
}

TEST_F(WeighingServiceTest, DrawnReleases) {
  ASSERT_TRUE(service_->Record(ctx_, Nord(), Request("AB-1")));
  ASSERT_TRUE(service_->Record(ctx_, Nord(), Request("AB-2")));
  const auto order = wg::ParseOrderNumber("AB-1").value();
  const wg::Account account = domain::batchproduction::fixtures::PharmacistAccount(Nord());
  const wg::Drawing drawing = domain::signatures::fixtures::Canonical();

  wg::Account admin_less = account;
  admin_less.role = domain::batchproduction::AccountRole::kUnknown;
  struct Case {
    const char* name;
    std::optional<wg::Account> account;
    std::optional<wg::Drawing> drawing;
  };
  // The cases share one order, and a refusal must leave it untouched; otherwise the valid drawn
  // release after the loop would fail as already released.
  for (const Case& c : {Case{"drawing without account", std::nullopt, drawing},
                        Case{"account of no role", admin_less, drawing},
                        Case{"drawing not canonical", account, wg::Drawing{"aGVsbG8="}}}) {
    SCOPED_TRACE(c.name);
    auto refused =
        service_->Release(ctx_, Nord(), wg::ReleaseRequest{order, "Apo", c.account, c.drawing});
    EXPECT_EQ(wg::CodeOf(refused.error()), "weighing.release_unusable");
  }
  auto drawn = service_->Release(ctx_, Nord(), wg::ReleaseRequest{order, "Apo", account, drawing});
  ASSERT_TRUE(drawn) << drawn.error().Message();
  // The kind follows from what the request brings: account and drawing together give a drawn
  // release, whereas an account alone gives an internal one that does not keep the account.
  EXPECT_EQ(drawn->release.kind, wg::ReleaseKind::kDrawn);
  EXPECT_EQ(drawn->release.account, account);
  EXPECT_EQ(repo_->Latest(ctx_, Nord(), order).value(), *drawn);
  // The facts of a released record carry its account and drawing.
  EXPECT_EQ(signer_->VerifyProtocol(wg::ReleaseFactsOf(*drawn, "Apo", clock_->now), drawn->release),
            true);

  // An account without a drawing gives a plain internal release.
  auto plain = service_->Release(
      ctx_, Nord(), wg::ReleaseRequest{wg::ParseOrderNumber("AB-2").value(), "Apo", account, {}});
  ASSERT_TRUE(plain) << plain.error().Message();
  EXPECT_EQ(plain->release.kind, wg::ReleaseKind::kInternalRelease);
  EXPECT_FALSE(plain->release.account);
}

// The release seam's check on a demonstration: simulated values count.
std::shared_ptr<const wg::QualifiedCheck> DemonstrationCheck(
    std::shared_ptr<const integrations::release::Signer> signer) {
  // The simulated option is what lets this check accept values made by SimulatedValue. A check
  // created without it must refuse them.
  return integrations::release::NewProtocolQESCheck(std::move(signer), {.simulated = true}).value();
}

std::string SimulatedValue(const integrations::release::Signer& signer, std::string_view payload) {
  // The value is a MAC over the payload with the installation's signer, so it fits only that
  // payload and a check built on the same signer.
  return "SIM1:" + signer.Mac(integrations::release::kSimulatedCardTag, payload);
}

TEST_F(WeighingServiceTest, QualifiedSignatures) {
  // Payloads without a release signer: attaching works, releasing does not.
  auto qes_only = Build(nullptr, signer_, DemonstrationCheck(signer_));
  EXPECT_FALSE(qes_only->CanRelease());
  const auto order = wg::ParseOrderNumber("AB-1").value();
  ASSERT_TRUE(service_->Record(ctx_, Nord(), Request("AB-1")));
  EXPECT_EQ(qes_only->Release(ctx_, Nord(), wg::ReleaseRequest{order, "Apo"}).error(),
            wg::kErrNoReleaseSigner);

  // The signing time may lie ahead of the service's clock, here by 30 s. It is part of the
  // payload, so the same value has to be given to QESPayload and again to AttachQES.
  const clock::Instant at = clock_->now + 30s;
  auto payload = qes_only->QESPayload(ctx_, Nord(), order, "Apo", at);
  ASSERT_TRUE(payload) << payload.error().Message();
  const std::string value = SimulatedValue(*signer_, *payload);
  // The blanks around the value are deliberate: the filed release must hold the trimmed value.
  const wg::QESRelease signature{.value = " " + value + " ",
                                 .algorithm = "ECDSA-SHA256",
                                 .container = wg::ReleaseContainer::kSimulated,
                                 .certificate = wg::ReleaseCertificate{"CN=Apo", "01", {"MIIB"}}};
  // A time one second off no longer matches the payload that was signed. The refusal files
  // nothing, so the correct attempt below still finds the record unreleased.
  auto off = qes_only->AttachQES(ctx_, Nord(),
                                 wg::AttachQESRequest{order, "Apo", at + 1s, *payload, signature});
  EXPECT_EQ(wg::CodeOf(off.error()), "weighing.qes_payload_mismatch");

  auto attached = qes_only->AttachQES(ctx_, Nord(),
                                      wg::AttachQESRequest{order, "Apo", at, *payload, signature});
  ASSERT_TRUE(attached) << attached.error().Message();
  EXPECT_EQ(attached->release.kind, wg::ReleaseKind::kQESHBA);
  EXPECT_EQ(attached->release.value, value);
  EXPECT_EQ(attached->release.container, wg::ReleaseContainer::kSimulated);
  EXPECT_EQ(attached->release.certificate->chain, std::vector<std::string>{"MIIB"});
  EXPECT_EQ(repo_->Latest(ctx_, Nord(), order).value(), *attached);

  auto without = Build(signer_, nullptr);
  EXPECT_EQ(without->QESPayload(ctx_, Nord(), order, "Apo", at).error(), wg::kErrNoReleasePayloads);
}

TEST_F(WeighingServiceTest, AQualifiedProtocolNeedsCardAuthorities) {
  // Created with default options, so it has neither card authorities nor permission for simulated
  // values. The table uses it for both kinds of refusal.
  const std::shared_ptr<const wg::QualifiedCheck> real =
      integrations::release::NewProtocolQESCheck(signer_).value();
  const clock::Instant at = clock_->now + 30s;
  // A value that matches the key of the certificate it brings proves
  // nothing without an authority behind that certificate.
  const wg::QESRelease card{.value = "c2ln",
                            .algorithm = "ECDSA-SHA256",
                            .container = wg::ReleaseContainer::kCAdES,
                            .certificate = wg::ReleaseCertificate{"CN=Apo", "01", {"MIIB"}}};
  struct Case {
    const char* name;
    std::shared_ptr<const wg::QualifiedCheck> check;
    bool simulated_value;
    // Refused for want of card authorities rather than for the value.
    bool no_authorities;
  };
  const Case cases[] = {
      {"no check configured", nullptr, false, true},
      {"no card authorities", real, false, true},
      {"no card authorities on a demonstration", DemonstrationCheck(signer_), false, true},
      {"simulated value outside a demonstration", real, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The address of c minus the start of the array is its index, giving Q-0 to Q-3. Each case
    // needs an order of its own, or Record would refuse it as already recorded. This works only
    // while c is a reference into cases.
    const std::string number = std::string("Q-") + std::to_string(&c - cases);
    const auto order = wg::ParseOrderNumber(number).value();
    ASSERT_TRUE(service_->Record(ctx_, Nord(), Request(number)));
    auto service = Build(signer_, signer_, c.check);
    // Obtaining a payload needs no qualified check, so it succeeds even in the case where none is
    // configured. The refusal has to come from AttachQES.
    auto payload = service->QESPayload(ctx_, Nord(), order, "Apo", at);
    ASSERT_TRUE(payload) << payload.error().Message();
    wg::QESRelease signature = card;
    // Only the value is exchanged; container and certificate stay those of a card. The refusal
    // must then concern the value itself, so the missing-authorities error is not expected.
    if (c.simulated_value) signature.value = SimulatedValue(*signer_, *payload);
    auto refused = service->AttachQES(ctx_, Nord(),
                                      wg::AttachQESRequest{order, "Apo", at, *payload, signature});
    ASSERT_FALSE(refused) << "filed as " << wg::String(refused->release.kind);
    EXPECT_EQ(wg::CodeOf(refused.error()), "weighing.qes_failed") << refused.error().Message();
    EXPECT_EQ(errs::Is(refused.error(), wg::kErrNoCardAuthorities), c.no_authorities);
    EXPECT_EQ(wg::FaultOf(refused.error())->fault().order, number);
    // Nothing filed.
    EXPECT_TRUE(repo_->Latest(ctx_, Nord(), order)->release.IsZero());
  }
}

// The installation's signer with a step run once between the release's read
// of the newest revision and its append: the next signing or payload call
// runs it first.
class SignerWithStep final : public wg::ReleaseSigner, public wg::ReleasePayloads {
 public:
  explicit SignerWithStep(std::shared_ptr<const integrations::release::Signer> signer)
      : signer_(std::move(signer)) {}
  // The caller has already gathered the facts when this runs. A step that appends a revision
  // therefore makes them stale before they are signed, which is the window the race test needs.
  errs::Result<wg::Release> SignProtocol(const wg::ReleaseFacts& facts) const override {
    Step();
    return signer_->SignProtocol(facts);
  }
  errs::Result<std::string> ProtocolPayload(const wg::ReleaseFacts& facts) const override {
    Step();
    return signer_->ProtocolPayload(facts);
  }
  // Mutable because the interface methods are const but have to use up the step. It is set and run
  // on the test's own thread, without a lock.
  mutable std::function<void()> step;

 private:
  void Step() const {
    // The step is cleared before it runs, so a signing or payload call made from inside it cannot
    // start it again. An empty step afterwards also tells the test that it has run.
    if (auto run = std::exchange(step, nullptr)) run();
  }
  std::shared_ptr<const integrations::release::Signer> signer_;
};

// Plays the race on one thread, so the interleaving is the same on each run. Either outcome is
// accepted as long as a release does not end up on a weighing that has been replaced.
TEST_F(WeighingServiceTest, AReleaseRacingAReweighing) {
  auto hooked = std::make_shared<SignerWithStep>(signer_);
  auto service = Build(hooked, hooked, DemonstrationCheck(signer_));
  const clock::Instant at = clock_->now + 30s;
  struct Case {
    const char* name;
    const char* order;
    bool qualified;
  };
  for (const Case& c :
       {Case{"internal release", "AB-1", false}, Case{"qualified signature", "AB-2", true}}) {
    SCOPED_TRACE(c.name);
    const auto order = wg::ParseOrderNumber(c.order).value();
    // 10.050 g, within its tolerance.
    ASSERT_TRUE(service->Record(ctx_, Nord(), Request(c.order)));
    std::string payload;
    // The payload is fetched before the step is set. Done later, this call would use up the step,
    // and the re-weighing would land before AttachQES had read anything.
    if (c.qualified) payload = service->QESPayload(ctx_, Nord(), order, "Apo", at).value();
    // Once the release has read revision 1, a re-weighing of 12.000 g
    // (outside its tolerance, never releasable) lands as revision 2.
    hooked->step = [&] {
      // The lambda holds c, order and service by reference, so it has to run within this loop
      // pass. The assertion after the release makes sure that it did.
      wg::RecordRequest again = Request(c.order, 12'000);
      again.replace = true;
      auto reweighed = service->Record(ctx_, Nord(), again);
      ASSERT_TRUE(reweighed) << reweighed.error().Message();
      EXPECT_EQ(reweighed->comparison.status, wg::ToleranceStatus::kExceeded);
    };
    auto released =
        c.qualified
            ? service->AttachQES(ctx_, Nord(),
                                 wg::AttachQESRequest{
                                     order, "Apo", at, payload,
                                     wg::QESRelease{.value = SimulatedValue(*signer_, payload),
                                                    .algorithm = "RSA-SHA256",
                                                    .container = wg::ReleaseContainer::kSimulated}})
            : service->Release(ctx_, Nord(), wg::ReleaseRequest{order, "Apo"});
    // Guards the test itself: if the step had not run, there would have been no race and the
    // checks below would prove nothing.
    ASSERT_FALSE(hooked->step) << "the re-weighing did not run between read and append";

    auto history = service->History(ctx_, Nord(), order);
    ASSERT_TRUE(history) << history.error().Message();
    ASSERT_GE(history->size(), 2u);
    // History lists the oldest revision first, so index 1 is the re-weighing whether or not a
    // release was appended after it.
    const wg::Record& reweighed = (*history)[1];
    if (released) {
      // Only a release of the newest weighing is acceptable.
      EXPECT_EQ(released->measured, reweighed.measured);
      EXPECT_EQ(released->comparison, reweighed.comparison);
    } else {
      EXPECT_TRUE(apperr::HasCode(released.error(), "resource.conflict"))
          << released.error().Message();
      // The conflict must also reach callers as HTTP status 409, which tells them to read the
      // order again rather than treat the release as invalid.
      EXPECT_EQ(apperr::StatusOf(released.error()), 409);
      // Nothing written: the re-weighing stays the newest revision, unreleased.
      EXPECT_EQ(history->size(), 2u);
      EXPECT_TRUE(history->back().release.IsZero());
    }
  }
  // Checked once after both cases, so the journal's chain must have stayed intact through the
  // interleaved appends of each.
  EXPECT_TRUE(repo_->VerifyProtocolChain(ctx_, Nord())->Valid());
}

TEST_F(WeighingServiceTest, ProtocolLists) {
  wg::RecordRequest first = Request("AB-1");
  // Only revision 1 carries this batch number. The replacement uses the default one, so a search
  // for it shows whether older revisions are matched.
  first.items[0].batch_number = "OLD-7";
  ASSERT_TRUE(service_->Record(ctx_, Nord(), first));
  clock_->now += 1min;
  // Built after the clock was moved, because Request dates the confirmation from the current time.
  wg::RecordRequest again = Request("AB-1");
  again.replace = true;
  ASSERT_TRUE(service_->Record(ctx_, Nord(), again));
  clock_->now += 1min;
  ASSERT_TRUE(service_->Release(ctx_, Nord(),
                                wg::ReleaseRequest{wg::ParseOrderNumber("AB-1").value(), "Apo"}));
  // Two orders recorded at the same instant.
  clock_->now += 1min;
  ASSERT_TRUE(service_->Record(ctx_, Nord(), Request("ZZ-1")));
  ASSERT_TRUE(service_->Record(ctx_, Nord(), Request("AA-1")));

  auto rows = service_->Protocols(ctx_, Nord(), 0, "");
  ASSERT_TRUE(rows) << rows.error().Message();
  // Three revisions of AB-1, namely weighing, replacement and release, plus one for each of the
  // other two orders.
  ASSERT_EQ(rows->size(), 5u);
  // Rows run from newest to oldest. The last two weighings share one instant, so a change to the
  // sorting must still give AA-1 ahead of ZZ-1.
  EXPECT_EQ((*rows)[0].order, "AA-1");
  EXPECT_EQ((*rows)[1].order, "ZZ-1");
  EXPECT_EQ((*rows)[2].revision, 3);
  EXPECT_TRUE((*rows)[2].is_latest);
  EXPECT_TRUE((*rows)[2].Released());
  EXPECT_FALSE((*rows)[3].is_latest);
  EXPECT_EQ((*rows)[3].customer, "erika Mustermann");
  // The third argument limits the rows. Zero and negative values mean no limit, and a search text
  // of blanks counts as no search.
  EXPECT_EQ(service_->Protocols(ctx_, Nord(), 2, "")->size(), 2u);
  EXPECT_EQ(service_->Protocols(ctx_, Nord(), -1, " ")->size(), 5u);
  // The search ignores case. The customer's name finds all five rows because the shop gives each
  // order the same customer, while the old batch number finds only revision 1.
  EXPECT_EQ(service_->Protocols(ctx_, Nord(), 0, "ERIKA")->size(), 5u);
  EXPECT_EQ(service_->Protocols(ctx_, Nord(), 0, "old-7")->size(), 1u);

  auto orders = service_->ProtocolOrders(ctx_, Nord(), "");
  // One row per order, showing its newest revision and the number of revisions behind it, again
  // with the newest order first.
  ASSERT_EQ(orders->size(), 3u);
  EXPECT_EQ((*orders)[2].order, "AB-1");
  EXPECT_EQ((*orders)[2].revision, 3);
  EXPECT_EQ((*orders)[2].revision_count, 3);
  EXPECT_TRUE((*orders)[2].Released());
  // An order matches when any revision matches.
  auto by_old_batch = service_->ProtocolOrders(ctx_, Nord(), "OLD-7");
  ASSERT_EQ(by_old_batch->size(), 1u);
  // The match lies in revision 1, but the row returned still shows the newest revision of that
  // order.
  EXPECT_EQ((*by_old_batch)[0].revision, 3);
}

}  // namespace
}  // namespace kalvento::repository::weighing
