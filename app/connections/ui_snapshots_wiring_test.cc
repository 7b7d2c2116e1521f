/*
 * Wires integrations records built from fakes and checks both what the record then holds and what
 * the freshness parts report from it. Each test builds a record, names the live filling or the
 * switch where it needs them, calls WireUISnapshots and only then asks for the parts, because
 * these are made from the cache pointers the wiring leaves behind. Running the record's refresh
 * functions moves a part from no fetch time to the times its snapshots were stored. Store, clock
 * and credentials are shared with the fixture, so a test can change them after the wiring.
 */
#include "app/connections/ui_snapshots_wiring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/domain/prescriptions/prescriptions_test_support.h"
#include "internal/integrations/filling/filling_test_support.h"
#include "internal/integrations/filling/lots_cache.h"
#include "internal/integrations/telemedicine/errors.h"
#include "internal/integrations/telemedicine/provider.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/apperr/apperr_test_support.h"
#include "internal/services/mailtemplates/templates.h"
#include "internal/services/partnerfreshness/ui_snapshots_test_support.h"

namespace kalvento::app::connections {

namespace filling = integrations::filling;
namespace partnerfreshness = services::partnerfreshness;
namespace shop = integrations::shop;
namespace telemedicine = integrations::telemedicine;

namespace {

using namespace std::chrono_literals;
namespace inventory = domain::inventory;
using apperr::testing::CodeOf;
using partnerfreshness::PartsFunc;
using partnerfreshness::testing::kNord;
using partnerfreshness::testing::Scope;
using partnerfreshness::testing::StubFilling;
using partnerfreshness::testing::UISnapshotStoreTest;

// A prescription source that also offers mail templates.
class TemplateSource final : public domain::prescriptions::fixtures::ScriptedSource,
                             public telemedicine::MailTemplateSource {
 public:
  errs::Result<std::vector<domain::customermail::Template>> MailTemplates(
      const ctx::Context&, const tenant::ID&, std::string_view kind) override {
    // Other kinds answer with an empty list and not an error, so asking for a kind without
    // templates is still a successful read.
    if (kind == "reservation")
      return std::vector<domain::customermail::Template>{{.id = "r1", .name = "Abholung"}};
    return std::vector<domain::customermail::Template>{};
  }
};

class UISnapshotWiringTest : public UISnapshotStoreTest,
                             protected filling::filling_testing::FillingFakes {
 protected:
  void SetUp() override {
    UISnapshotStoreTest::SetUp();
    // A skip or a fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here before the fakes are filled.
    if (IsSkipped() || HasFatalFailure()) return;
    // Two products with one lot each: a full lot refresh makes two reads and leaves two fetch
    // times, the numbers the tests below count on.
    list_.Set({filling::filling_testing::DashboardRow("p1", "flower"),
               filling::filling_testing::DashboardRow("p2", "extract")});
    lots_->Set("p1", {filling::filling_testing::LotOf("C-1", 5000)});
    lots_->Set("p2", {filling::filling_testing::LotOf("C-2", 3000)});
  }
  // Leaves filling_live, filling_setup and filling_changes unset; a test that needs them sets them
  // before the wiring.
  Integrations Record(std::string_view provider,
                      std::shared_ptr<inventory::FillingSource> filling) {
    Integrations record;
    record.provider = std::string(provider);
    auto source = std::make_shared<TemplateSource>();
    record.rx_source = source;
    // The opening names the source's templates beside it.
    record.mail_templates = source;
    record.rx_credentials = creds_;
    record.filling = std::move(filling);
    return record;
  }
  // Reads the record's pointers at the moment of the call, so it must be called after
  // WireUISnapshots to see the caches. It hands over the fixture's store whatever store the wiring
  // was given.
  PartsFunc Parts(const Integrations& record) {
    return partnerfreshness::UISnapshotParts(record.filling, record.filling_setup,
                                             record.filling_cache, record.mail_template_cache,
                                             {.credentials = record.rx_credentials,
                                              .snapshots = store_,
                                              .now = clock_.Func(),
                                              .scope = Scope()});
  }
};

TEST_F(UISnapshotWiringTest, OnlyTheDashboardProviderWithAStoreGetsTheCaches) {
  struct Case {
    const char* name;
    std::string_view provider;
    bool store;
  };
  // The first two rows have a store but another provider, the third has the right provider but no
  // store, so each condition is shown to be enough on its own to keep the caches out.
  const Case without[] = {
      {"simulator", telemedicine::kProviderSimulator, true},
      {"off", telemedicine::kProviderOff, true},
      {"no store", telemedicine::kProviderVododediInterim, false},
  };
  for (const Case& c : without) {
    SCOPED_TRACE(c.name);
    auto live = Live();
    Integrations record = Record(c.provider, live);
    // Kept from before the call, so the check below compares with the source the record started
    // with.
    const std::shared_ptr<telemedicine::MailTemplateSource> named = record.mail_templates;
    WireUISnapshots(record, c.store ? store_ : nullptr, clock_.Func(), Scope());
    EXPECT_EQ(record.mail_templates, named);
    EXPECT_EQ(record.filling, live);
    EXPECT_FALSE(record.mail_template_refresh);
    EXPECT_FALSE(record.filling_refresh);
    // In the "no store" row too the parts are asked with a store; they stay empty because the
    // record names no cache.
    auto parts = Parts(record)(ctx_, kNord);
    ASSERT_TRUE(parts) << parts.error().Message();
    EXPECT_TRUE(parts->empty());
  }
}

TEST_F(UISnapshotWiringTest, TheCachesReportTheirFetchTimesOnceTheStagesStoredThem) {
  auto live = Live();
  Integrations record = Record(telemedicine::kProviderVododediInterim, live);
  // Set only so that the wiring has something to clear.
  record.filling_changes = live.get();
  record.filling_live = live.get();
  WireUISnapshots(record, store_, clock_.Func(), Scope());
  // The cache took the live source's place, whose change reports go with it.
  EXPECT_EQ(record.filling_changes, nullptr);
  ASSERT_NE(record.mail_template_cache, nullptr);
  // The raw pointer must name the very object in the slot; a second cache would be refreshed by
  // nobody and report nothing.
  EXPECT_EQ(record.mail_template_cache, dynamic_cast<services::mailtemplates::CachedMailTemplates*>(
                                            record.mail_templates.get()));
  ASSERT_NE(record.filling_cache, nullptr);
  EXPECT_EQ(record.filling_cache,
            std::dynamic_pointer_cast<filling::CachedFilling>(record.filling).get());
  ASSERT_TRUE(record.mail_template_refresh && record.filling_refresh);

  // Before a refresh both parts are already listed, with no fetch times. The lots come first and
  // the templates second, and the index checks rely on that order.
  auto cold = Parts(record)(ctx_, kNord);
  ASSERT_TRUE(cold) << cold.error().Message();
  ASSERT_EQ(cold->size(), 2u);
  EXPECT_EQ((*cold)[0].name, "filling-lots");
  EXPECT_TRUE((*cold)[0].input.fetched_at.empty());
  EXPECT_EQ((*cold)[1].name, "mail-templates");
  EXPECT_TRUE((*cold)[1].input.fetched_at.empty());
  // The parts report the caches the wiring named, whatever the sources are.
  auto unnamed = partnerfreshness::UISnapshotParts(record.filling, nullptr, nullptr, nullptr,
                                                   {.credentials = record.rx_credentials,
                                                    .snapshots = store_,
                                                    .now = clock_.Func(),
                                                    .scope = Scope()})(ctx_, kNord);
  ASSERT_TRUE(unnamed) << unnamed.error().Message();
  EXPECT_TRUE(unnamed->empty());

  // The test clock moves only when advanced, so both stages store at this instant. The minute
  // added afterwards separates the time of storing from the time of asking: a part that reported
  // the latter would be one minute off.
  const clock::Instant stored_at = clock_.Now();
  ASSERT_TRUE(record.mail_template_refresh(ctx_, kNord));
  ASSERT_TRUE(record.filling_refresh(ctx_, kNord));
  clock_.Advance(1min);
  auto fresh = Parts(record)(ctx_, kNord);
  ASSERT_TRUE(fresh) << fresh.error().Message();
  ASSERT_EQ(fresh->size(), 2u);
  // One time for each of the two products, both from the same refresh, against a single time for
  // the templates.
  EXPECT_EQ((*fresh)[0].input.fetched_at, (std::vector<clock::Instant>{stored_at, stored_at}));
  EXPECT_EQ((*fresh)[1].input.fetched_at, std::vector<clock::Instant>{stored_at});

  // The demo tenant gets a successful answer without parts, although the same caches now hold
  // snapshots for the other pharmacy.
  auto demo = Parts(record)(ctx_, tenant::Demo());
  ASSERT_TRUE(demo);
  EXPECT_TRUE(demo->empty());

  // A pharmacy without dashboard leaves both parts out; another failure of
  // the account is the answer's.
  creds_->fail = errs::Errorf("%w: nord", telemedicine::kErrNotConfigured);
  // The record shares creds_, so the failure set after the wiring reaches this answer. The
  // snapshots are still stored; the account alone makes the parts disappear. The error is wrapped,
  // so it has to be recognised through its chain.
  auto unconfigured = Parts(record)(ctx_, kNord);
  ASSERT_TRUE(unconfigured) << unconfigured.error().Message();
  EXPECT_TRUE(unconfigured->empty());
  creds_->fail = apperr::New("internal.unavailable");
  EXPECT_EQ(CodeOf(Parts(record)(ctx_, kNord)), "internal.unavailable");
}

TEST_F(UISnapshotWiringTest, ASourceWhoseTemplatesNobodyNamedGetsNoTemplateCache) {
  auto live = Live();
  Integrations record = Record(telemedicine::kProviderVododediInterim, live);
  record.filling_live = live.get();
  record.mail_templates = nullptr;
  WireUISnapshots(record, store_, clock_.Func(), Scope());
  EXPECT_EQ(record.mail_templates, nullptr);
  EXPECT_EQ(record.mail_template_cache, nullptr);
  EXPECT_FALSE(record.mail_template_refresh);
  // The lots are cached all the same.
  ASSERT_NE(record.filling_cache, nullptr);
  auto parts = Parts(record)(ctx_, kNord);
  ASSERT_TRUE(parts) << parts.error().Message();
  ASSERT_EQ(parts->size(), 1u);
  EXPECT_EQ((*parts)[0].name, "filling-lots");
}

TEST_F(UISnapshotWiringTest, InsideTheSwitchTheLotCacheServesTheLivePharmacies) {
  const tenant::ID sued = tenant::MustParse("sued");
  auto dashboard = Live();
  // The configuration decides the side for each request: "sued" is forced to the simulated one,
  // and any other pharmacy keeps the default configuration, which the test uses as the live side.
  auto setup = std::make_shared<filling::SetupFilling>(
      [sued](const ctx::Context&, const tenant::ID& pharmacy) -> errs::Result<shop::Config> {
        shop::Config config;
        if (pharmacy == sued) config.forced = shop::Mode::kSimulated;
        return config;
      },
      dashboard, dashboard.get(), std::make_shared<StubFilling>());
  Integrations record = Record(telemedicine::kProviderVododediInterim, setup);
  // The slot holds the switch, so the live source inside it and the switch itself are both named
  // for the wiring.
  record.filling_live = dashboard.get();
  record.filling_setup = setup.get();
  WireUISnapshots(record, store_, clock_.Func(), Scope());
  // The slot must still hold a switch, with the cache one level down as its live side, and
  // filling_setup must point to the switch now in the slot, since the parts ask it which side a
  // pharmacy is on.
  auto wired = std::dynamic_pointer_cast<filling::SetupFilling>(record.filling);
  ASSERT_NE(wired, nullptr);
  EXPECT_EQ(record.filling_setup, wired.get());
  EXPECT_NE(std::dynamic_pointer_cast<filling::CachedFilling>(wired->live()), nullptr);

  // The demonstration side has no lot cache: its stage does nothing and it
  // reports no lot part.
  ASSERT_TRUE(record.filling_refresh(ctx_, sued));
  // Nothing has been read so far, so the two reads counted after the next refresh belong to kNord
  // alone, one for each product.
  EXPECT_TRUE(lots_->Reads().empty());
  auto parts = Parts(record)(ctx_, sued);
  ASSERT_TRUE(parts) << parts.error().Message();
  // The switch governs the filling only, so the templates are still reported for this pharmacy and
  // move up to index 0.
  ASSERT_EQ(parts->size(), 1u);
  EXPECT_EQ((*parts)[0].name, "mail-templates");

  ASSERT_TRUE(record.filling_refresh(ctx_, kNord));
  EXPECT_EQ(lots_->Reads().size(), 2u);
  auto live = Parts(record)(ctx_, kNord);
  ASSERT_TRUE(live) << live.error().Message();
  ASSERT_EQ(live->size(), 2u);
  // Two fetch times again, one for each product: the lots went through the cache inside the
  // switch.
  EXPECT_EQ((*live)[0].input.fetched_at.size(), 2u);
  // Without the switch named the parts cannot see that the cache serves
  // the live pharmacy.
  auto unnamed = partnerfreshness::UISnapshotParts(record.filling, nullptr, record.filling_cache,
                                                   record.mail_template_cache,
                                                   {.credentials = record.rx_credentials,
                                                    .snapshots = store_,
                                                    .now = clock_.Func(),
                                                    .scope = Scope()})(ctx_, kNord);
  ASSERT_TRUE(unnamed) << unnamed.error().Message();
  // The lot cache is named here and its snapshots are stored, yet its part is missing: without the
  // switch, the cache pointer is not enough.
  ASSERT_EQ(unnamed->size(), 1u);
  EXPECT_EQ((*unnamed)[0].name, "mail-templates");
}

}  // namespace
}  // namespace kalvento::app::connections
