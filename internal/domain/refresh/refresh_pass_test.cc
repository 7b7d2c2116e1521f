#include "internal/domain/refresh/refresh_pass.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "internal/domain/prescriptions/prescriptions_test_support.h"
#include "internal/domain/refresh/filling.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/apperr/apperr_test_support.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/platform/singleflight/singleflight_test_support.h"

namespace kalvento::domain::refresh {

struct RefreshPassProbe {
  // The pass's runner and the callers waiting for it.
  static long Holders(const FreshnessRefresh& pass, const tenant::ID& tenant) {
    return singleflight::internal::GroupProbe::Holders(pass.flight_, tenant);
  }
};

namespace refresh_pass_test {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;
using analytics_health = domain::analytics::ConnectionHealth;
using domain::analytics::ConnectionState;
using domain::analytics::FailureCode;

using apperr::testing::CodeOf;

const tenant::ID kNord = tenant::MustParse("nord");
constexpr clock::Instant kStart{std::chrono::seconds{1786784400}};

// The pass clock, moved on by the stages.
struct PassClock {
  std::atomic<std::int64_t> ns{kStart.time_since_epoch().count()};
  clock::NowFunc Func() {
    return [this] { return clock::Instant{nanoseconds{ns.load()}}; };
  }
  void Advance(nanoseconds d) { ns += d.count(); }
  clock::Instant Now() const { return clock::Instant{nanoseconds{ns.load()}}; }
};

// A prescription source whose two refreshes the test scripts.
class RefreshScripted final : public domain::prescriptions::fixtures::ScriptedSource,
                              public domain::prescriptions::AuthoritativeAcceptanceRefresher {
 public:
  StageFunc prescriptions = [](const ctx::Context&, const tenant::ID&) -> errs::Result<void> {
    return {};
  };
  StageFunc catalogue = prescriptions;
  errs::Result<void> RefreshCatalogue(const ctx::Context& c, const tenant::ID& t) override {
    return catalogue(c, t);
  }
  errs::Result<void> RefreshPrescriptions(const ctx::Context& c, const tenant::ID& t) override {
    return prescriptions(c, t);
  }
};

// The time a stage may take: its context's deadline as seen on entry.
std::optional<nanoseconds> BudgetOf(const ctx::Context& c) {
  auto at = c.Deadline();
  if (!at) return std::nullopt;
  return std::chrono::duration_cast<nanoseconds>(*at - std::chrono::steady_clock::now());
}

class RefreshPassTest : public ::testing::Test {
 protected:
  // Every stage present; each notes its name and moves the clock on by 1 s.
  FreshnessRefreshOptions AllStages() {
    rx_ = std::make_shared<RefreshScripted>();
    rx_->prescriptions = Noting("prescriptions");
    rx_->catalogue = Noting("telemedicine-catalogue");
    return {.mail_templates = Noting("mail-templates"),
            .pharmacy = Noting("pharmacy"),
            .office = Noting("office"),
            .shop = Noting("shop"),
            .rx_source = rx_,
            .rx_refresher = rx_.get(),
            .filling = Noting("filling-lots"),
            .log = logx::Logger(capture_),
            .health = health_,
            .now = clock_.Func()};
  }
  StageFunc Noting(std::string name, errs::Error fails = {}) {
    return [this, name, fails](const ctx::Context&, const tenant::ID&) -> errs::Result<void> {
      ran_.push_back(name);
      clock_.Advance(1s);
      if (fails) return errs::Fail(fails);
      return {};
    };
  }

