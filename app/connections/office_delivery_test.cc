/*
 * Checks that delivery options kept by the office cache disappear from reads once the shop key
 * behind their source changes, and come back after the next reload.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/connections/office_test_support.h"
#include "app/connections/office_wiring.h"
#include "internal/integrations/cataloguelists/cataloguelists_test_support.h"

namespace kalvento::app::connections::office_delivery_test {
namespace {

namespace orders = domain::orders;
using integrations::cataloguelists::cataloguetest::KeyedPool;
using integrations::cataloguelists::cataloguetest::KeyedScope;

class OfficeDeliveryOptionsTest : public officetest::OfficeCacheTest {};

TEST_F(OfficeDeliveryOptionsTest, AChangedShopKeyHidesTheStoredOptionsUntilTheNextReload) {
  std::string key = "key-1";
  auto pool = KeyedPool(key);
  ASSERT_TRUE(pool) << pool.error().Message();
  Integrations record;
  // Without a pool in the record there is nothing to fingerprint, so the source is null.
  EXPECT_EQ(OfficeDeliverySourceOf(record, KeyedScope()), nullptr);
  record.shop_pool = *pool;
  options_.delivery_source = OfficeDeliverySourceOf(record, KeyedScope());
  Build();
  int number = 100;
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
  // Four rows give three options: the two DHL rows fold into one, while Express and express stay
  // apart because case counts.
  EXPECT_EQ(values(), (std::vector<std::string>{"DHL", "Express", "express"}));
  // Only the string changes and the source is not rebuilt. The read must still succeed, as the
  // helper checks, but with an empty list.
  key = "key-2";
  EXPECT_TRUE(values().empty());
  Reload();
  EXPECT_EQ(values(), (std::vector<std::string>{"DHL", "Express", "express"}));
}

}  // namespace
}  // namespace kalvento::app::connections::office_delivery_test
