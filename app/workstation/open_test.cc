#include "app/workstation/open.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/apptest/test_support.h"

namespace kalvento::app::workstation {
namespace {

namespace fs = std::filesystem;

TEST(OpenWorkstationTest, OnlyTheDesktopHasAWorkstation) {
  apptest::TempDir dir;
  config::Config server;
  server.data_dir = dir.path();
  int asked = 0;
  auto none = OpenWorkstation(
      nullptr, nullptr,
      [&]() -> errs::Result<std::string> {
        ++asked;
        return std::string("machine");
      },
      server);
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_EQ(*none, nullptr);
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(fs::exists(dir.Join("workstation.identity")));

  config::Config desktop = server;
  desktop.deployment = config::kDesktop;
  auto unread = OpenWorkstation(
      nullptr, nullptr,
      []() -> errs::Result<std::string> { return errs::Fail(kErrNoSystemIdentity); }, desktop);
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error().Message(),
            "workstation: read OS identity: workstation: the system did not report its "
            "installation identity");
  EXPECT_TRUE(errs::Is(unread.error(), kErrNoSystemIdentity));
  EXPECT_FALSE(fs::exists(dir.Join("workstation.identity")));
}

}  // namespace
}  // namespace kalvento::app::workstation
