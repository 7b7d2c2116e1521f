#pragma once

// What the tests of the sweeps and of the cycles that run them share.

#include <memory>
#include <string>
#include <vector>

#include "app/apptest/test_support.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/services/sweeps/retention.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::sweeps::testing {

inline std::vector<std::string> MessagesOf(const logx::CaptureHandler& h) {
  std::vector<std::string> out;
  for (const auto& r : h.Records()) out.push_back(r.message);
  return out;
}

// The retention sweep over a layered store on PostgreSQL, writing through
// its guard's housekeeping view as the runtime names it, logging to
// capture_.
class RetentionStoreTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  RetentionSweepDeps SweepDeps(std::vector<tenant::ID> pharmacies) {
    return RetentionSweepDeps{.store = st_.get(),
                              .housekeeping = stack_.housekeeping,
                              .pharmacies = app::apptest::FixedPharmacies(std::move(pharmacies)),
                              .log = logx::Logger(capture_)};
  }
  std::shared_ptr<logx::CaptureHandler> capture_ = std::make_shared<logx::CaptureHandler>();
};

}  // namespace kalvento::sweeps::testing
