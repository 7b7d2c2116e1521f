/*
 * Checks how cached dashboard data is tied to the account it was fetched under and when its fetch
 * times are reported. The identity tests take digests straight from scripted credentials; the
 * store tests save payloads under such a digest and read the freshness back; the wiring tests put
 * the caches into a record, run the refresh stages and read the resulting parts. The scripted
 * credentials are shared state: each successful read moves the script on, so a script of several
 * answers has to start with the count at 0.
 */
#include "app/connections/ui_snapshots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/connections/integrations_test_support.h"
#include "internal/domain/prescriptions/prescriptions_test_support.h"
#include "internal/integrations/filling/filling_test_support.h"
#include "internal/integrations/filling/lots_cache.h"
#include "internal/integrations/telemedicine/errors.h"
#include "internal/integrations/telemedicine/provider.h"
#include "internal/integrations/telemedicine/vododedi.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/repository/foreigncache/repository.h"
#include "internal/services/cycles/freshness_cycle.h"
#include "internal/services/mailtemplates/templates.h"
#include "internal/store/integration/stack_test_support.h"

namespace kalvento::app::connections {

namespace foreignsnapshots = ::kalvento::integrations::foreignsnapshots;
namespace ui_snapshots_test {

using namespace std::chrono_literals;
namespace fc = repository::foreigncache;
namespace inventory = domain::inventory;
using domain::analytics::FreshnessInput;
using foreignsnapshots::Key;
using testing::CodeOf;

const tenant::ID kNord = tenant::MustParse("nord");
// The fixed present of the store tests: their dependencies always answer it as the time, so kT0 +
// 1s lies in the future.
constexpr clock::Instant kT0{std::chrono::seconds{1786784400}};

// Uses the same key on each call, so digests from separate calls can be compared.
sourceid::Scope Scope() {
  return *sourceid::Scope::FromKey(std::string(sourceid::kScopeKeySize, 'u'));
}

// Host and e-mail are fixed, so two of these accounts differ in the password alone.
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
    // A scripted failure returns before the count goes up, so failed calls do not show in reads.
    if (fail) return errs::Fail(fail);
    // With two answers, reads 0 and 1 give the first and the second, and read 2 stays on the
    // second. The list must not be empty, or size() - 1 would wrap around.
    const std::size_t at = reads < answers.size() ? reads : answers.size() - 1;
    ++reads;
    return answers[at];
  }
  std::vector<telemedicine::Credentials> answers{Account("pw")};
  std::size_t reads = 0;
  errs::Error fail{};
};

// A filling source without lots or catalogue.
class StubFilling : public inventory::FillingSource {
 public:
  errs::Result<std::vector<inventory::Batch>> Batches(const ctx::Context&, const tenant::ID&,
                                                      const inventory::BatchQuery&) override {
    return std::vector<inventory::Batch>{};
  }
  errs::Result<std::shared_ptr<const inventory::Catalog>> Snapshot(const ctx::Context&,
                                                                   const tenant::ID&) override {
    // A successful result that holds a null catalogue, not an error.
    return nullptr;
  }
};

// A filling source's local view with a scripted catalogue.
class LocalCatalogue final : public StubFilling {
 public:
  errs::Result<std::shared_ptr<const inventory::Catalog>> Snapshot(const ctx::Context&,
                                                                   const tenant::ID&) override {
    if (fail) return errs::Fail(fail);
    // Built anew on each call, so a test can change the products or the failure between two calls
    // on the same object.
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
  // The expected digest is worked out here from its parts, which fixes both their order and the
  // leading word. A change to either would orphan the snapshots already stored.
  EXPECT_EQ(*first, Scope().Sum("dashboard-ui", "dash.example", "a@example.org", "pw"));
  EXPECT_EQ(*UISnapshotIdentity(ctx::Background(), deps, kNord), *first);

  struct Case {
    const char* name;
    telemedicine::Credentials account;
  };
  // Each row differs from the first account in one field, so a digest that left that field out
  // would fail its row.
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
    // A script of one answer repeats, so the identity and the match below both see the changed
    // account.
    creds->answers = {c.account};
    creds->reads = 0;
    EXPECT_NE(*UISnapshotIdentity(ctx::Background(), deps, kNord), *first);
    EXPECT_EQ(CodeOf(UISnapshotMatches(ctx::Background(), deps, kNord, *first)),
              "order.source_mismatch");
  }
}

TEST(UISnapshotIdentityTest, RefusesWhatCannotNameAnAccount) {
  auto creds = std::make_shared<ScriptedCredentials>();
  // The context is cancelled before the call, so the refusal has to come from the check of the
  // context and carry its error.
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
  // No refusal got as far as an answer: a cancelled context and an empty pharmacy stop before the
  // credentials are asked, and the scripted failure returns before it is counted.
  EXPECT_EQ(creds->reads, 0u);
}

