/*
 * Tests the refresh wiring from the freshness parts up to a whole cycle. The first groups feed
 * scripted master data and telemedicine sources into the freshness answer and compare names, fetch
 * times and cache windows. The next builds the manual refresh from a simulated shop's record and
 * notes which stages ran. The last drives DataPharmacies and RetrieveData through a scripted
 * binding and gate, where changing the binding between two runs plays the part of a pharmacy being
 * bound mid-refresh.
 */
#include "app/connections/refresh_wiring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/connections/open_shop.h"
#include "internal/domain/prescriptions/prescriptions_test_support.h"
#include "internal/integrations/telemedicine/errors.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/services/cycles/freshness_cycle.h"
#include "internal/services/partnerconnections/setup_connection_test_support.h"
#include "internal/services/server/servermanagement/state.h"

namespace kalvento::app::connections {

namespace partnerconnections = services::partnerconnections;
namespace partnerfreshness = services::partnerfreshness;
namespace refresh = domain::refresh;
namespace shop = integrations::shop;
namespace telemedicine = integrations::telemedicine;

namespace refresh_wiring_test {

using namespace std::chrono_literals;
using domain::analytics::FreshnessInput;
using partnerconnections::testing::CodeOf;

const tenant::ID kNord = tenant::MustParse("nord");
const tenant::ID kStaging = *tenant::ParseScope(servermanagement::kStagingScope);
// A fixed instant, so fetch times can be compared exactly.
constexpr clock::Instant kNow{std::chrono::seconds{1786784400}};

std::vector<std::string> NamesOf(const partnerfreshness::NamedInputs& parts) {
  std::vector<std::string> names;
  for (const auto& part : parts) names.push_back(part.name);
  return names;
}

// The record of an installation on the simulated shop.
Integrations SimulatedRecord() {
  Integrations record;
  // Opening fills the record it is given; the tests then take shop_pool and shop_mode from it.
  auto opened = OpenShop(
      record, {.now = [] { return kNow; },
               .zone = clock::UTC(),
               .scope = *sourceid::Scope::FromKey(std::string(sourceid::kScopeKeySize, 's'))});
  // Not fatal, because gtest's ASSERT macros cannot be used in a function that returns a value.
  EXPECT_TRUE(opened) << opened.error().Message();
  return record;
}

// Master data that answers whatever status a test sets and keeps the tenants it was asked to
// refresh, in call order.
class ScriptedMasterData final : public partnerfreshness::PharmacyMasterData {
 public:
  errs::Result<void> RefreshHeld(const ctx::Context&, const tenant::ID& tenant) override {
    refreshed.push_back(tenant);
    return {};
  }
  errs::Result<servermanagement::PharmacySourceStatus> SourceStatus(const ctx::Context&,
                                                                    const tenant::ID&) override {
    return status;
  }
  // Holds a Result, so a test can script a failure as well as a status.
  errs::Result<servermanagement::PharmacySourceStatus> status =
      servermanagement::PharmacySourceStatus{};
  std::vector<tenant::ID> refreshed;
};

// Telemedicine freshness with scripted fetch times. The two windows differ, 120 and 300 seconds,
// so an answer shows which list it was built from.
class ScriptedTelemedicine final : public partnerfreshness::TelemedicineFreshness {
 public:
  errs::Result<std::vector<clock::Instant>> PrescriptionFetchTimes(const ctx::Context&,
                                                                   const tenant::ID&) override {
    return prescriptions;
  }
  std::chrono::nanoseconds CacheWindow() const override { return 120s; }
  errs::Result<std::vector<clock::Instant>> CatalogueFetchTimes(const ctx::Context&,
                                                                const tenant::ID&) override {
    return catalogue;
  }
  std::chrono::nanoseconds CatalogueCacheWindow() const override { return 300s; }
  errs::Result<std::vector<clock::Instant>> prescriptions = std::vector<clock::Instant>{kNow};
  // Succeeds with no fetch times by default, which is different from a failure; tests put an error
  // here to make the catalogue read fail.
  errs::Result<std::vector<clock::Instant>> catalogue = std::vector<clock::Instant>{};
};

// With the shop off, neither the prescription source nor the interface parts add anything, though
// both are given.
TEST(FreshnessPartsTest, ShopSwitchedOffAnswersTheOrdersPartAlone) {
  partnerfreshness::FreshnessParts parts(
      {.ui_parts = [](const ctx::Context&,
                      const tenant::ID&) -> errs::Result<partnerfreshness::NamedInputs> {
         // Records a failure without stopping, so a mere call of ui_parts fails the test even
         // though it returns an empty, valid list.
         ADD_FAILURE() << "asked";
         return {};
       },
       .mode = shop::Mode::kOff,
       .rx_source = std::make_shared<domain::prescriptions::fixtures::ScriptedSource>()});
  auto answer = parts.Parts(ctx::Background(), kNord);
  ASSERT_TRUE(answer) << answer.error().Message();
  // Fatal, because the checks after it index the first part.
  ASSERT_EQ(answer->size(), 1u);
  EXPECT_EQ((*answer)[0].name, "orders");
  EXPECT_TRUE((*answer)[0].input.sync_switched_off);
}

TEST(FreshnessPartsTest, ReportsEveryPresentSourceInOrder) {
  Integrations record = SimulatedRecord();
  auto master = std::make_shared<ScriptedMasterData>();
  // A demonstration status with no sync time, which leads to the zero instant and the switched-off
  // flag checked at the end.
  master->status = servermanagement::PharmacySourceStatus{.demo = true};
  auto telemedicine = std::make_shared<ScriptedTelemedicine>();
  partnerfreshness::FreshnessParts parts(
      {.ui_parts = [](const ctx::Context&,
                      const tenant::ID&) -> errs::Result<partnerfreshness::NamedInputs> {
         // Only a name is given; it must come out last, after the parts built from the other
         // sources.
         return partnerfreshness::NamedInputs{{.name = "mail-templates"}};
       },
       .pharmacy = master,
       .office = [](const ctx::Context&,
                    const tenant::ID&) -> errs::Result<std::vector<clock::Instant>> {
         return std::vector<clock::Instant>{kNow - 1min};
       },
       .pool = record.shop_pool,
       .mode = record.shop_mode,
       .rx_source = std::make_shared<domain::prescriptions::fixtures::ScriptedSource>(),
       .rx_freshness = telemedicine});
  auto answer = parts.Parts(ctx::Background(), tenant::Demo());
  ASSERT_TRUE(answer) << answer.error().Message();
  // The indices below follow this list: 2 is the order inbox, 3 the prescriptions, 4 the catalogue
  // and 5 the pharmacy.
  EXPECT_EQ(NamesOf(*answer),
            (std::vector<std::string>{"orders", "inventory", "order-inbox", "prescriptions",
                                      "telemedicine-catalogue", "pharmacy", "mail-templates"}));
  const FreshnessInput& inbox = (*answer)[2].input;
  // The office source tells fetch times but no window, so the part falls back to the default one.
  EXPECT_EQ(inbox.cache_window, domain::analytics::kDefaultStaleWarningWindow);
  EXPECT_EQ(inbox.fetched_at, std::vector<clock::Instant>{kNow - 1min});
  EXPECT_EQ((*answer)[3].input.cache_window, 120s);
  EXPECT_EQ((*answer)[3].input.fetched_at, std::vector<clock::Instant>{kNow});
  EXPECT_EQ((*answer)[4].input.cache_window, 300s);
  // Master data never synced: one zero time, switched off in a demonstration.
  const FreshnessInput& pharmacy = (*answer)[5].input;
  EXPECT_TRUE(pharmacy.sync_switched_off);
  EXPECT_EQ(pharmacy.fetched_at, std::vector<clock::Instant>{clock::kZeroInstant});
  EXPECT_EQ(pharmacy.cache_window, domain::analytics::kDefaultStaleWarningWindow);
}

// Neither pool nor mode is set here, so the answer can hold nothing but the two telemedicine
// parts.
TEST(FreshnessPartsTest, AnUnconfiguredDashboardLeavesItsPartsOutAndOtherFailuresAreReturned) {
  auto telemedicine = std::make_shared<ScriptedTelemedicine>();
  const auto parts_with = [&](std::shared_ptr<partnerfreshness::TelemedicineFreshness> freshness) {
    return partnerfreshness::FreshnessParts(
        {.rx_source = std::make_shared<domain::prescriptions::fixtures::ScriptedSource>(),
         .rx_freshness = std::move(freshness)});
  };

  // The sentinel is wrapped in a longer message, so it has to be recognised through the wrap and
  // not by comparing whole errors.
  telemedicine->catalogue = errs::Fail(errs::Errorf("%w: nord", telemedicine::kErrNotConfigured));
  auto dropped = parts_with(telemedicine).Parts(ctx::Background(), kNord);
  ASSERT_TRUE(dropped) << dropped.error().Message();
  // The prescription times were still readable, yet both parts are gone: one unconfigured list
  // drops the pair.
  EXPECT_TRUE(dropped->empty());

  // A failure of another kind must not be mistaken for a missing configuration; its own code
  // reaches the caller.
  telemedicine->catalogue = errs::Fail(apperr::New("partner.unreachable"));
  EXPECT_EQ(CodeOf(parts_with(telemedicine).Parts(ctx::Background(), kNord)),
            "partner.unreachable");

  // A source that tells nothing of its freshness: two empty parts.
  auto silent = parts_with(nullptr).Parts(ctx::Background(), kNord);
  ASSERT_TRUE(silent);
  EXPECT_EQ(NamesOf(*silent),
            (std::vector<std::string>{"prescriptions", "telemedicine-catalogue"}));
  EXPECT_TRUE((*silent)[0].input.fetched_at.empty());
}

// A prescription source that could also tell its lists' freshness.
class TellingSource final : public domain::prescriptions::fixtures::ScriptedSource,
                            public partnerfreshness::TelemedicineFreshness {
 public:
  errs::Result<std::vector<clock::Instant>> PrescriptionFetchTimes(const ctx::Context&,
                                                                   const tenant::ID&) override {
    return std::vector<clock::Instant>{kNow};
  }
  std::chrono::nanoseconds CacheWindow() const override { return 120s; }
  errs::Result<std::vector<clock::Instant>> CatalogueFetchTimes(const ctx::Context&,
                                                                const tenant::ID&) override {
    return std::vector<clock::Instant>{kNow};
  }
  std::chrono::nanoseconds CatalogueCacheWindow() const override { return 300s; }
};

// The same object serves as source before and after; only rx_freshness changes between the two
// answers, so the wiring cannot be finding the interface by a cast.
TEST(NewFreshnessPartsTest, OnlyTheFreshnessNamedBesideTheSourceIsTold) {
  auto source = std::make_shared<TellingSource>();
  Integrations record;
  // Converts to the plain source pointer, which hides that the object can also tell its freshness.
  record.rx_source = source;
  // The source could tell, but nobody named it: two empty parts.
  auto silent = NewFreshnessParts(record, {})->Parts(ctx::Background(), kNord);
  ASSERT_TRUE(silent) << silent.error().Message();
  ASSERT_EQ(NamesOf(*silent),
            (std::vector<std::string>{"prescriptions", "telemedicine-catalogue"}));
  EXPECT_TRUE((*silent)[0].input.fetched_at.empty());
  EXPECT_TRUE((*silent)[1].input.fetched_at.empty());

  record.rx_freshness = source;
  auto told = NewFreshnessParts(record, {})->Parts(ctx::Background(), kNord);
  ASSERT_TRUE(told) << told.error().Message();
  // Fatal, as both parts are indexed below.
  ASSERT_EQ(told->size(), 2u);
  EXPECT_EQ((*told)[0].input.cache_window, 120s);
  EXPECT_EQ((*told)[0].input.fetched_at, std::vector<clock::Instant>{kNow});
  EXPECT_EQ((*told)[1].input.cache_window, 300s);
  EXPECT_EQ((*told)[1].input.fetched_at, std::vector<clock::Instant>{kNow});
}

// The simulated shop keeps no archive, so a full refresh is refused as an invalid parameter, and
// the fault's params must name which one.
TEST(ArchiveFullRefreshTest, AShopWithoutArchiveNamesTheWindow) {
  Integrations record = SimulatedRecord();
  partnerfreshness::ArchiveFullRefresh full(record.shop_pool);
  auto refused = full.RefreshFull(ctx::Background(), tenant::Demo());
  ASSERT_FALSE(refused);
  auto fault = apperr::From(refused.error());
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->code().String(), "request.invalid_parameter");
  EXPECT_EQ(fault->params(), apperr::ParameterParam("window"));
}

TEST(ManualRefreshTest, BuildsThePassFromTheRecord) {
  EXPECT_EQ(ManualRefresh(Integrations{}, {}).service, nullptr)
      << "no shop mode, no refresh service";

  Integrations record = SimulatedRecord();
  std::vector<std::string> ran;
  // Makes a stage that appends its name to ran. The name is copied into the stage, which outlives
  // this call, while ran is shared by reference so that all stages write to one list.
  const auto noting = [&ran](std::string name) {
    return [&ran, name](const ctx::Context&, const tenant::ID&) -> errs::Result<void> {
      ran.push_back(name);
      return {};
    };
  };
  record.mail_template_refresh = noting("mail-templates");
  record.filling_refresh = noting("filling-lots");
  auto master = std::make_shared<ScriptedMasterData>();
  auto capture = std::make_shared<logx::CaptureHandler>();
  RefreshService built = ManualRefresh(record, {.log = logx::Logger(capture), .pharmacy = master});
  auto service = built.service;
  ASSERT_NE(service, nullptr);
  // Null because no office stage was wired: the button and the cycle then share one full pass.
  EXPECT_EQ(built.scheduled, nullptr);
  auto done = service->Refresh(ctx::Background(), tenant::Demo());
  ASSERT_TRUE(done) << done.error().Message();
  // Only the noting stages show here; the pharmacy stage is seen through master and the shop stage
  // through the log below.
  EXPECT_EQ(ran, (std::vector<std::string>{"mail-templates", "filling-lots"}));
  EXPECT_EQ(master->refreshed, std::vector<tenant::ID>{tenant::Demo()});
  // Collects the stage names from the log records, which gives the order of all four stages,
  // including those that write nothing to ran.
  std::vector<std::string> stages;
  for (const logx::Record& r : capture->Records()) {
    for (const logx::Attr& a : r.attrs) {
      if (a.key == "stage") stages.push_back(a.value.String());
    }
  }
  EXPECT_EQ(stages,
            (std::vector<std::string>{"mail-templates", "pharmacy", "shop", "filling-lots"}));

  // With the persistent office cache the button refreshes the office alone.
  ran.clear();
  // No pharmacy is wired this time, and the shop stage does not write to ran, so only three names
  // can appear in the full pass.
  RefreshService split = ManualRefresh(record, {.office = noting("office")});
  auto office = split.service;
  ASSERT_NE(split.scheduled, nullptr);
  ASSERT_TRUE(office->Refresh(ctx::Background(), tenant::Demo()));
  EXPECT_EQ(ran, std::vector<std::string>{"office"});
  ran.clear();
  // The scheduled pointer leads to the full pass inside the same object whose plain Refresh ran
  // the office alone.
  ASSERT_TRUE(refresh::RunScheduled(*office, split.scheduled, ctx::Background(), tenant::Demo()));
  EXPECT_EQ(ran, (std::vector<std::string>{"mail-templates", "office", "filling-lots"}));
}

// A gate that runs the retrieval, and runs it again after the test's
// binding step when one is set.
class ScriptedGate final : public RefreshGate {
 public:
  errs::Result<void> Retrieve(const ctx::Context& c, const Retrieval& retrieval) override {
    auto first = retrieval(c);
    // Without a binding step the retrieval runs once. With one, the first result is dropped and
    // the second run's result counts.
    if (!bind_between) return first;
    bind_between();
    return retrieval(c);
  }
  std::function<void()> bind_between{};
};

class DataRetrievalTest : public ::testing::Test {
 protected:
  // Identity, binding and pharmacies all read binding_, so a test that changes binding_->next
  // changes what each of them sees, even after the DataRetrieval was built.
  DataRetrieval Native() {
    return {.identity = std::make_shared<installation::InstallationIdentitySource>(
                std::shared_ptr<installation::BoundReader>(binding_)),
            .binding = binding_,
            .gate = gate_,
            .pharmacies = installation::InstallationPharmacies(
                tenant::ID{}, true,
                [this](const ctx::Context&) -> errs::Result<std::optional<tenant::ID>> {
                  // Reads the tenant at call time and does not look at the bound flag;
                  // DataPharmacies gets here only once the record is bound.
                  return std::optional<tenant::ID>(binding_->next->tenant);
                })};
  }
  // A stage that succeeds and notes its tenant, so refreshed_ shows who was refreshed and in which
  // order.
  refresh::StageFunc Noting() {
    return [this](const ctx::Context&, const tenant::ID& t) -> errs::Result<void> {
      refreshed_.push_back(t);
      return {};
    };
  }