  PassClock clock_;
  std::shared_ptr<logx::CaptureHandler> capture_ = std::make_shared<logx::CaptureHandler>();
  std::shared_ptr<analytics_health> health_ = std::make_shared<analytics_health>();
  std::shared_ptr<RefreshScripted> rx_;
  std::vector<std::string> ran_;
};

TEST(RefreshSharesTest, TelemedicineStagesLeaveTimeForTheStagesBehindThem) {
  struct Case {
    const char* name;
    std::optional<nanoseconds> remaining;
    bool filling;
    nanoseconds prescriptions;
    nanoseconds catalogue;
  };
  const Case cases[] = {
      {"100 s with filling", 100s, true, 30s, 40s},
      {"40 s with filling", 40s, true, 15s, 20s},
      {"200 s with filling", 200s, true, 130s, 140s},
      {"exactly 70 s", 70s, true, 15s, 35s},
      {"nothing left", 0s, true, 15s, 1ns},
      {"past the deadline", -3s, true, 15s, 1ns},
      {"100 s without filling", 100s, false, 90s, 0s},
      {"no deadline", std::nullopt, true, 15s, 0s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PrescriptionShare(c.remaining, 0s, c.filling), c.prescriptions);
    EXPECT_EQ(CatalogueShare(c.remaining, c.filling), c.catalogue);
  }
  EXPECT_EQ(PrescriptionShare(std::nullopt, 25s, true), 25s);
  EXPECT_EQ(PrescriptionShare(80s, 25s, true), 25s);
}

TEST(UpstreamFailureTest, MapsPartnerFaultsThroughWrappingAndJoins) {
  struct Case {
    const char* name;
    errs::Error err;
    std::optional<FailureCode> want;
  };
  const errs::Error local = errs::New("store: broken");
  const Case cases[] = {
      {"forbidden", apperr::New("partner.forbidden"), FailureCode::kBadCredentials},
      {"key rejected", apperr::New("partner.key_rejected"), FailureCode::kBadCredentials},
      {"locked out", apperr::New("partner.locked_out"), FailureCode::kLockedOut},
      {"upstream", apperr::New("partner.upstream"), FailureCode::kOther},
      {"unreachable", apperr::New("partner.unreachable"), FailureCode::kOther},
      {"rate limited", apperr::New("partner.rate_limited"), FailureCode::kOther},
      {"unexpected", apperr::New("partner.unexpected_response"), FailureCode::kOther},
      {"wrapped", errs::Errorf("shop: %w", apperr::New("partner.locked_out")),
       FailureCode::kLockedOut},
      {"inside another fault",
       apperr::New("data.refresh_incomplete").Wrap(apperr::New("partner.upstream")),
       FailureCode::kOther},
      {"joined, first mapped member wins",
       errs::Join({local, apperr::New("partner.upstream"), apperr::New("partner.forbidden")}),
       FailureCode::kOther},
      {"not configured", apperr::New("partner.not_configured"), std::nullopt},
      {"local", local, std::nullopt},
      {"none", errs::Error(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UpstreamFailureOf(c.err), c.want);
  }
}

TEST_F(RefreshPassTest, RunsEveryStageInOrderAndRecordsSuccessOnThePassClock) {
  FreshnessRefreshOptions options = AllStages();
  options.coverage = [](const tenant::ID&) {
    return ShopRefreshFacts{.replaced = true, .salvaged = false, .reuse_unproven = true};
  };
  FreshnessRefresh pass(std::move(options));
  ASSERT_TRUE(pass.Refresh(ctx::Background(), kNord));
  EXPECT_EQ(ran_,
            (std::vector<std::string>{"mail-templates", "pharmacy", "office", "shop",
                                      "prescriptions", "telemedicine-catalogue", "filling-lots"}));
  auto health = health_->Snapshot(kNord);
  ASSERT_TRUE(health);
  EXPECT_EQ(health->state, ConnectionState::kOK);
  EXPECT_EQ(health->last_ok_at, clock_.Now());
  const std::vector<std::string> lines = capture_->Lines();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0],
            "level=INFO msg=\"freshness stage\" stage=mail-templates tenant=nord "
            "duration=1s ok=true");
  EXPECT_EQ(lines[3],
            "level=INFO msg=\"freshness stage\" stage=shop tenant=nord duration=1s "
            "replaced=true salvaged=false reuseUnproven=true ok=true");
}

TEST_F(RefreshPassTest, AbsentStagesAreSkippedAndASourceWithoutRefreshesDoesNothing) {
  auto plain = std::make_shared<domain::prescriptions::fixtures::ScriptedSource>();
  FreshnessRefresh pass({.shop = Noting("shop"), .rx_source = plain, .now = clock_.Func()});
  ASSERT_TRUE(pass.Refresh(ctx::Background(), kNord));
  EXPECT_EQ(ran_, std::vector<std::string>{"shop"});

  // The re-reads are the ones named beside the source, not whatever else
  // the source's object happens to offer.
  ran_.clear();
  auto able = std::make_shared<RefreshScripted>();
  able->prescriptions = Noting("prescriptions");
  able->catalogue = Noting("telemedicine-catalogue");
  FreshnessRefresh unnamed({.rx_source = able, .now = clock_.Func()});
  ASSERT_TRUE(unnamed.Refresh(ctx::Background(), kNord));
  EXPECT_TRUE(ran_.empty());
}

TEST_F(RefreshPassTest, FailuresAreJoinedInStageOrderAndTheFirstUpstreamOneDecidesHealth) {
  FreshnessRefreshOptions options = AllStages();
  options.office = Noting("office", errs::New("store: the office could not be written"));
  options.shop = Noting("shop", apperr::New("partner.key_rejected"));
  rx_->prescriptions = Noting("prescriptions", apperr::New("partner.upstream"));
  FreshnessRefresh pass(std::move(options));

  auto done = pass.Refresh(ctx::Background(), kNord);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().Message(),
            "store: the office could not be written\napperr: partner.key_rejected\n"
            "apperr: partner.upstream");
  EXPECT_EQ(ran_.size(), 7u) << "a failing stage never stops the pass";
  auto health = health_->Snapshot(kNord);
  ASSERT_TRUE(health);
  EXPECT_EQ(health->state, ConnectionState::kFailing);
  EXPECT_EQ(health->code, "partner.key_rejected");
  const std::vector<std::string> lines = capture_->Lines();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[2],
            "level=WARN msg=\"freshness stage\" stage=office tenant=nord duration=1s "
            "ok=false code=unnamed");
  EXPECT_EQ(lines[3],
            "level=WARN msg=\"freshness stage\" stage=shop tenant=nord duration=1s "
            "ok=false code=partner.key_rejected");
}

