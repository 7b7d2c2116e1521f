#pragma once

// What the tests of the update check and of its daily cycle share: the
// update service's stand-in and the log lines a check leaves.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/integrations/updates/updatestest/update_service.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/logx/capture_handler.h"

namespace kalvento::updatecheck::testing {

struct UpdateLine {
  logx::Level level;
  std::string message;
  friend bool operator==(const UpdateLine&, const UpdateLine&) = default;
};

class UpdateCheckFixture : public ::testing::Test {
 protected:
  // The lines logged since the last call.
  std::vector<UpdateLine> Logged() {
    std::vector<UpdateLine> out;
    auto records = capture_->Records();
    for (std::size_t i = seen_; i < records.size(); ++i) {
      out.push_back({records[i].level, records[i].message});
    }
    seen_ = records.size();
    return out;
  }

  integrations::updates::updatestest::UpdateService service_;
  std::shared_ptr<logx::CaptureHandler> capture_ = std::make_shared<logx::CaptureHandler>();
  logx::Logger log_{capture_};
  std::size_t seen_ = 0;
  const ctx::Context ctx_ = ctx::Background();
};

}  // namespace kalvento::updatecheck::testing