  std::shared_ptr<partnerconnections::testing::ScriptedBinding> binding_ =
      std::make_shared<partnerconnections::testing::ScriptedBinding>();
  std::shared_ptr<ScriptedGate> gate_ = std::make_shared<ScriptedGate>();
  std::vector<tenant::ID> refreshed_;
};

// No identity, gate or binding is set, and the refresh still runs: these are needed on a native
// installation only.
TEST_F(DataRetrievalTest, WithoutNativeIdentityTheRefreshRunsDirectly) {
  DataRetrieval in{.pharmacies = installation::InstallationPharmacies(kNord, false, nullptr)};
  auto listed = DataPharmacies(ctx::Background(), in);
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, std::vector<tenant::ID>{kNord});
  ASSERT_TRUE(RetrieveData(ctx::Background(), in, kNord, Noting()));
  EXPECT_EQ(refreshed_, std::vector<tenant::ID>{kNord});
}

TEST_F(DataRetrievalTest, UnboundServerRefreshesTheStagingScopeOnly) {
  binding_->next = partnerconnections::testing::Unbound();
  DataRetrieval in = Native();
  auto listed = DataPharmacies(ctx::Background(), in);
  ASSERT_TRUE(listed) << listed.error().Message();
  EXPECT_EQ(*listed, std::vector<tenant::ID>{kStaging});
  ASSERT_TRUE(RetrieveData(ctx::Background(), in, kStaging, Noting()));
  // Nord is a valid tenant but not the one listed, so the request is refused before the stage
  // runs; refreshed_ keeps its single staging entry.
  EXPECT_EQ(CodeOf(RetrieveData(ctx::Background(), in, kNord, Noting())), "resource.conflict");
  EXPECT_EQ(refreshed_, std::vector<tenant::ID>{kStaging});

  // A native installation without a gate must refuse rather than refresh ungated.
  in.gate = nullptr;
  EXPECT_EQ(CodeOf(RetrieveData(ctx::Background(), in, kStaging, Noting())),
            "internal.unavailable");
}