// A shop stage still reading the reservation set is logged as progress;
// the same code beside another failure is not.
TEST_F(RefreshPassTest, AShopStillReadingItsReservationsIsNoWarning) {
  const errs::Error filling =
      apperr::New("data.reservations_incomplete")
          .WithParams(apperr::MustParams({{"reservationsHeld", 80}, {"reservationsTotal", 84}}));
  FreshnessRefreshOptions options = AllStages();
  options.shop = Noting("shop", errs::Join({filling, apperr::New("data.reservations_incomplete")}));
  options.office = Noting("office", errs::Join({filling, apperr::New("partner.upstream")}));
  FreshnessRefresh pass(std::move(options));
  ASSERT_FALSE(pass.Refresh(ctx::Background(), kNord));
  const std::vector<std::string> lines = capture_->Lines();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[2],
            "level=WARN msg=\"freshness stage\" stage=office tenant=nord duration=1s "
            "ok=false code=data.reservations_incomplete");
  EXPECT_EQ(lines[3],
            "level=INFO msg=\"freshness stage\" stage=shop tenant=nord duration=1s "
            "ok=false code=data.reservations_incomplete");
}

TEST(StillFillingTest, OnlyReservationsStillBeingReadAreProgress) {
  const errs::Error counted =
      apperr::New("data.reservations_incomplete")
          .WithParams(apperr::MustParams({{"reservationsHeld", 3}, {"reservationsTotal", 10}}));
  const errs::Error bare = apperr::New("data.reservations_incomplete");
  struct Case {
    std::string name;
    errs::Error err;
    std::optional<std::pair<std::int64_t, std::int64_t>> want;
  };
  const std::vector<Case> cases = {
      {"no failure", errs::Error(), std::nullopt},
      {"one, counted", counted, std::pair<std::int64_t, std::int64_t>{3, 10}},
      {"one, uncounted", bare, std::pair<std::int64_t, std::int64_t>{0, 0}},
      {"joined with itself", errs::Join({bare, counted}),
       std::pair<std::int64_t, std::int64_t>{3, 10}},
      {"wrapped", errs::Errorf("shop: %w", counted), std::pair<std::int64_t, std::int64_t>{3, 10}},
      {"beside an upstream fault", errs::Join({counted, apperr::New("partner.upstream")}),
       std::nullopt},
      {"another fault", apperr::New("data.refresh_incomplete"), std::nullopt},
      {"a plain error", errs::New("store: broken"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<FillingProgress> got = StillFilling(c.err);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->held, c.want->first);
      EXPECT_EQ(got->total, c.want->second);
    }
  }
}

