#include "internal/platform/runtoken/run_token.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace kalvento::runtoken {
namespace {

TEST(RunTokenTest, OneTokenForTheWholeProcessFromEveryThread) {
  const std::string& first = ThisRun();
  EXPECT_EQ(first.size(), 32u);
  std::string seen;
  std::thread other([&] { seen = ThisRun(); });
  other.join();
  EXPECT_EQ(seen, first);
  EXPECT_EQ(&ThisRun(), &first);
}

}  // namespace
}  // namespace kalvento::runtoken
