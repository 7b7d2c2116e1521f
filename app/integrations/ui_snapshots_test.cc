#include "app/integrations/ui_snapshots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/integrations/integrations_test_support.h"
#include "app/runtime/freshness_cycle.h"
#include "internal/apperr/apperr.h"
#include "internal/domain/prescriptions/test_support.h"
#include "internal/integrations/telemedicine/errors.h"
#include "internal/integrations/telemedicine/provider.h"
#include "internal/integrations/telemedicine/vododedi.h"
#include "internal/repository/foreigncache/repository.h"
#include "internal/store/integration/stack_test_support.h"

namespace kalvento::app::integrations {
namespace ui_snapshots_test {

using namespace std::chrono_literals;
namespace fc = repository::foreigncache;
namespace inventory = domain::inventory;
using domain::analytics::FreshnessInput;
using foreignsnapshots::Key;
using testing::CodeOf;

const tenant::ID kNord = tenant::MustParse("nord");
constexpr clock::Instant kT0{std::chrono::seconds{1786784400}};

sourceid::Scope Scope() {
  return *sourceid::Scope::FromKey(std::string(sourceid::kScopeKeySize, 'u'));
}

telemedicine::Credentials Account(std::string_view password) {
  return {.host = "dash.example",
          .email = "a@example.org",
          .password = telemedicine::Password(password)};
}

// Answers the accounts in turn, the last one from then on.
class ScriptedCredentials final : public telemedicine::CredentialSource {
 public:
  errs::Result<telemedicine::Credentials> TelemedicineCredentials(const ctx::Context&,
                                                                  const tenant::ID&) override {
    if (fail) return errs::Fail(fail);
    const std::size_t at = reads < answers.size() ? reads : answers.size() - 1;
    ++reads;
    return answers[at];
  }
  std::vector<telemedicine::Credentials> answers{Account("pw")};
  std::size_t reads = 0;
  errs::Error fail{};
};

// A filling source's local view with a scripted catalogue.
class LocalCatalogue final : public inventory::FillingSource {
 public:
  errs::Result<std::vector<inventory::Batch>> Batches(const ctx::Context&, const tenant::ID&,
                                                      const inventory::BatchQuery&) override {
    return std::vector<inventory::Batch>{};
  }
  errs::Result<std::shared_ptr<const inventory::Catalog>> Snapshot(const ctx::Context&,
                                                                   const tenant::ID&) override {
    if (fail) return errs::Fail(fail);
    auto catalogue = inventory::NewCatalog(products);
    if (!catalogue) return errs::Fail(catalogue.error());
    return std::make_shared<const inventory::Catalog>(std::move(*catalogue));
  }
  std::vector<inventory::CatalogProduct> products{};
  errs::Error fail{};
};

inventory::CatalogProduct Product(std::string id, inventory::Kind kind) {
  inventory::CatalogProduct p;
  p.id = id;
  p.name = "Produkt " + id;
  p.kind = kind;
  return p;
}

TEST(UISnapshotIdentityTest, TiesTheDigestToTheWholeAccount) {
  auto creds = std::make_shared<ScriptedCredentials>();
  const UISnapshotDeps deps{.credentials = creds, .scope = Scope()};
  auto first = UISnapshotIdentity(ctx::Background(), deps, kNord);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(*first, Scope().Sum("dashboard-ui", "dash.example", "a@example.org", "pw"));
  EXPECT_EQ(*UISnapshotIdentity(ctx::Background(), deps, kNord), *first);

  struct Case {
    const char* name;
    telemedicine::Credentials account;
  };
  const Case changed[] = {
      {"host",
       {.host = "other.example",
        .email = "a@example.org",
        .password = telemedicine::Password("pw")}},
      {"e-mail",
       {.host = "dash.example",
        .email = "b@example.org",
        .password = telemedicine::Password("pw")}},
      {"password", Account("pw2")},
  };
  for (const Case& c : changed) {
    SCOPED_TRACE(c.name);
    creds->answers = {c.account};
    creds->reads = 0;
    EXPECT_NE(*UISnapshotIdentity(ctx::Background(), deps, kNord), *first);
    EXPECT_EQ(CodeOf(UISnapshotMatches(ctx::Background(), deps, kNord, *first)),
              "order.source_mismatch");
  }
}

TEST(UISnapshotIdentityTest, RefusesWhatCannotNameAnAccount) {
  auto creds = std::make_shared<ScriptedCredentials>();
  auto [ended, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  EXPECT_TRUE(
      errs::Is(UISnapshotIdentity(ended, {.credentials = creds, .scope = Scope()}, kNord).error(),
               ctx::kCanceled));
  EXPECT_FALSE(UISnapshotIdentity(ctx::Background(), {.credentials = creds, .scope = Scope()},
                                  tenant::ID{}));
  EXPECT_EQ(CodeOf(UISnapshotIdentity(ctx::Background(), {.scope = Scope()}, kNord)),
            "internal.unavailable");
  creds->fail = telemedicine::kErrNotConfigured;
  auto unconfigured =
      UISnapshotIdentity(ctx::Background(), {.credentials = creds, .scope = Scope()}, kNord);
  ASSERT_FALSE(unconfigured);
  EXPECT_TRUE(errs::Is(unconfigured.error(), telemedicine::kErrNotConfigured));
  EXPECT_EQ(creds->reads, 0u);
}

class UISnapshotStoreTest : public store::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    repo_ = std::make_shared<fc::Repository>(fc::New(st_));
    auto store = foreignsnapshots::NewForeignSnapshotStore(repo_);
    ASSERT_TRUE(store) << store.error().Message();
    store_ = *store;
  }