TEST_F(RefreshPassTest, ALocalFailureLeavesTheHealthAsItWas) {
  ASSERT_TRUE(health_->RecordSuccess(kNord, kStart - 1h));
  FreshnessRefresh pass({.office = Noting("office", apperr::Internal(errs::New("store: broken"))),
                         .health = health_,
                         .now = clock_.Func()});
  EXPECT_EQ(CodeOf(pass.Refresh(ctx::Background(), kNord)), "internal.error");
  auto health = health_->Snapshot(kNord);
  ASSERT_TRUE(health);
  EXPECT_EQ(health->state, ConnectionState::kOK);
  EXPECT_EQ(health->last_ok_at, kStart - 1h);
}

TEST_F(RefreshPassTest, AStageOutOfTimeIsIncompleteAndTheStagesAfterItStillRun) {
  FreshnessRefreshOptions options = AllStages();
  // The office stage runs into its budget; the shop reports a bare context
  // error; a fault that wraps one stays what it is.
  options.stages.office = 1ms;
  options.office = [this](const ctx::Context& c, const tenant::ID&) -> errs::Result<void> {
    ran_.push_back("office");
    c.Wait();
    return errs::Fail(c.Err());
  };
  options.shop = Noting("shop", ctx::kCanceled);
  rx_->prescriptions =
      Noting("prescriptions", apperr::New("partner.unreachable").Wrap(ctx::kDeadlineExceeded));
  FreshnessRefresh pass(std::move(options));

  auto done = pass.Refresh(ctx::Background(), kNord);
  ASSERT_FALSE(done);
  EXPECT_EQ(ran_.size(), 7u);
  EXPECT_EQ(done.error().Message(),
            "apperr: data.refresh_incomplete: context deadline exceeded\n"
            "apperr: data.refresh_incomplete: context canceled\n"
            "apperr: partner.unreachable: context deadline exceeded");
  const std::vector<std::string> lines = capture_->Lines();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_NE(lines[2].find("code=data.refresh_incomplete"), std::string::npos) << lines[2];
}

