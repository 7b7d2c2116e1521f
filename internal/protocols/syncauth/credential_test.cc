#include "internal/protocols/syncauth/credential.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "internal/platform/format/format.h"
#include "internal/platform/jsonx/jsonx.h"
#include "internal/platform/logx/logx.h"

namespace kalvento::syncauth {
namespace {

constexpr std::string_view kToken = "KVT1.c3luYy1jcmVkZW50aWFs.secretpart";

TEST(Credential, NewAndAuthorize) {
  EXPECT_EQ(New("  " + std::string(kToken) + "\r\n"), New(kToken));
  EXPECT_TRUE(New("KVP1.abc").IsZero());
  EXPECT_TRUE(New("kvt1.abc").IsZero());
  EXPECT_TRUE(New("KVT1").IsZero());

  httpx::ClientRequest request;
  request.header.Set("Authorization", "Bearer old");
  ASSERT_TRUE(New(kToken).Authorize(&request).has_value());
  EXPECT_EQ(request.header.Get("Authorization"), "Bearer " + std::string(kToken));

  httpx::ClientRequest untouched;
  auto missing = Credential().Authorize(&untouched);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), "syncauth: credential is missing");
  EXPECT_TRUE(untouched.header.empty());
}

TEST(Credential, PrintedForms) {
  const Credential c = New(kToken);
  std::string log;
  logx::Logger logger(std::make_shared<logx::TextHandler>(
      [&log](std::string_view line) -> errs::Result<void> {
        log += line;
        return {};
      },
      logx::TextHandlerOptions{.omit_time = true}));
  logger.Info("avatar", "credential", c);
  std::ostringstream os;
  os << c;
  EXPECT_EQ(format::Sprintf("%v", c), "<sync credential redacted>");
  EXPECT_EQ(os.str(), "<sync credential redacted>");
  EXPECT_EQ(c.DebugString(), "syncauth.Credential{<redacted>}");
  EXPECT_EQ(log, "level=INFO msg=avatar credential=\"<sync credential redacted>\"\n");
  EXPECT_EQ(*jsonx::Encode(c), "null");
}

}  // namespace
}  // namespace kalvento::syncauth