class UISnapshotStoreTest : public store::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    // A skip or a fatal failure in the base set-up returns here without ending this method, so it
    // has to be asked for before the store is used.
    if (IsSkipped() || HasFatalFailure()) return;
    repo_ = std::make_shared<fc::Repository>(fc::New(*st_));
    auto store = foreignsnapshots::NewForeignSnapshotStore(repo_);
    ASSERT_TRUE(store) << store.error().Message();
    store_ = *store;
  }

  // The credentials are shared, not copied, so a change to the script reaches dependencies that
  // were made earlier.
  UISnapshotDeps Deps() {
    return {
        .credentials = creds_, .snapshots = store_, .now = [] { return kT0; }, .scope = Scope()};
  }
  // Working out the digest reads the credentials, so the count is set back and the script of the
  // test starts at its first answer. Helpers that store data call this too and leave the count at
  // 0.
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
    // An empty list and a missing one differ: with the flag the prescription templates were
    // fetched and there are none, without it they were never stored.
    if (with_prescription) payload.prescription = std::vector<Wire>{};
    ASSERT_TRUE(store_->Replace(ctx_, kNord, Key::kMailTemplates, Identity(), at, payload));
  }
  // Saving the same product again replaces its entry, which lets a test spoil one product and
  // leave the others alone.
  void StoreLots(const inventory::CatalogProduct& product, clock::Instant fetched_at,
                 bool with_rows = true) {
    foreignsnapshots::FillingProductSnapshot payload{.fetched_at = fetched_at};
    if (with_rows) {
      payload.rows = std::vector<foreignsnapshots::Wire<inventory::Batch>>{
          {inventory::Batch{.charge = "C-1"}}};
    }
    // The key is built from the account's digest, the kind and the product's id, so lots saved
    // under another account are not found.
    const sourceid::Digest lot =
        filling::FillingLotIdentity(Scope(), Identity(), product.kind, product.id);
    // The entry's own time is always kT0 - 1h while the payload's varies, so a reported kT0 - 3h
    // can only come from the payload.
    ASSERT_TRUE(store_->Replace(ctx_, kNord, Key::kFillingLots, lot, kT0 - 1h, payload));
  }

  std::shared_ptr<fc::Repository> repo_;
  std::shared_ptr<foreignsnapshots::ForeignSnapshotStore> store_;
  std::shared_ptr<ScriptedCredentials> creds_ = std::make_shared<ScriptedCredentials>();
};

TEST_F(UISnapshotStoreTest, MailTemplatesReportTheirFetchTimeUnderTheCurrentAccountOnly) {
  // Nothing stored is a success without times, and the window for the warning is still filled in.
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
  // One missing list hides the time of the whole snapshot, although the reservation templates are
  // there.
  auto partial = MailTemplateCacheFreshness(ctx_, Deps(), kNord);
  ASSERT_TRUE(partial) << partial.error().Message();
  EXPECT_TRUE(partial->fetched_at.empty());
}

TEST_F(UISnapshotStoreTest, MailTemplatesReadWhileTheAccountChangedAreAMismatch) {
  StoreTemplates(kT0, true);
  // The freshness reads the account before and after the snapshot. The helper above left the count
  // at 0, so the first read sees "pw" and the second "neu", and the stored time must not be
  // reported for either.
  creds_->answers = {Account("pw"), Account("neu")};
  EXPECT_EQ(CodeOf(MailTemplateCacheFreshness(ctx_, Deps(), kNord)), "order.source_mismatch");

  // A stored payload that does not read is never taken for an empty one.
  creds_->answers = {Account("pw")};

  // Goes through the repository because the store writes only its own payload type. The digest and
  // the fetch time are valid, so only the shape of the payload can cause the error.
  ASSERT_TRUE(repo_->ReplaceSource(ctx_, kNord, Key::kMailTemplates, Identity(),
                                   fc::Snapshot{.fetched_at = kT0, .payload = R"({"other":1})"}));
  EXPECT_EQ(CodeOf(MailTemplateCacheFreshness(ctx_, Deps(), kNord)), "internal.error");
}