TEST_F(RefreshPassTest, TelemedicineSharesReadThePassDeadlineOnThePassClock) {
  struct Case {
    const char* name;
    bool filling;
    nanoseconds before;  // pass clock spent by the stages before
    nanoseconds prescriptions;
    std::optional<nanoseconds> catalogue;  // none: the pass's own deadline
  };
  // The prescription stage spends 20 s of the pass clock.
  const Case cases[] = {
      {"with filling", true, 425s, 30s, 20s},
      {"without filling", false, 425s, 90s, std::nullopt},
      {"little left", true, 500s, 15s, 2500ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PassClock pass_clock;
    std::optional<nanoseconds> prescriptions, catalogue;
    auto rx = std::make_shared<RefreshScripted>();
    rx->prescriptions = [&](const ctx::Context& sc, const tenant::ID&) -> errs::Result<void> {
      prescriptions = BudgetOf(sc);
      pass_clock.Advance(20s);
      return {};
    };
    rx->catalogue = [&](const ctx::Context& sc, const tenant::ID&) -> errs::Result<void> {
      catalogue = BudgetOf(sc);
      return {};
    };
    FreshnessRefreshOptions options{
        .shop = [&](const ctx::Context&, const tenant::ID&) -> errs::Result<void> {
          pass_clock.Advance(c.before);
          return {};
        },
        .rx_source = rx,
        .rx_refresher = rx.get(),
        .now = pass_clock.Func()};
    if (c.filling) {
      options.filling = [](const ctx::Context&, const tenant::ID&) -> errs::Result<void> {
        return {};
      };
    }
    FreshnessRefresh pass(std::move(options));
    auto [pass_ctx, cancel] = ctx::WithTimeout(ctx::Background(), 525s);
    ASSERT_TRUE(pass.Refresh(pass_ctx, kNord));
    cancel();
    // The stage contexts end on the real deadline timer: allow for the real
    // time the test itself took.
    ASSERT_TRUE(prescriptions && catalogue);
    const auto seconds = [](nanoseconds d) { return std::chrono::duration<double>(d).count(); };
    EXPECT_NEAR(seconds(*prescriptions), seconds(c.prescriptions), 5);
    // Without a budget of its own the catalogue runs to the pass's deadline.
    EXPECT_NEAR(seconds(*catalogue), seconds(c.catalogue.value_or(525s)), 1);
  }
}

TEST_F(RefreshPassTest, CallersOfOnePharmacyShareOnePass) {
  std::latch inside(1), release(1);
  std::atomic<int> passes{0};
  FreshnessRefresh pass({.shop = [&](const ctx::Context&, const tenant::ID&) -> errs::Result<void> {
                           ++passes;
                           inside.count_down();
                           release.wait();
                           return errs::Fail(apperr::New("partner.upstream"));
                         },
                         .now = clock_.Func()});
  std::string first, second;
  std::jthread starter([&] { first = CodeOf(pass.Refresh(ctx::Background(), kNord)); });
  inside.wait();
  EXPECT_TRUE(pass.RefreshRunning(kNord));
  EXPECT_FALSE(pass.RefreshRunning(tenant::MustParse("sued")));

  // A joiner whose own context ends gets its context's error; the pass
  // goes on.
  auto [short_ctx, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  EXPECT_TRUE(errs::Is(pass.Refresh(short_ctx, kNord).error(), ctx::kCanceled));
  EXPECT_TRUE(pass.RefreshRunning(kNord));

  std::jthread joiner([&] { second = CodeOf(pass.Refresh(ctx::Background(), kNord)); });
  while (RefreshPassProbe::Holders(pass, kNord) < 2) std::this_thread::yield();
  release.count_down();
  starter.join();
  joiner.join();
  EXPECT_EQ(first, "partner.upstream");
  EXPECT_EQ(second, "partner.upstream");
  EXPECT_EQ(passes.load(), 1);
  EXPECT_FALSE(pass.RefreshRunning(kNord));
}

TEST_F(RefreshPassTest, ManualOfficeRefreshRunsTheOfficeAloneAndTheCycleTheFullPass) {
  FreshnessRefreshOptions full = AllStages();
  auto office = std::make_unique<FreshnessRefresh>(
      FreshnessRefreshOptions{.office = Noting("office", apperr::New("partner.locked_out")),
                              .health = health_,
                              .now = clock_.Func()});
  auto service = std::make_shared<ManualOfficeRefresh>(std::move(office),
                                                       std::make_unique<FreshnessRefresh>(full));

  EXPECT_EQ(CodeOf(service->Refresh(ctx::Background(), kNord)), "partner.locked_out");
  EXPECT_EQ(ran_, std::vector<std::string>{"office"});
  auto health = health_->Snapshot(kNord);
  ASSERT_TRUE(health);
  EXPECT_EQ(health->code, "partner.locked_out");

  ran_.clear();
  ASSERT_TRUE(RunScheduled(*service, service.get(), ctx::Background(), kNord));
  EXPECT_EQ(ran_.size(), 7u);
  EXPECT_EQ(health_->Snapshot(kNord)->state, ConnectionState::kOK);

  // A service without the distinction runs its one pass for the cycle.
  ran_.clear();
  FreshnessRefresh plain(AllStages());
  ASSERT_TRUE(RunScheduled(plain, nullptr, ctx::Background(), kNord));
  EXPECT_EQ(ran_.size(), 7u);
}

TEST_F(RefreshPassTest, ManualOfficeRefreshIsRunningWhileEitherRuns) {
  std::latch inside(1), release(1);
  const StageFunc blocking = [&](const ctx::Context&, const tenant::ID&) -> errs::Result<void> {
    inside.count_down();
    release.wait();
    return {};
  };
  auto office = std::make_unique<FreshnessRefresh>(FreshnessRefreshOptions{.office = blocking});
  auto owned_scheduled = std::make_unique<FreshnessRefresh>(FreshnessRefreshOptions{});
  FreshnessRefresh* scheduled = owned_scheduled.get();
  ManualOfficeRefresh service(std::move(office), std::move(owned_scheduled));
  std::jthread button([&] { ASSERT_TRUE(service.Refresh(ctx::Background(), kNord)); });
  inside.wait();
  EXPECT_TRUE(service.RefreshRunning(kNord));
  EXPECT_FALSE(scheduled->RefreshRunning(kNord));
  release.count_down();
  button.join();
  EXPECT_FALSE(service.RefreshRunning(kNord));
}

}  // namespace refresh_pass_test
}  // namespace kalvento::domain::refresh
