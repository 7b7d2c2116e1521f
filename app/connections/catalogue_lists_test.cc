/*
 * Tests what the server reads per pharmacy for its lists: a digest naming the shop connection and
 * dashboard account behind the delivery options, the options themselves, and purchase prices. The
 * digest tests change a key or password behind a source that is already built and expect the next
 * call to notice. The cache test carries this on to stored options, which vanish under a new
 * digest and return with a reload. The remaining tests put small in-memory readers under the
 * adapters and check which pharmacy is asked, how items are matched and which error code a failure
 * gives.
 */
#include "app/connections/catalogue_lists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/connections/integrations_test_support.h"
#include "app/connections/office_test_support.h"
#include "internal/domain/inventory/inventory_test_support.h"
#include "internal/integrations/telemedicine/provider.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::app::connections::catalogue_lists_test {
namespace {

namespace orders = domain::orders;
using testing::CodeOf;

const tenant::ID kNord = tenant::MustParse("nord");

// Built from the same key at each call, so digests made under separately built scopes can be
// compared: the key takes no part in a difference the tests see.
sourceid::Scope KeyedScope() {
  return *sourceid::Scope::FromKey(std::string(sourceid::kScopeKeySize, 'd'));
}

// The dashboard account the test sets.
class Accounts final : public telemedicine::CredentialSource {
 public:
  // A set failure wins over the account, so a test can break the credentials without clearing the
  // password.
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

// A set-up pool whose pharmacies' simulated shop has the key as it stands.
errs::Result<std::shared_ptr<shoppool::ShopPool>> KeyedPool(const std::string& key) {
  // The configuration function holds the key by reference. A test changes the shop's key by
  // assigning to its own string, and that string has to outlive the pool.
  return shoppool::ShopPool::New(
      {.config_for = [&key](const ctx::Context&, const tenant::ID&) -> errs::Result<shop::Config> {
         shop::Config config;
         config.api_key = ossl::SecretBytes(key);
         config.forced = shop::Mode::kSimulated;
         return config;
       },
       .now = [] { return clock::Instant{}; },
       .zone = clock::UTC(),
       .scope = KeyedScope()});
}

TEST(OfficeDeliverySourceTest, ChangesWithTheShopConnectionAndTheDashboardAccountOnly) {
  std::string key = "key-1";
  auto pool = KeyedPool(key);
  ASSERT_TRUE(pool) << pool.error().Message();
  auto accounts = std::make_shared<Accounts>();
  // Both sources share pool, accounts and scope and differ in the provider alone, so a difference
  // between their digests comes from the provider.
  const OfficeDeliverySource interim =
      NewOfficeDeliverySource({.shop = PoolFingerprint(*pool),
                               .provider = std::string(telemedicine::kProviderVododediInterim),
                               .credentials = accounts,
                               .scope = KeyedScope()});
  const OfficeDeliverySource simulator = NewOfficeDeliverySource({.shop = PoolFingerprint(*pool),
                                                                  .provider = "simulator",
                                                                  .credentials = accounts,
                                                                  .scope = KeyedScope()});
  const ctx::Context c = ctx::Background();
  // A failed read is recorded as a test failure and the test goes on, so the comparisons that
  // follow still run.
  auto digest = [&](const OfficeDeliverySource& f) {
    auto d = f(c, kNord);
    EXPECT_TRUE(d) << d.error().Message();
    return d ? *d : "";
  };
  const std::string first = digest(interim);
  const std::string plain = digest(simulator);
  EXPECT_EQ(first.size(), 64u);
  // Asking twice without a change has to give the same digest, or stored options would be hidden
  // although nothing had happened.
  EXPECT_EQ(digest(interim), first);
  EXPECT_NE(plain, first);

  accounts->password = "pw-2";
  const std::string new_account = digest(interim);
  EXPECT_NE(new_account, first);
  EXPECT_EQ(digest(simulator), plain) << "only the dashboard provider ties options to the account";

  // The new key is compared with new_account and not with first, since the password had already
  // moved the interim digest away from first.
  key = "key-2";
  EXPECT_NE(digest(interim), new_account);
  EXPECT_NE(digest(simulator), plain);

  accounts->failure = apperr::New("partner.not_configured");
  EXPECT_EQ(CodeOf(interim(c, kNord)), "partner.not_configured");
  // The credentials still fail here, yet the code is tenant.unknown: the pharmacy is checked
  // before the account is read.
  EXPECT_EQ(CodeOf(interim(c, tenant::ID())), "tenant.unknown");
}

class OfficeDeliveryOptionsTest : public officetest::OfficeCacheTest {};

TEST_F(OfficeDeliveryOptionsTest, AChangedShopKeyHidesTheStoredOptionsUntilTheNextReload) {
  std::string key = "key-1";
  auto pool = KeyedPool(key);
  ASSERT_TRUE(pool) << pool.error().Message();
  Integrations record;
  // A record without a shop pool has no connection to name, so there is no source at all.
  EXPECT_EQ(OfficeDeliverySourceOf(record, KeyedScope()), nullptr);
  record.shop_pool = *pool;
  // The source goes into the options before Build, which makes the cache from them.
  options_.delivery_source = OfficeDeliverySourceOf(record, KeyedScope());
  Build();
  int number = 100;
  // Gives the orders A-101 to A-104. DHL occurs twice and is listed once, while Express and
  // express stay two values because case counts; capitals sort before small letters.
  for (const char* method : {"Express", "DHL", "express", "DHL"}) {
    orders::OfficeRow row = officetest::Row("A-" + std::to_string(++number));
    row.delivery_method = method;
    upstream_->rows.push_back(row);
  }
  Reload();
  auto values = [&]() {
    auto options = cache_->DeliveryOptions(ctx_, officetest::Nord());
    EXPECT_TRUE(options) << options.error().Message();
    std::vector<std::string> out;
    for (const orders::DeliveryOption& o :
         options.value_or(std::vector<orders::DeliveryOption>{})) {
      out.push_back(o.value);
    }
    return out;
  };
  EXPECT_EQ(values(), (std::vector<std::string>{"DHL", "Express", "express"}));
  key = "key-2";
  // The read itself succeeds and is empty: options stored under the old key's digest are not
  // offered for the new one, and it takes a reload to store them again.
  EXPECT_TRUE(values().empty());
  Reload();
  EXPECT_EQ(values(), (std::vector<std::string>{"DHL", "Express", "express"}));
}

// Delivery options by the pharmacy asked for.
class OptionsByPharmacy final : public orders::DeliveryOptionsReader {
 public:
  errs::Result<std::vector<orders::DeliveryOption>> DeliveryOptions(
      const ctx::Context&, const tenant::ID& pharmacy) override {
    // Keeps the pharmacies in the order of the calls, so a test sees which one the catalogue
    // passed on.
    asked.push_back(pharmacy.String());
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
  EXPECT_EQ(source->asked, (std::vector<std::string>{"vododedi-staging", "nord"}));
  // Without a reader the catalogue can still be built, and the missing part shows as an error at
  // the call.
  EXPECT_EQ(CodeOf(ServerDeliveryCatalogue(nullptr).DeliveryOptions(ctx::Background(), kNord)),
            "internal.unavailable");
}

TEST(PurchaseCatalogueTest, PricesTheLocalProductsThatHaveAPurchasePrice) {
  auto products = std::make_shared<domain::inventory::fixtures::MemoryProducts>();
  {
    // The lock guards the records while they are set, and the block gives it up before the
    // catalogue reads them.
    sync::MutexLock lock(products->mu);
    // The price is held in hundredths: 850 per gram reads as 8.5 euros below.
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
  const Case cases[] = {
      {"by key", {.key = "k-1"}, true, 8.5},      {"by PZN", {.pzn = "0001"}, true, 8.5},
      {"by slug", {.slug = "slug-1"}, true, 8.5}, {"no price", {.key = "k-2"}, false, 0},
      {"unknown", {.key = "k-9"}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A product without a price and an unknown product both give an unset number whose value reads
    // as 0, so IsSet is what tells them from a price of zero.
    const domain::analytics::Num price = read->PurchasePrice(c.item);
    EXPECT_EQ(price.IsSet(), c.set);
    EXPECT_DOUBLE_EQ(price.Value(), c.euros);
  }

  {
    sync::MutexLock lock(products->mu);
    products->fail_all = apperr::Internal(errs::New("disk"));
  }
  // The earlier successful read does not cover for the failure: the products are read again and
  // the error comes through.
  EXPECT_EQ(CodeOf(catalogue.PurchaseCatalog(ctx::Background(), kNord)), "internal.error");
}

}  // namespace
}  // namespace kalvento::app::connections::catalogue_lists_test
