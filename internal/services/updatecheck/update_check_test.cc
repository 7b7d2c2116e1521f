#include "internal/services/updatecheck/update_check.h"

#include <gtest/gtest.h>

#include "internal/services/updatecheck/update_check_test_support.h"

namespace kalvento::updatecheck {
namespace {

using integrations::updates::updatestest::UpdateService;
using testing::UpdateLine;
using UpdateCheckTest = testing::UpdateCheckFixture;

TEST_F(UpdateCheckTest, OutcomesOfSuccessiveChecks) {
  UpdateCheck check(
      std::make_unique<const integrations::updates::Checker>(service_.CheckerOptions()), log_);
  const UpdateLine offered{logx::Level::kInfo, "update check: a newer version is offered"};
  const UpdateLine older{
      logx::Level::kWarn,
      "update check: the service offered an OLDER manifest than one already seen — "
      "a service that keeps serving an old manifest holds this pharmacy on the "
      "version it is on"};
  const UpdateLine unsigned_{
      logx::Level::kError,
      "update check: the offered manifest is NOT signed by the release key — "
      "somebody is offering this pharmacy a version nobody signed"};
  const UpdateLine no_answer{logx::Level::kInfo, "update check: no answer"};
  struct Step {
    const char* name;
    std::function<void()> serve;
    std::vector<UpdateLine> logged;
    std::int64_t highest;
  };
  // Manifest number and version are judged apart. Number 7 is refused although it names 1.5.0,
  // while number 11 is accepted with 1.3.0, logs nothing and still raises the highest number to
  // 11.
  const Step steps[] = {
      {"newer release",
       [&] { service_.Publish(UpdateService::Release(9, "1.4.0")); },
       {offered},
       9},
      {"the same manifest the next day", [] {}, {}, 9},
      {"an older manifest",
       [&] { service_.Publish(UpdateService::Release(7, "1.5.0")); },
       {older},
       9},
      {"signed by another key",
       [&] {
         // Number 10 is above the remembered 9, so only the foreign signature can make this check
         // fail.
         service_.PublishSigned(UpdateService::SignWith(ossl::SecretBytes(std::string(32, '\x07')),
                                                        UpdateService::Release(10, "1.5.0")));
       },
       {unsigned_},
       9},
      {"an error page", [&] { service_.Answer(503, "busy"); }, {no_answer}, 9},
      {"the running version",
       [&] { service_.Publish(UpdateService::Release(11, "1.3.0")); },
       {},
       11},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.serve();
    check.Once(ctx_);
    EXPECT_EQ(Logged(), step.logged);
    EXPECT_EQ(check.Highest(), step.highest);
  }
  const std::string first = capture_->Lines()[0];
  EXPECT_NE(first.find("version=1.4.0"), std::string::npos) << first;
  EXPECT_NE(first.find("releasedAt="), std::string::npos) << first;
}

TEST_F(UpdateCheckTest, CheckerOnlyWithAKeyAndAnOrigin) {
  config::Config config;
  config.sync_base_url = service_.Origin();
  EXPECT_EQ(UpdateCheckerOf(config, std::nullopt), nullptr);
  // One byte short of the 32 a key must have.
  EXPECT_EQ(UpdateCheckerOf(config, std::string(31, 'k')), nullptr);
  config.sync_base_url = "  ";
  EXPECT_EQ(UpdateCheckerOf(config, service_.Key()), nullptr);

  config.sync_base_url = service_.Origin();
  auto checker = UpdateCheckerOf(config, service_.Key(), service_.Client());
  ASSERT_NE(checker, nullptr);
  service_.Publish(UpdateService::Release(3, "1.4.0"));
  ASSERT_TRUE(checker->Check(ctx_, 0));
  // One check makes exactly one request, and its query carries the fixed channel and platform.
  const auto requests = service_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].query, "channel=stable&platform=linux-amd64");
}

}  // namespace
}  // namespace kalvento::updatecheck