  UISnapshotDeps Deps() {
    return {
        .credentials = creds_, .snapshots = store_, .now = [] { return kT0; }, .scope = Scope()};
  }
  sourceid::Digest Identity() {
    auto identity = UISnapshotIdentity(ctx_, Deps(), kNord);
    EXPECT_TRUE(identity);
    creds_->reads = 0;
    return *identity;
  }

  void StoreTemplates(clock::Instant at, bool with_prescription) {
    using Wire = foreignsnapshots::Wire<domain::customermail::Template>;
    foreignsnapshots::MailTemplateSnapshot payload{
        .reservation = std::vector<Wire>{Wire{{.id = "r1", .name = "Abholung"}}}};
    if (with_prescription) payload.prescription = std::vector<Wire>{};
    ASSERT_TRUE(store_->Replace(ctx_, kNord, Key::kMailTemplates, Identity(), at, payload));
  }
  void StoreLots(const inventory::CatalogProduct& product, clock::Instant fetched_at,
                 bool with_rows = true) {
    foreignsnapshots::FillingProductSnapshot payload{.fetched_at = fetched_at};
    if (with_rows) {
      payload.rows = std::vector<foreignsnapshots::Wire<inventory::Batch>>{
          {inventory::Batch{.charge = "C-1"}}};
    }
    const sourceid::Digest lot = FillingLotIdentity(Scope(), Identity(), product.kind, product.id);
    ASSERT_TRUE(store_->Replace(ctx_, kNord, Key::kFillingLots, lot, kT0 - 1h, payload));
  }

