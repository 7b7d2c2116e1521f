/*
 * Exercises the account digest that dashboard snapshots are stored under, and the two freshness
 * reports built on it, for mail templates and for filling lots. The store tests follow one path:
 * the fixture writes an entry under the digest of the account its credentials answer, then the
 * report has to find the entry again and return its fetch time. The scripted credentials are
 * shared between fixture and reports, so changing their answers between storing and reading, or
 * within one report, plays an account change. An entry that is missing, incomplete or stored for
 * another account yields a successful report without times, while an account that changes during
 * the call or a payload that does not read is an error.
 */
#include "internal/services/partnerfreshness/ui_snapshots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/domain/analytics/health.h"
#include "internal/integrations/telemedicine/errors.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/apperr/apperr_test_support.h"
#include "internal/repository/foreigncache/repository.h"
#include "internal/services/partnerfreshness/ui_snapshots_test_support.h"

namespace kalvento::services::partnerfreshness {

namespace foreignsnapshots = integrations::foreignsnapshots;
namespace telemedicine = integrations::telemedicine;

namespace ui_snapshots_test {

using namespace std::chrono_literals;
namespace fc = repository::foreigncache;
namespace inventory = domain::inventory;
using apperr::testing::CodeOf;
using foreignsnapshots::Key;
using testing::Account;
using testing::kNord;
using testing::kT0;
using testing::Scope;
using testing::ScriptedCredentials;
using testing::StubFilling;
using testing::UISnapshotStoreTest;

// A filling source's local view with a scripted catalogue.
class LocalCatalogue final : public StubFilling {
 public:
  errs::Result<std::shared_ptr<const inventory::Catalog>> Snapshot(const ctx::Context&,
                                                                   const tenant::ID&) override {
    // The failure is looked at first, so a test can turn the source off and on again without
    // touching its products.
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
  // Spelling the sum out pins which parts go into the digest and in which order: the label, host,
  // e-mail and password. A change to either would leave entries stored under the old digest
  // unfound.
  EXPECT_EQ(*first, Scope().Sum("dashboard-ui", "dash.example", "a@example.org", "pw"));
  EXPECT_EQ(*UISnapshotIdentity(ctx::Background(), deps, kNord), *first);

  struct Case {
    const char* name;
    telemedicine::Credentials account;
  };
  // Each row differs from the first account in one field alone. A digest that left that field out
  // would come out equal to the first one and fail its row.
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
    // With a single answer in the script, the identity and the match below both see the changed
    // account, however often they read.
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
  // Cancelled before the call, so the ended context has to be reported although the credentials
  // could answer.
  cancel();
  EXPECT_TRUE(
      errs::Is(UISnapshotIdentity(ended, {.credentials = creds, .scope = Scope()}, kNord).error(),
               ctx::kCanceled));
  // An empty tenant id is refused although the credentials would answer for it.
  EXPECT_FALSE(UISnapshotIdentity(ctx::Background(), {.credentials = creds, .scope = Scope()},
                                  tenant::ID{}));
  EXPECT_EQ(CodeOf(UISnapshotIdentity(ctx::Background(), {.scope = Scope()}, kNord)),
            "internal.unavailable");
  creds->fail = telemedicine::kErrNotConfigured;
  auto unconfigured =
      UISnapshotIdentity(ctx::Background(), {.credentials = creds, .scope = Scope()}, kNord);
  ASSERT_FALSE(unconfigured);
  // The source's own error must still be recognisable after the call; some failure or other is not
  // enough.
  EXPECT_TRUE(errs::Is(unconfigured.error(), telemedicine::kErrNotConfigured));
  // The script counts only the reads it answers with an account. Zero therefore shows that neither
  // the ended context nor the empty tenant got as far as reading one.
  EXPECT_EQ(creds->reads, 0u);
}

TEST_F(UISnapshotStoreTest, MailTemplatesReportTheirFetchTimeUnderTheCurrentAccountOnly) {
  // Nothing is stored yet. That is a successful report without times, and the warning window is
  // filled in all the same.
  auto cold = MailTemplateCacheFreshness(ctx_, Deps(), kNord);
  ASSERT_TRUE(cold) << cold.error().Message();
  EXPECT_TRUE(cold->fetched_at.empty());
  EXPECT_EQ(cold->cache_window, domain::analytics::kDefaultStaleWarningWindow);

  // Five minutes before the fixture's clock, so a report that gave the current time instead of the
  // stored one would be noticed.
  StoreTemplates(kT0 - 5min, true);
  auto fresh = MailTemplateCacheFreshness(ctx_, Deps(), kNord);
  ASSERT_TRUE(fresh) << fresh.error().Message();
  EXPECT_EQ(fresh->fetched_at, std::vector<clock::Instant>{kT0 - 5min});

  // A changed password reads as never fetched until templates are stored
  // under the new account.
  creds_->answers = {Account("neu")};
  EXPECT_TRUE(MailTemplateCacheFreshness(ctx_, Deps(), kNord)->fetched_at.empty());
  // Storing takes the digest anew, so this entry belongs to the account with the password "neu".
  StoreTemplates(kT0, true);
  EXPECT_EQ(MailTemplateCacheFreshness(ctx_, Deps(), kNord)->fetched_at,
            std::vector<clock::Instant>{kT0});
}

TEST_F(UISnapshotStoreTest, MailTemplatesWithoutTheirPrescriptionListReportNoTimes) {
  // The prescription list is left unset here. In the other tests it is set but empty, and that
  // counts as fetched.
  StoreTemplates(kT0, false);
  auto partial = MailTemplateCacheFreshness(ctx_, Deps(), kNord);
  ASSERT_TRUE(partial) << partial.error().Message();
  EXPECT_TRUE(partial->fetched_at.empty());
}

TEST_F(UISnapshotStoreTest, MailTemplatesReadWhileTheAccountChangedAreAMismatch) {
  StoreTemplates(kT0, true);
  // Storing has set the read count back to 0, so the report's first read gets "pw" and the next
  // one "neu": the account changes between finding the entry and checking it again.
  creds_->answers = {Account("pw"), Account("neu")};
  EXPECT_EQ(CodeOf(MailTemplateCacheFreshness(ctx_, Deps(), kNord)), "order.source_mismatch");

  // A stored payload that does not read is never taken for an empty one.
  creds_->answers = {Account("pw")};

  // Goes through the repository because the fixture's helpers can only store well-formed payloads.
  // The answers are set back to "pw" beforehand, so that the entry lies under the account the
  // report will look for.
  ASSERT_TRUE(repo_->ReplaceSource(ctx_, kNord, Key::kMailTemplates, Identity(),
                                   fc::Snapshot{.fetched_at = kT0, .payload = R"({"other":1})"}));
  EXPECT_EQ(CodeOf(MailTemplateCacheFreshness(ctx_, Deps(), kNord)), "internal.error");
}

TEST_F(UISnapshotStoreTest, FillingLotsReportEveryProductsTimeOrNoneAtAll) {
  LocalCatalogue local;
  const auto a = Product("a", inventory::Kind::kFlower);
  const auto b = Product("b", inventory::Kind::kExtract);
  const auto c = Product("c", inventory::Kind::kFlower);
  // Product "u" never gets lots in this test. The full report further down must succeed all the
  // same, so an undeclared product may not count as a gap.
  local.products = {a, Product("u", inventory::Kind::kUndeclared), b, c};

  StoreLots(a, kT0 - 3h);
  StoreLots(c, kT0 - 1h);
  auto gap = FillingCacheFreshness(ctx_, Deps(), local, kNord);
  ASSERT_TRUE(gap) << gap.error().Message();
  EXPECT_TRUE(gap->fetched_at.empty()) << "one product without lots";

  StoreLots(b, kT0 - 2h);
  auto full = FillingCacheFreshness(ctx_, Deps(), local, kNord);
  ASSERT_TRUE(full) << full.error().Message();
  // The times of a, b and c, although b was stored last. The helper gives all three entries the
  // same storage time, so 3 h and 2 h can only come from the payloads.
  EXPECT_EQ(full->fetched_at, (std::vector<clock::Instant>{kT0 - 3h, kT0 - 2h, kT0 - 1h}));
  EXPECT_EQ(full->cache_window, domain::analytics::kDefaultStaleWarningWindow);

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
    // Replaces the lots of b alone; a and c keep their good times. One spoilt product must empty
    // the whole list, because a shorter list would pass for a complete one.
    StoreLots(b, s.fetched_at, s.rows);
    auto none = FillingCacheFreshness(ctx_, Deps(), local, kNord);
    ASSERT_TRUE(none) << none.error().Message();
    EXPECT_TRUE(none->fetched_at.empty());
  }
}

TEST_F(UISnapshotStoreTest, FillingWithoutCatalogueOrFillingProducts) {
  LocalCatalogue local;
  // These two codes mean that there is no catalogue to go by yet, which reads as never fetched.
  // Other codes, such as the one after the loop, must reach the caller unchanged.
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
  // The earlier reports have moved the script on. Without starting again at 0, the first read
  // would already get "neu", both reads would agree and no mismatch would show.
  creds_->reads = 0;
  EXPECT_EQ(CodeOf(FillingCacheFreshness(ctx_, Deps(), local, kNord)), "order.source_mismatch");
}

}  // namespace ui_snapshots_test
}  // namespace kalvento::services::partnerfreshness
