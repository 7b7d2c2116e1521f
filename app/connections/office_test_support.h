#pragma once

// The office cache's test helpers for the composition root's tests, with a
// start-up pool on the simulated shop.

#include <gtest/gtest.h>

#include <memory>

#include "internal/integrations/office/office_test_support.h"
#include "internal/integrations/shoppool/pool.h"

namespace kalvento::app::connections::officetest {

using namespace ::kalvento::integrations::office::officetest;  // NOLINT: the shared helpers
namespace orders = domain::orders;

// A start-up pool on the simulated shop, which serves the demonstration
// pharmacy's orders.
inline std::shared_ptr<integrations::shoppool::ShopPool> SimulatedPool(clock::NowFunc now) {
  auto opened = integrations::shoppool::NewShopPool(
      {.owner = {},
       .now = std::move(now),
       .zone = clock::UTC(),
       .scope = *sourceid::Scope::FromKey(std::string(sourceid::kScopeKeySize, 's'))});
  EXPECT_TRUE(opened) << opened.error().Message();
  return opened ? opened->pool : nullptr;
}

}  // namespace kalvento::app::connections::officetest