  std::shared_ptr<fc::Repository> repo_;
  std::shared_ptr<foreignsnapshots::ForeignSnapshotStore> store_;
  std::shared_ptr<ScriptedCredentials> creds_ = std::make_shared<ScriptedCredentials>();
};

TEST_F(UISnapshotStoreTest, MailTemplatesReportTheirFetchTimeUnderTheCurrentAccountOnly) {
  auto cold = MailTemplateCacheFreshness(ctx_, Deps(), kNord);
  ASSERT_TRUE(cold) << cold.error().Message();
  EXPECT_TRUE(cold->fetched_at.empty());
  EXPECT_EQ(cold->cache_window, runtime::kDefaultStaleWarningWindow);

  StoreTemplates(kT0 - 5min, true);
  auto fresh = MailTemplateCacheFreshness(ctx_, Deps(), kNord);
  ASSERT_TRUE(fresh) << fresh.error().Message();
  EXPECT_EQ(fresh->fetched_at, std::vector<clock::Instant>{kT0 - 5min});

  // A changed password reads as never fetched until templates are stored
  // under the new account.
  creds_->answers = {Account("neu")};
  EXPECT_TRUE(MailTemplateCacheFreshness(ctx_, Deps(), kNord)->fetched_at.empty());
  StoreTemplates(kT0, true);
  EXPECT_EQ(MailTemplateCacheFreshness(ctx_, Deps(), kNord)->fetched_at,
            std::vector<clock::Instant>{kT0});
}

TEST_F(UISnapshotStoreTest, MailTemplatesWithoutTheirPrescriptionListReportNoTimes) {
  StoreTemplates(kT0, false);
  auto partial = MailTemplateCacheFreshness(ctx_, Deps(), kNord);
  ASSERT_TRUE(partial) << partial.error().Message();
  EXPECT_TRUE(partial->fetched_at.empty());
}

TEST_F(UISnapshotStoreTest, MailTemplatesReadWhileTheAccountChangedAreAMismatch) {
  StoreTemplates(kT0, true);
  creds_->answers = {Account("pw"), Account("neu")};
  EXPECT_EQ(CodeOf(MailTemplateCacheFreshness(ctx_, Deps(), kNord)), "order.source_mismatch");

  // A stored payload that does not read is never taken for an empty one.
  creds_->answers = {Account("pw")};

  ASSERT_TRUE(repo_->ReplaceSource(ctx_, kNord, Key::kMailTemplates, Identity(),
                                   fc::Snapshot{.fetched_at = kT0, .payload = R"({"other":1})"}));
  EXPECT_EQ(CodeOf(MailTemplateCacheFreshness(ctx_, Deps(), kNord)), "internal.error");
}

TEST_F(UISnapshotStoreTest, FillingLotsReportEveryProductsTimeOrNoneAtAll) {
  LocalCatalogue local;
  const auto a = Product("a", inventory::Kind::kFlower);
  const auto b = Product("b", inventory::Kind::kExtract);
  const auto c = Product("c", inventory::Kind::kFlower);
  local.products = {a, Product("u", inventory::Kind::kUndeclared), b, c};

  StoreLots(a, kT0 - 3h);
  StoreLots(c, kT0 - 1h);
  auto gap = FillingCacheFreshness(ctx_, Deps(), local, kNord);
  ASSERT_TRUE(gap) << gap.error().Message();
  EXPECT_TRUE(gap->fetched_at.empty()) << "one product without lots";

  StoreLots(b, kT0 - 2h);
  auto full = FillingCacheFreshness(ctx_, Deps(), local, kNord);
  ASSERT_TRUE(full) << full.error().Message();
  EXPECT_EQ(full->fetched_at, (std::vector<clock::Instant>{kT0 - 3h, kT0 - 2h, kT0 - 1h}));
  EXPECT_EQ(full->cache_window, runtime::kDefaultStaleWarningWindow);

  struct Case {
    const char* name;
    clock::Instant fetched_at;
    bool rows;
  };
  const Case spoilt[] = {
      {"a second in the future", kT0 + 1s, true},
      {"no fetch time", clock::kZeroInstant, true},
      {"no rows", kT0 - 1h, false},
  };
  for (const Case& s : spoilt) {
    SCOPED_TRACE(s.name);
    StoreLots(b, s.fetched_at, s.rows);
    auto none = FillingCacheFreshness(ctx_, Deps(), local, kNord);
    ASSERT_TRUE(none) << none.error().Message();
    EXPECT_TRUE(none->fetched_at.empty());
  }
}

TEST_F(UISnapshotStoreTest, FillingWithoutCatalogueOrFillingProducts) {
  LocalCatalogue local;
  for (const char* code : {"data.snapshot_cold", "inventory.catalog_unavailable"}) {
    SCOPED_TRACE(code);
    local.fail = apperr::New(apperr::ParseCode(code).value());
    auto cold = FillingCacheFreshness(ctx_, Deps(), local, kNord);
    ASSERT_TRUE(cold) << cold.error().Message();
    EXPECT_TRUE(cold->fetched_at.empty());
  }
  local.fail = apperr::New("inventory.unavailable");
  EXPECT_EQ(CodeOf(FillingCacheFreshness(ctx_, Deps(), local, kNord)), "inventory.unavailable");

  // Nothing to look at still checks the account again.
  local.fail = {};
  local.products = {Product("u", inventory::Kind::kUndeclared)};
  auto empty = FillingCacheFreshness(ctx_, Deps(), local, kNord);
  ASSERT_TRUE(empty) << empty.error().Message();
  EXPECT_TRUE(empty->fetched_at.empty());
  creds_->answers = {Account("pw"), Account("neu")};
  creds_->reads = 0;
  EXPECT_EQ(CodeOf(FillingCacheFreshness(ctx_, Deps(), local, kNord)), "order.source_mismatch");
}

// A prescription source that also offers mail templates.
class TemplateSource final : public domain::prescriptions::fixtures::ScriptedSource,
                             public telemedicine::MailTemplateSource {
 public:
  errs::Result<std::vector<domain::customermail::Template>> MailTemplates(
      const ctx::Context&, const tenant::ID&, std::string_view) override {
    return std::vector<domain::customermail::Template>{};
  }
};

class FakeMailCache final : public MailTemplateCache {
 public:
  errs::Result<std::vector<domain::customermail::Template>> MailTemplates(
      const ctx::Context&, const tenant::ID&, std::string_view) override {
    return std::vector<domain::customermail::Template>{};
  }
  errs::Result<FreshnessInput> CacheFreshness(const ctx::Context&, const tenant::ID&) override {
    if (fail) return errs::Fail(fail);
    return FreshnessInput{.fetched_at = {kT0}};
  }
  errs::Result<void> Refresh(const ctx::Context&, const tenant::ID&) override {
    ++refreshed;
    return {};
  }
  std::shared_ptr<telemedicine::MailTemplateSource> fronted{};
  errs::Error fail{};
  int refreshed = 0;
};

// A live filling, and the cache put in front of it.
class LiveFilling final : public inventory::FillingSource {
 public:
  errs::Result<std::vector<inventory::Batch>> Batches(const ctx::Context&, const tenant::ID&,
                                                      const inventory::BatchQuery&) override {
    return std::vector<inventory::Batch>{};
  }
  errs::Result<std::shared_ptr<const inventory::Catalog>> Snapshot(const ctx::Context&,
                                                                   const tenant::ID&) override {
    return nullptr;
  }
};
class FakeFillingCache final : public inventory::FillingSource,
                               public CacheFreshnessSource,
                               public RefreshableFilling {
 public:
  errs::Result<std::vector<inventory::Batch>> Batches(const ctx::Context&, const tenant::ID&,
                                                      const inventory::BatchQuery&) override {
    return std::vector<inventory::Batch>{};
  }
  errs::Result<std::shared_ptr<const inventory::Catalog>> Snapshot(const ctx::Context&,
                                                                   const tenant::ID&) override {
    return nullptr;
  }
  errs::Result<FreshnessInput> CacheFreshness(const ctx::Context&, const tenant::ID&) override {
    if (fail) return errs::Fail(fail);
    return FreshnessInput{.fetched_at = {kT0 - 1h}};
  }
  errs::Result<void> Refresh(const ctx::Context&, const tenant::ID& t) override {
    refreshed.push_back(t);
    return {};
  }
  std::shared_ptr<inventory::FillingSource> live{};
  errs::Error fail{};
  std::vector<tenant::ID> refreshed;
};
class FakeSwitch final : public inventory::FillingSource, public FillingSwitch {
 public:
  errs::Result<std::vector<inventory::Batch>> Batches(const ctx::Context&, const tenant::ID&,
                                                      const inventory::BatchQuery&) override {
    return std::vector<inventory::Batch>{};
  }
  errs::Result<std::shared_ptr<const inventory::Catalog>> Snapshot(const ctx::Context&,
                                                                   const tenant::ID&) override {
    return nullptr;
  }
  errs::Result<std::shared_ptr<inventory::FillingSource>> Resolve(const ctx::Context&,
                                                                  const tenant::ID& t) override {
    if (t == demo_pharmacy) return demo;
    return live_;
  }
  std::shared_ptr<inventory::FillingSource> Live() const override { return live_; }
  void SetLive(std::shared_ptr<inventory::FillingSource> live) override { live_ = std::move(live); }