// The first run lists staging and refreshes it. The gate then binds nord and runs again: now nord
// is listed, runs is 2 and the request was for staging, so nord is refreshed in the same call.
TEST_F(DataRetrievalTest, ABindingDuringTheStagingRunRefreshesTheNewPharmacy) {
  binding_->next = partnerconnections::testing::Unbound();
  gate_->bind_between = [this] { binding_->next = partnerconnections::testing::BoundTo(kNord); };
  ASSERT_TRUE(RetrieveData(ctx::Background(), Native(), kStaging, Noting()));
  EXPECT_EQ(refreshed_, (std::vector<tenant::ID>{kStaging, kNord}));
}

TEST_F(DataRetrievalTest, AnUnboundAnswerAfterABindingIsUnavailable) {
  binding_->next = partnerconnections::testing::BoundTo(kNord);
  DataRetrieval in = Native();
  auto bound = DataPharmacies(ctx::Background(), in);
  ASSERT_TRUE(bound);
  EXPECT_EQ(*bound, std::vector<tenant::ID>{kNord});
  // Lets the identity see the binding. From then on an unbound record is no longer believed,
  // unlike in the staging test, where the server was unbound from the start.
  ASSERT_TRUE(in.identity->Load(ctx::Background()));
  binding_->next = partnerconnections::testing::Unbound();
  EXPECT_EQ(CodeOf(DataPharmacies(ctx::Background(), in)), "internal.unavailable");
}

