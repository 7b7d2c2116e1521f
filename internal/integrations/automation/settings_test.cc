#include "internal/integrations/automation/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/domain/prescriptions/prescriptions_test_support.h"
#include "internal/repository/settings/repository.h"
#include "internal/store/records.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::integrations::automation {
namespace {

TEST(AutomationOfTest, EachMemberReadsOnItsOwnWithItsDefault) {
  struct Case {
    const char* name;
    std::string document;
    bool enabled;
    std::string mode;
    bool to_customer, bcc;
    std::optional<std::string> subject, text;
    std::string template_id;
    std::vector<std::string> allow_list;
  };
  const std::vector<Case> cases = {
      {"no document", "", false, "alle", true, true, {}, {}, "", {}},
      {"no cannabis member", R"({"pharmacy":{}})", false, "alle", true, true, {}, {}, "", {}},
      {"cannabis not an object", R"({"cannabis":[]})", false, "alle", true, true, {}, {}, "", {}},
      {"not JSON", R"({"cannabis":)", false, "alle", true, true, {}, {}, "", {}},
      {"every member",
       R"({"cannabis":{"autoRezeptannahme":true,"autoRezeptModus":"nurFreigegebene",
           "autoRezeptannahmeSendMail":false,"autoRezeptannahmeSendBcc":false,
           "autoRezeptannahmeMailSubject":"Ihr Rezept","autoRezeptannahmeMailText":"Hallo",
           "autoRezeptannahmeMailTemplateId":"  tpl-7 ","autoRezeptTelemediziner":["Dr. A","Dr. B"]}})",
       true,
       "nurFreigegebene",
       false,
       false,
       "Ihr Rezept",
       "Hallo",
       "tpl-7",
       {"Dr. A", "Dr. B"}},
      {"mode in other letter case",
       R"({"cannabis":{"autoRezeptModus":"NurFreigegebene"}})",
       false,
       "alle",
       true,
       true,
       {},
       {},
       "",
       {}},
      {"nulls keep the defaults",
       R"({"cannabis":{"autoRezeptannahme":null,"autoRezeptannahmeSendMail":null,
           "autoRezeptannahmeMailSubject":null,"autoRezeptTelemediziner":null}})",
       false,
       "alle",
       true,
       true,
       {},
       {},
       "",
       {}},
      {"a damaged member spoils only itself",
       R"({"cannabis":{"autoRezeptannahme":"yes","autoRezeptannahmeSendBcc":false,
           "autoRezeptTelemediziner":["Dr. A",7],"autoRezeptannahmeMailText":""}})",
       false,
       "alle",
       true,
       false,
       {},
       "",
       "",
       {}},
      {"the last of a repeated member",
       R"({"cannabis":{"autoRezeptannahme":false,"autoRezeptannahme":true}})",
       true,
       "alle",
       true,
       true,
       {},
       {},
       "",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const telemedicine::Automation a = AutomationOf(c.document);
    EXPECT_EQ(a.enabled, c.enabled);
    EXPECT_EQ(a.gate.mode, c.mode);
    EXPECT_EQ(a.gate.allow_list, c.allow_list);
    ASSERT_TRUE(a.mail.has_value());
    EXPECT_EQ(a.mail->to_customer, c.to_customer);
    EXPECT_EQ(a.mail->bcc_pharmacy, c.bcc);
    EXPECT_EQ(a.mail_subject, c.subject);
    EXPECT_EQ(a.mail_text, c.text);
    EXPECT_EQ(a.mail_template_id, c.template_id);
    EXPECT_EQ(a.interval, std::chrono::nanoseconds::zero());
  }
}

class AutomationSettingsTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  const tenant::ID nord = tenant::MustParse("apotheke-nord");
};

TEST_F(AutomationSettingsTest, AStoredDocumentSwitchesTheAutomationAndNoneLeavesItOff) {
  auto repo = std::make_shared<repository::settings::Repository>(*st_);
  AutomationSettings settings(repo);
  auto none = settings.PrescriptionAutomation(ctx_, nord);
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_FALSE(none->enabled);

  PutRaw(nord, store::ParseCollection("settings").value(), "settings",
         R"({"cannabis":{"autoRezeptannahme":true,"autoRezeptTelemediziner":["Dr. A"]}})");
  auto stored = settings.PrescriptionAutomation(ctx_, nord);
  ASSERT_TRUE(stored) << stored.error().Message();
  EXPECT_TRUE(stored->enabled);
  EXPECT_EQ(stored->gate.allow_list, std::vector<std::string>{"Dr. A"});

  // A document that is no object is a broken store, never "switched off".
  PutRaw(nord, store::ParseCollection("settings").value(), "settings", "[]");
  auto broken = settings.PrescriptionAutomation(ctx_, nord);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(apperr::HasCode(broken.error(), "internal.error")) << broken.error().Message();
}

}  // namespace
}  // namespace kalvento::integrations::automation
