/*
 * Runs two tables of cases: mail options through Check and then OrderWrite, and delivery texts
 * through ValidDeliveryFilter. A mail case that Check refuses is answered into a recorder to pin
 * down the problem body, and never reaches OrderWrite.
 */
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "internal/httpapi/orders/order_routes.h"
#include "internal/httpapi/response/problem.h"
#include "internal/platform/httpx/recorder.h"

namespace kalvento::httpapi::orders {
namespace {

TEST(ApiRoomsMailTest, MailOptionsBecomeTheStatusWritesMailPart) {
  struct Case {
    std::string name;
    MailRequest in;
    bool valid;
    bool send_mail = false;
    bool send_bcc = false;
    std::string template_id = "";
    std::optional<std::string> subject = std::nullopt;
  };
  // The bounds are met from both sides for the text: 100000 bytes pass and 100001 are refused.
  // Subject and template are tried one byte over, at 1001 and 257.
  const std::vector<Case> cases = {
      {"mail without copy flag sends the copy",
       {true, std::nullopt, " t-1 ", "Hallo", "Text"},
       true,
       true,
       true,
       "t-1",
       "Hallo"},
      {"mail with copy off",
       {true, false, "t-1", std::nullopt, std::nullopt},
       true,
       true,
       false,
       "t-1",
       std::nullopt},
      {"copy alone carries the texts",
       {std::nullopt, true, "t-2", "S", std::nullopt},
       true,
       false,
       true,
       "t-2",
       "S"},
      {"no mail drops the texts",
       {false, std::nullopt, "t-1", "Betreff", "Text"},
       true,
       false,
       false,
       "",
       std::nullopt},
      {"nothing given", {}, true, false, false, "", std::nullopt},
      {"text at its bound",
       {true, std::nullopt, "", std::nullopt, std::string(100000, 'x')},
       true,
       true,
       true,
       "",
       std::nullopt},
      {"text over its bound",
       {true, std::nullopt, "", std::nullopt, std::string(100001, 'x')},
       false,
       false,
       false,
       "",
       std::nullopt},
      {"subject over its bound",
       {true, std::nullopt, "", std::string(1001, 's'), std::nullopt},
       false,
       false,
       false,
       "",
       std::nullopt},
      {"template over its bound",
       {true, std::nullopt, std::string(257, 't'), {}, {}},
       false,
       false,
       false,
       "",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    httpx::ResponseRecorder rec;
    const errs::Result<void> checked = c.in.Check();
    EXPECT_EQ(checked.has_value(), c.valid);
    // For a refused case the expected mail values are only fillers; the continue below leaves
    // before they are compared.
    if (!c.valid) {
      // The refusal as a route answers it.
      response::Error(rec, checked.error());
      EXPECT_EQ(rec.code(), 400);
      EXPECT_NE(rec.body().find(R"("code":"request.invalid_parameter")"), std::string::npos);
      // Check does not say which member was too long, so the body must carry no params.
      EXPECT_EQ(rec.body().find("params"), std::string::npos) << rec.body();
      continue;
    }
    EXPECT_TRUE(rec.body().empty());
    const domain::orders::StatusWrite w = c.in.OrderWrite("shop-7");
    EXPECT_EQ(w.shop_id, "shop-7");
    EXPECT_EQ(w.send_mail, c.send_mail);
    EXPECT_EQ(w.send_bcc, c.send_bcc);
    EXPECT_EQ(w.mail_template_id, c.template_id);
    EXPECT_EQ(w.mail_subject, c.subject);
  }
}

TEST(ApiRoomsMailTest, DeliveryFiltersAreBoundedPrintableText) {
  // The empty text passes while three spaces do not, and the length limit lies between 128 and 129
  // bytes. The Cyrillic case guards against a check made byte by byte: its UTF-8 holds bytes such
  // as 0x9f and 0x87, which taken singly fall in the C1 control range, though the letters are
  // printable.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"DHL Express", true},
      {std::string(128, 'd'), true},
      {std::string(129, 'd'), false},
      {"   ", false},
      {"DHL\tExpress", false},
      {"Abholung\x7f", false},
      {"Versand \xc2\x85", false},                         // U+0085, a C1 control
      {"\xd0\x9f\xd0\xbe\xd1\x87\xd1\x82\xd0\xb0", true},  // Cyrillic letters only
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(ValidDeliveryFilter(text), want) << text;
  }
}

}  // namespace
}  // namespace kalvento::httpapi::orders