TEST_F(UISnapshotStoreTest, FillingLotsReportEveryProductsTimeOrNoneAtAll) {
  LocalCatalogue local;
  const auto a = Product("a", inventory::Kind::kFlower);
  const auto b = Product("b", inventory::Kind::kExtract);
  const auto c = Product("c", inventory::Kind::kFlower);
  // The undeclared product gets no lots in this test. Three times in the full answer, not four or
  // none, show that it is skipped instead of counted as a gap.
  local.products = {a, Product("u", inventory::Kind::kUndeclared), b, c};

  StoreLots(a, kT0 - 3h);
  StoreLots(c, kT0 - 1h);
  // The lots of a and c are stored and those of b are not. Reporting two times would make the
  // catalogue look fully fetched.
  auto gap = FillingCacheFreshness(ctx_, Deps(), local, kNord);
  ASSERT_TRUE(gap) << gap.error().Message();
  EXPECT_TRUE(gap->fetched_at.empty()) << "one product without lots";

  StoreLots(b, kT0 - 2h);
  auto full = FillingCacheFreshness(ctx_, Deps(), local, kNord);
  ASSERT_TRUE(full) << full.error().Message();
  // Stored in the order a, c, b, the times come back as three, two and one hours before kT0.
  EXPECT_EQ(full->fetched_at, (std::vector<clock::Instant>{kT0 - 3h, kT0 - 2h, kT0 - 1h}));
  EXPECT_EQ(full->cache_window, runtime::kDefaultStaleWarningWindow);

  struct Case {
    const char* name;
    clock::Instant fetched_at;
    bool rows;
  };
  // Each row overwrites the good entry of b, and that one entry is enough to hide the valid times
  // of a and c.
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
  // Both codes mean that there is no catalogue to look at yet, which reads as never fetched. The
  // other code below is a real failure and is passed on.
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
  // The calls above have already moved the count. Without this reset both reads would land on the
  // last answer, "neu", and no change of account would be seen.
  creds_->reads = 0;
  EXPECT_EQ(CodeOf(FillingCacheFreshness(ctx_, Deps(), local, kNord)), "order.source_mismatch");
}

// A prescription source that also offers mail templates.
class TemplateSource final : public domain::prescriptions::fixtures::ScriptedSource,
                             public telemedicine::MailTemplateSource {
 public:
  errs::Result<std::vector<domain::customermail::Template>> MailTemplates(
      const ctx::Context&, const tenant::ID&, std::string_view kind) override {
    // Any other kind gets an empty list, not an error, so a refresh stores a prescription list
    // that is present but empty and the snapshot counts as complete.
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
    if (IsSkipped() || HasFatalFailure()) return;
    // Two products with one lot each, so a full refresh makes two lot reads and yields two fetch
    // times.
    list_.Set({filling::filling_testing::DashboardRow("p1", "flower"),
               filling::filling_testing::DashboardRow("p2", "extract")});
    lots_->Set("p1", {filling::filling_testing::LotOf("C-1", 5000)});
    lots_->Set("p2", {filling::filling_testing::LotOf("C-2", 3000)});
  }
  Integrations Record(std::string_view provider,
                      std::shared_ptr<inventory::FillingSource> filling) {
    Integrations record;
    record.provider = std::string(provider);
    // The template source is set only as the prescription source; mail_templates stays empty, so a
    // value found there later was put there by the wiring.
    record.rx_source = std::make_shared<TemplateSource>();
    record.rx_credentials = creds_;
    record.filling = std::move(filling);
    return record;
  }
  // The parts follow the caches found in the record, so the tests take them after the wiring.
  PartsFunc Parts(const Integrations& record) {
    return UISnapshotParts(record, store_, clock_.Func(), Scope());
  }
};

TEST_F(UISnapshotWiringTest, OnlyTheDashboardProviderWithAStoreGetsTheCaches) {
  struct Case {
    const char* name;
    std::string_view provider;
    bool store;
  };
  // Each row misses one of the two conditions: the first two have a store but another provider,
  // the last has the provider but no store.
  const Case without[] = {
      {"simulator", telemedicine::kProviderSimulator, true},
      {"off", telemedicine::kProviderOff, true},
      {"no store", telemedicine::kProviderVododediInterim, false},
  };
  for (const Case& c : without) {
    SCOPED_TRACE(c.name);
    auto live = Live();
    Integrations record = Record(c.provider, live);
    WireUISnapshots(record, c.store ? store_ : nullptr, clock_.Func(), Scope());
    // Without the cache the record serves templates from the live source itself, seen through its
    // other interface, and the filling stays the very object that was passed in.
    EXPECT_EQ(record.mail_templates,
              std::dynamic_pointer_cast<telemedicine::MailTemplateSource>(record.rx_source));
    EXPECT_EQ(record.filling, live);
    EXPECT_FALSE(record.mail_template_refresh);
    EXPECT_FALSE(record.filling_refresh);
    auto parts = Parts(record)(ctx_, kNord);
    ASSERT_TRUE(parts) << parts.error().Message();
    EXPECT_TRUE(parts->empty());
  }
}

