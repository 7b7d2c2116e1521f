/*
 * Tests the office delivery digest, the server console's delivery options and the purchase prices
 * against in-memory sources. The digest test changes one input at a time, first the dashboard
 * password and then the shop key, and compares the result with the digest before it. This works
 * because neither the key nor the account is copied when the sources are built; both are read
 * again for later digests.
 */
#include "internal/integrations/cataloguelists/lists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/domain/inventory/inventory_test_support.h"
#include "internal/integrations/cataloguelists/cataloguelists_test_support.h"
#include "internal/integrations/telemedicine/provider.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/apperr/apperr_test_support.h"

namespace kalvento::integrations::cataloguelists {
namespace {

namespace orders = domain::orders;
using apperr::testing::CodeOf;
using cataloguetest::KeyedPool;
using cataloguetest::KeyedScope;

const tenant::ID kNord = tenant::MustParse("nord");

// The dashboard account the test sets.
class Accounts final : public telemedicine::CredentialSource {
 public:
  // Reads the members at each call, so a test can change the password or set a failure between two
  // digests. A set failure wins over the account.
  errs::Result<telemedicine::Credentials> TelemedicineCredentials(const ctx::Context&,
                                                                  const tenant::ID&) override {
    if (failure) return errs::Fail(failure);
    return telemedicine::Credentials{.host = "dash.example",
                                     .email = "a@example.org",
                                     .password = telemedicine::Password(password)};
  }
  std::string password = "pw-1";
  errs::Error failure{};
};

TEST(OfficeDeliverySourceTest, ChangesWithTheShopConnectionAndTheDashboardAccountOnly) {
  // The pool's configuration function holds this string by reference. It must outlive the pool,
  // and a later assignment changes the shop connection.
  std::string key = "key-1";
  auto pool = KeyedPool(key);
  ASSERT_TRUE(pool) << pool.error().Message();
  auto accounts = std::make_shared<Accounts>();
  const OfficeDeliverySource interim =
      NewOfficeDeliverySource({.shop = PoolFingerprint(*pool),
                               .provider = std::string(telemedicine::kProviderVododediInterim),
                               .credentials = accounts,
                               .scope = KeyedScope()});
  // Pool, accounts and scope are those of the interim source; only the provider differs.
  const OfficeDeliverySource simulator = NewOfficeDeliverySource({.shop = PoolFingerprint(*pool),
                                                                  .provider = "simulator",
                                                                  .credentials = accounts,
                                                                  .scope = KeyedScope()});
  const ctx::Context c = ctx::Background();
  auto digest = [&](const OfficeDeliverySource& f) {
    // EXPECT and not ASSERT, because ASSERT macros return without a value and this lambda returns
    // a string. A failed read gives an empty string.
    auto d = f(c, kNord);
    EXPECT_TRUE(d) << d.error().Message();
    return d ? *d : "";
  };
  const std::string first = digest(interim);
  const std::string plain = digest(simulator);
  EXPECT_EQ(first.size(), 64u);
  // Equal inputs must repeat the digest, since stored options count only while it stays the same.
  EXPECT_EQ(digest(interim), first);
  EXPECT_NE(plain, first);

  accounts->password = "pw-2";
  const std::string new_account = digest(interim);
  EXPECT_NE(new_account, first);
  EXPECT_EQ(digest(simulator), plain) << "only the dashboard provider ties options to the account";

  key = "key-2";
  // Compared with new_account and not with first: the password is still pw-2, so a difference from
  // first would prove nothing about the key.
  EXPECT_NE(digest(interim), new_account);
  EXPECT_NE(digest(simulator), plain);

  accounts->failure = apperr::New("partner.not_configured");
  EXPECT_EQ(CodeOf(interim(c, kNord)), "partner.not_configured");
  // The account failure is still set, but the shop fingerprint is read first, so the error for the
  // empty tenant is the one returned.
  EXPECT_EQ(CodeOf(interim(c, tenant::ID())), "tenant.unknown");
}

// Delivery options by the pharmacy asked for.
class OptionsByPharmacy final : public orders::DeliveryOptionsReader {
 public:
  errs::Result<std::vector<orders::DeliveryOption>> DeliveryOptions(
      const ctx::Context&, const tenant::ID& pharmacy) override {
    asked.push_back(pharmacy.String());
    // The option's value repeats the scope asked for, so the result itself shows which scope
    // reached the source.
    return std::vector<orders::DeliveryOption>{{.value = pharmacy.String(), .label = "L"}};
  }
  std::vector<std::string> asked{};
};

TEST(ServerDeliveryCatalogueTest, ThePlatformScopeReadsTheStagingScopesOptions) {
  auto source = std::make_shared<OptionsByPharmacy>();
  ServerDeliveryCatalogue catalogue(source);
  auto platform = catalogue.DeliveryOptions(ctx::Background(), tenant::Platform());
  ASSERT_TRUE(platform) << platform.error().Message();
  EXPECT_EQ(platform->front().value, "vododedi-staging");
  ASSERT_TRUE(catalogue.DeliveryOptions(ctx::Background(), kNord));
  // The platform scope itself never reaches the source; the second entry shows that a pharmacy is
  // passed on as given.
  EXPECT_EQ(source->asked, (std::vector<std::string>{"vododedi-staging", "nord"}));
  EXPECT_EQ(CodeOf(ServerDeliveryCatalogue(nullptr).DeliveryOptions(ctx::Background(), kNord)),
            "internal.unavailable");
}

TEST(PurchaseCatalogueTest, PricesTheLocalProductsThatHaveAPurchasePrice) {
  auto products = std::make_shared<domain::inventory::fixtures::MemoryProducts>();
  {
    // The block ends the lock before the catalogue reads the records.
    sync::MutexLock lock(products->mu);
    products->records["k-1"] = {.key = "k-1",
                                .slug = "slug-1",
                                .pzn = "0001",
                                .ek_price_per_gram = domain::inventory::PricePerGram(850)};
    products->records["k-2"] = {.key = "k-2", .slug = "slug-2", .pzn = "0002"};
  }
  PurchaseCatalogue catalogue(std::make_shared<domain::inventory::LocalCatalogue>(products));
  auto read = catalogue.PurchaseCatalog(ctx::Background(), kNord);
  ASSERT_TRUE(read) << read.error().Message();
  struct Case {
    std::string name;
    domain::analytics::Item item;
    bool set;
    double euros;
  };
  // One product is found by key, PZN or slug alone. k-2 is in the catalogue without a price and
  // k-9 is not in it; both read as unset.
  const Case cases[] = {
      {"by key", {.key = "k-1"}, true, 8.5},      {"by PZN", {.pzn = "0001"}, true, 8.5},
      {"by slug", {.slug = "slug-1"}, true, 8.5}, {"no price", {.key = "k-2"}, false, 0},
      {"unknown", {.key = "k-9"}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const domain::analytics::Num price = read->PurchasePrice(c.item);
    EXPECT_EQ(price.IsSet(), c.set);
    // An unset price reads as 0 here, so only IsSet tells it from a price that is 0.
    EXPECT_DOUBLE_EQ(price.Value(), c.euros);
  }

  {
    sync::MutexLock lock(products->mu);
    products->fail_all = apperr::Internal(errs::New("disk"));
  }
  // A failing store must surface as its own error and not as an empty catalogue.
  EXPECT_EQ(CodeOf(catalogue.PurchaseCatalog(ctx::Background(), kNord)), "internal.error");
}

}  // namespace
}  // namespace kalvento::integrations::cataloguelists