  std::shared_ptr<inventory::FillingSource> live_ = std::make_shared<LiveFilling>();
  std::shared_ptr<inventory::FillingSource> demo = std::make_shared<LiveFilling>();
  tenant::ID demo_pharmacy = tenant::MustParse("sued");
};

class UISnapshotWiringTest : public UISnapshotStoreTest {
 protected:
  Integrations Record(std::string_view provider,
                      std::shared_ptr<inventory::FillingSource> filling) {
    Integrations record;
    record.provider = std::string(provider);
    record.rx_source = std::make_shared<TemplateSource>();
    record.rx_credentials = creds_;
    record.filling = std::move(filling);
    return record;
  }
  UISnapshotCaches Caches() {
    return {.mail_templates =
                [this](std::shared_ptr<telemedicine::MailTemplateSource> source,
                       const UISnapshotDeps& deps) {
                  EXPECT_EQ(deps.credentials, creds_);
                  EXPECT_EQ(deps.snapshots, store_);
                  mail_ = std::make_shared<FakeMailCache>();
                  mail_->fronted = std::move(source);
                  return mail_;
                },
            .filling = [this](std::shared_ptr<inventory::FillingSource> live,
                              const UISnapshotDeps&) -> std::shared_ptr<inventory::FillingSource> {
              if (!dynamic_cast<LiveFilling*>(live.get())) return nullptr;
              filling_ = std::make_shared<FakeFillingCache>();
              filling_->live = std::move(live);
              return filling_;
            }};
  }