TEST_F(UISnapshotWiringTest, TheCachesReportTheirFetchTimesOnceTheStagesStoredThem) {
  Integrations record = Record(telemedicine::kProviderVododediInterim, Live());
  WireUISnapshots(record, store_, clock_.Func(), Scope());
  ASSERT_NE(
      dynamic_cast<services::mailtemplates::CachedMailTemplates*>(record.mail_templates.get()),
      nullptr);
  ASSERT_NE(std::dynamic_pointer_cast<filling::CachedFilling>(record.filling), nullptr);
  ASSERT_TRUE(record.mail_template_refresh && record.filling_refresh);

  auto cold = Parts(record)(ctx_, kNord);
  ASSERT_TRUE(cold) << cold.error().Message();
  // Cold caches still appear as named parts, lots first, with empty times. The reader can thus
  // tell "never fetched" from "not used here".
  ASSERT_EQ(cold->size(), 2u);
  EXPECT_EQ((*cold)[0].name, "filling-lots");
  EXPECT_TRUE((*cold)[0].input.fetched_at.empty());
  EXPECT_EQ((*cold)[1].name, "mail-templates");
  EXPECT_TRUE((*cold)[1].input.fetched_at.empty());

  // Taken before the stages run. The clock moves on by a minute before the parts are read, so a
  // part that gave the time of reading instead of storing would be a minute off.
  const clock::Instant stored_at = clock_.Now();
  ASSERT_TRUE(record.mail_template_refresh(ctx_, kNord));
  ASSERT_TRUE(record.filling_refresh(ctx_, kNord));
  clock_.Advance(1min);
  auto fresh = Parts(record)(ctx_, kNord);
  ASSERT_TRUE(fresh) << fresh.error().Message();
  ASSERT_EQ(fresh->size(), 2u);
  // One time for each of the two products; the templates below have one for the whole snapshot.
  EXPECT_EQ((*fresh)[0].input.fetched_at, (std::vector<clock::Instant>{stored_at, stored_at}));
  EXPECT_EQ((*fresh)[1].input.fetched_at, std::vector<clock::Instant>{stored_at});

  // The demonstration pharmacy gets no parts even though the caches are wired and filled.
  auto demo = Parts(record)(ctx_, tenant::Demo());
  ASSERT_TRUE(demo);
  EXPECT_TRUE(demo->empty());

  // A pharmacy without dashboard leaves both parts out; another failure of
  // the account is the answer's.
  creds_->fail = errs::Errorf("%w: nord", telemedicine::kErrNotConfigured);
  auto unconfigured = Parts(record)(ctx_, kNord);
  ASSERT_TRUE(unconfigured) << unconfigured.error().Message();
  EXPECT_TRUE(unconfigured->empty());
  creds_->fail = apperr::New("internal.unavailable");
  EXPECT_EQ(CodeOf(Parts(record)(ctx_, kNord)), "internal.unavailable");
}

TEST_F(UISnapshotWiringTest, InsideTheSwitchTheLotCacheServesTheLivePharmacies) {
  const tenant::ID sued = tenant::MustParse("sued");
  // The switch picks a side by each pharmacy's settings: "sued" is forced to the simulated shop
  // and gets the stub, the others keep the live filling.
  auto setup = std::make_shared<filling::SetupFilling>(
      [sued](const ctx::Context&, const tenant::ID& pharmacy) -> errs::Result<shop::Config> {
        shop::Config config;
        if (pharmacy == sued) config.forced = shop::Mode::kSimulated;
        return config;
      },
      Live(), std::make_shared<StubFilling>());
  Integrations record = Record(telemedicine::kProviderVododediInterim, setup);
  WireUISnapshots(record, store_, clock_.Func(), Scope());
  // The switch has to stay outermost with the cache inside its live side. A cache around the whole
  // switch would store the stub's data for "sued" as well.
  auto wired = std::dynamic_pointer_cast<filling::SetupFilling>(record.filling);
  ASSERT_NE(wired, nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<filling::CachedFilling>(wired->live()), nullptr);

  // The demonstration side has no lot cache: its stage does nothing and it
  // reports no lot part.
  ASSERT_TRUE(record.filling_refresh(ctx_, sued));
  EXPECT_TRUE(lots_->Reads().empty());
  auto parts = Parts(record)(ctx_, sued);
  ASSERT_TRUE(parts) << parts.error().Message();
  // Only the lot part depends on the side; the templates come from the record's provider and are
  // reported for "sued" too.
  ASSERT_EQ(parts->size(), 1u);
  EXPECT_EQ((*parts)[0].name, "mail-templates");

  ASSERT_TRUE(record.filling_refresh(ctx_, kNord));
  // One read for each of the two products. With none after the stage of "sued", both belong to the
  // live pharmacy.
  EXPECT_EQ(lots_->Reads().size(), 2u);
  auto live = Parts(record)(ctx_, kNord);
  ASSERT_TRUE(live) << live.error().Message();
  ASSERT_EQ(live->size(), 2u);
  EXPECT_EQ((*live)[0].input.fetched_at.size(), 2u);
}

}  // namespace ui_snapshots_test
}  // namespace kalvento::app::connections