TEST_F(DataRetrievalTest, TheCycleRunsTheScheduledPassOfEachPharmacyWithinItsTimeout) {
  std::vector<std::string> ran;
  // Set only by the stage named office, so it stays empty if that stage never ran.
  std::optional<ctx::SteadyTime> office_deadline;
  const auto noting = [&](std::string name) {
    return [&, name](const ctx::Context& c, const tenant::ID& t) -> errs::Result<void> {
      ran.push_back(name + ":" + t.String());
      if (name == "office") office_deadline = c.Deadline();
      return {};
    };
  };
  // The office's own budget lies beyond the pass's, so its deadline is the
  // pass's.
  auto service = std::make_shared<refresh::ManualOfficeRefresh>(
      std::make_unique<refresh::FreshnessRefresh>(
          refresh::FreshnessRefreshOptions{.office = noting("button")}),
      std::make_unique<refresh::FreshnessRefresh>(refresh::FreshnessRefreshOptions{
          .office = noting("office"), .shop = noting("shop"), .stages = {.office = 1000s}}));
  // The button's pass above notes the name button; it must not turn up in ran, since the cycle is
  // to take the scheduled pass.
  DataRetrieval in{.pharmacies = installation::InstallationPharmacies(kNord, false, nullptr)};
  // The base options are empty, so the timeout comes from kDataRefreshTimeout.
  auto cycle = cycles::FreshnessCycle::New(
      DataRefreshCycleOptions({.service = service, .scheduled = service.get()}, in, {}));
  ASSERT_NE(cycle, nullptr);
  // The cycle sets its deadline somewhere between this reading and the one in the last deadline
  // check. Adding 525 seconds to both gives the range the deadline must lie in, without depending
  // on how fast the test runs.
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(cycle->Once(ctx::Background()));
  EXPECT_EQ(ran, (std::vector<std::string>{"office:nord", "shop:nord"}));
  // Fatal, because the comparisons dereference it.
  ASSERT_TRUE(office_deadline);
  EXPECT_GE(*office_deadline, before + kDataRefreshTimeout);
  EXPECT_LE(*office_deadline, std::chrono::steady_clock::now() + kDataRefreshTimeout);

  // Without a service the empty base comes back unchanged, and no cycle is made from it.
  EXPECT_EQ(cycles::FreshnessCycle::New(DataRefreshCycleOptions({}, in, {})), nullptr);
}

}  // namespace refresh_wiring_test
}  // namespace kalvento::app::connections
