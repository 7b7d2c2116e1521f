#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/domain/settings/service.h"
#include "internal/kernel/showcase/showcase.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/repository/settings/repository.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::showcase {
namespace showcase_store_test {

// The showroom switch through the settings service on PostgreSQL, wired as
// the start-up wires it.
class ShowcaseStoreTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    service_ = std::make_shared<domain::settings::Service>(
        std::make_shared<repository::settings::ServiceStore>(
            std::make_shared<repository::settings::Repository>(*st_)));
  }

  SettingsWriter Writer() {
    return [service = service_](const ctx::Context& c, const tenant::ID& t) -> errs::Result<void> {
      KV_TRY(service->EnableShowcase(c, t));
      return {};
    };
  }

  static config::Lookup Set() {
    return [](std::string_view) -> std::optional<std::string> { return "1"; };
  }

  const tenant::ID pharmacy_ = tenant::MustParse("nord");
  const store::Collection settings_ = store::ParseCollection("settings").value();
  std::shared_ptr<domain::settings::Service> service_;
  logx::Logger quiet_;
};

TEST_F(ShowcaseStoreTest, SwitchSetsTheFiveMembersAndKeepsTheRest) {
  PutRaw(pharmacy_, settings_, "settings",
         R"({"testMode":false,"theme":"mint","vododedi":{"source":"partner-api"},)"
         R"("cannabis":{"cannabisEtikettEnabled":false,"qrOnEtikettEnabled":false,)"
         R"("protokollEnabled":false,"haNumber":"HA-7"}})");
  std::int64_t protocols = 0;
  const std::vector<Source> sources{
      {"Protokolle", [&](const ctx::Context&, const tenant::ID&) -> errs::Result<std::int64_t> {
         return protocols;
       }}};

  const Applied on = Apply(ctx_, Set(), pharmacy_, sources, Writer(), quiet_);
  ASSERT_FALSE(on.err) << on.err.Message();
  EXPECT_TRUE(on.decision.active);
  auto s = service_->Load(ctx_, pharmacy_);
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->vododedi.source, "demo");
  EXPECT_TRUE(s->test_mode);
  EXPECT_TRUE(s->cannabis.label_enabled);
  EXPECT_TRUE(s->cannabis.qr_on_label_enabled);
  EXPECT_TRUE(s->cannabis.protocol_enabled);
  EXPECT_EQ(s->theme, "mint");
  EXPECT_EQ(s->cannabis.ha_number, "HA-7");

  // Real data arriving later refuse the switch but never take the stored
  // values back.
  protocols = 3;
  const Applied refused = Apply(ctx_, Set(), pharmacy_, sources, Writer(), quiet_);
  EXPECT_EQ(refused.decision.reason_word, "real_data_present");
  auto kept = service_->Load(ctx_, pharmacy_);
  ASSERT_TRUE(kept) << kept.error().Message();
  EXPECT_TRUE(kept->test_mode);
  EXPECT_EQ(kept->vododedi.source, "demo");
}

TEST_F(ShowcaseStoreTest, SwitchOnAPharmacyWithoutSettings) {
  const Applied on = Apply(ctx_, Set(), pharmacy_, {}, Writer(), quiet_);
  ASSERT_FALSE(on.err) << on.err.Message();
  auto s = service_->Load(ctx_, pharmacy_);
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_TRUE(s->test_mode);
  EXPECT_EQ(s->vododedi.source, "demo");
}

}  // namespace showcase_store_test
}  // namespace kalvento::showcase