  std::shared_ptr<FakeMailCache> mail_;
  std::shared_ptr<FakeFillingCache> filling_;
};

TEST_F(UISnapshotWiringTest, OnlyTheDashboardProviderWithAStoreGetsTheCaches) {
  struct Case {
    const char* name;
    std::string_view provider;
    bool store;
  };
  const Case without[] = {
      {"simulator", telemedicine::kProviderSimulator, true},
      {"off", telemedicine::kProviderOff, true},
      {"no store", telemedicine::kProviderVododediInterim, false},
  };
  for (const Case& c : without) {
    SCOPED_TRACE(c.name);
    auto live = std::make_shared<LiveFilling>();
    Integrations record = Record(c.provider, live);
    WireUISnapshots(record, c.store ? store_ : nullptr, {}, Scope(), Caches());
    EXPECT_EQ(record.mail_templates,
              std::dynamic_pointer_cast<telemedicine::MailTemplateSource>(record.rx_source));
    EXPECT_EQ(record.filling, live);
    EXPECT_FALSE(record.mail_template_refresh);
    EXPECT_FALSE(record.filling_refresh);
    EXPECT_EQ(mail_, nullptr);
    EXPECT_EQ(filling_, nullptr);
  }
}

TEST_F(UISnapshotWiringTest, TheCachesStandInFrontOfTheLiveSourcesAndBecomeStages) {
  auto live = std::make_shared<LiveFilling>();
  Integrations record = Record(telemedicine::kProviderVododediInterim, live);
  WireUISnapshots(record, store_, {}, Scope(), Caches());
  ASSERT_NE(mail_, nullptr);
  EXPECT_EQ(record.mail_templates, mail_);
  EXPECT_EQ(mail_->fronted,
            std::dynamic_pointer_cast<telemedicine::MailTemplateSource>(record.rx_source));
  ASSERT_NE(filling_, nullptr);
  EXPECT_EQ(record.filling, filling_);
  EXPECT_EQ(filling_->live, live);

  ASSERT_TRUE(record.mail_template_refresh(ctx_, kNord));
  EXPECT_EQ(mail_->refreshed, 1);
  ASSERT_TRUE(record.filling_refresh(ctx_, kNord));
  EXPECT_EQ(filling_->refreshed, std::vector<tenant::ID>{kNord});

  auto parts = UISnapshotParts(record)(ctx_, kNord);
  ASSERT_TRUE(parts) << parts.error().Message();
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].name, "filling-lots");
  EXPECT_EQ((*parts)[0].input.fetched_at, std::vector<clock::Instant>{kT0 - 1h});
  EXPECT_EQ((*parts)[1].name, "mail-templates");
  auto demo = UISnapshotParts(record)(ctx_, tenant::Demo());
  ASSERT_TRUE(demo);
  EXPECT_TRUE(demo->empty());

  // A pharmacy without dashboard leaves its part out; other failures are
  // the answer's.
  mail_->fail = errs::Errorf("%w: nord", telemedicine::kErrNotConfigured);
  EXPECT_EQ(UISnapshotParts(record)(ctx_, kNord)->size(), 1u);
  filling_->fail = apperr::New("internal.error");
  EXPECT_EQ(CodeOf(UISnapshotParts(record)(ctx_, kNord)), "internal.error");
}

TEST_F(UISnapshotWiringTest, InsideTheSwitchTheCacheTakesTheLiveSide) {
  auto filling_switch = std::make_shared<FakeSwitch>();
  auto live = filling_switch->live_;
  Integrations record = Record(telemedicine::kProviderVododediInterim, filling_switch);
  WireUISnapshots(record, store_, {}, Scope(), Caches());
  EXPECT_EQ(record.filling, filling_switch);
  ASSERT_NE(filling_, nullptr);
  EXPECT_EQ(filling_switch->Live(), filling_);
  EXPECT_EQ(filling_->live, live);

  // The stage refreshes what serves the pharmacy: the cache for the live
  // pharmacy, nothing for one on the demonstration side.
  ASSERT_TRUE(record.filling_refresh(ctx_, kNord));
  ASSERT_TRUE(record.filling_refresh(ctx_, filling_switch->demo_pharmacy));
  EXPECT_EQ(filling_->refreshed, std::vector<tenant::ID>{kNord});
  auto parts = UISnapshotParts(record)(ctx_, filling_switch->demo_pharmacy);
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 1u) << "the demonstration filling tells no freshness";
  EXPECT_EQ((*parts)[0].name, "mail-templates");
}

}  // namespace ui_snapshots_test
}  // namespace kalvento::app::integrations
