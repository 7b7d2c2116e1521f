#include "internal/services/server/serverinstallation/installation_identity.h"

#include <gtest/gtest.h>

#include "internal/kernel/apperr/apperr.h"

namespace kalvento::app::installation {
namespace {

class ScriptedBinding final : public BoundReader {
 public:
  errs::Result<BoundInstallation> LoadBound(const ctx::Context&) override { return next; }
  errs::Result<BoundInstallation> next = BoundInstallation{};
};

BoundInstallation BoundTo(std::string_view tenant) {
  return BoundInstallation{.tenant = tenant::MustParse(tenant),
                           .name = "Apotheke",
                           .account_origin = "https://accounts.example",
                           .language = "de",
                           .demo = false,
                           .bound = true};
}

TEST(InstallationIdentityTest, NativeBeforeBindingHasNoIdentityAndIsHealthy) {
  auto binding = std::make_shared<ScriptedBinding>();
  InstallationIdentitySource source(std::shared_ptr<BoundReader>{binding});
  const ctx::Context c = ctx::Background();
  auto found = source.Load(c);
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->found);
  EXPECT_TRUE(source.Required(c).value());
  EXPECT_TRUE(source.HealthyUnbound(c));
  EXPECT_EQ(source.Language(c), "");

  binding->next = errs::Fail(apperr::New("setup.incomplete"));
  EXPECT_TRUE(source.Required(c).value()) << "an incomplete set-up is no identity";
  EXPECT_FALSE(source.HealthyUnbound(c));
  binding->next = errs::Fail(errs::New("database down"));
  EXPECT_FALSE(source.Required(c)) << "other failures pass on";
  EXPECT_EQ(source.Language(c), "");
}

TEST(InstallationIdentityTest, AcceptedBindingCannotChangeUnderARunningProcess) {
  auto binding = std::make_shared<ScriptedBinding>();
  InstallationIdentitySource source(std::shared_ptr<BoundReader>{binding});
  const ctx::Context c = ctx::Background();
  binding->next = BoundTo("nord");
  auto first = source.Load(c);
  ASSERT_TRUE(first && first->found);
  EXPECT_EQ(first->identity.reserved_instance_id, "");
  EXPECT_EQ(source.Language(c), "de");
  EXPECT_FALSE(source.Required(c).value());

  binding->next = BoundTo("sued");
  auto changed = source.Load(c);
  ASSERT_FALSE(changed);
  EXPECT_TRUE(apperr::HasCode(changed.error(), "internal.unavailable"));
  EXPECT_FALSE(source.HealthyUnbound(c));
  binding->next = BoundTo("nord");
  EXPECT_TRUE(source.Load(c)) << "the accepted binding still serves";
}

TEST(InstallationIdentityTest, WithoutASourceOfRecordsThereIsNoIdentity) {
  InstallationIdentitySource legacy(static_cast<const setup::Repository*>(nullptr));
  EXPECT_TRUE(legacy.Required(ctx::Background()).value());
  EXPECT_FALSE(legacy.HealthyUnbound(ctx::Background()));
  InstallationIdentitySource native(std::shared_ptr<BoundReader>{});
  EXPECT_FALSE(native.Load(ctx::Background()));
}

}  // namespace
}  // namespace kalvento::app::installation
