#include "internal/services/bootstrap/connection_document.h"

#include <gtest/gtest.h>

#include "internal/platform/jsonx/writer.h"
#include "internal/platform/ossl/pem.h"
#include "internal/services/bootstrap/bootstrap_test_support.h"
#include "internal/services/bootstrap/errors.h"

namespace kalvento::bootstrap {
namespace {

std::string Quote(std::string_view text) {
  std::string out;
  jsonx::AppendString(out, text, jsonx::StringMode::kPlain);
  return out;
}

class ConnectionDocument : public ::testing::Test {
 protected:
  ServerListener listener = fixtures::Listener();
  std::string ca = Quote(listener.ca_certificate_pem);
  clock::Instant now = fixtures::kGenerated + std::chrono::hours(24);

  std::string Doc(std::string_view members) { return "{" + std::string(members) + "}"; }
  std::string Members(std::string_view origin = "\"https://192.168.1.20:17483\"") {
    return "\"format\":\"kalvento-server-connection\",\"version\":1,\"origin\":" +
           std::string(origin) + ",\"caCertificatePEM\":" + ca;
  }
};

TEST_F(ConnectionDocument, ExportsAndParsesBack) {
  auto doc = ExportServerConnectionMode(listener, now, true);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(*doc,
            "{\"demo\":true,\"format\":\"kalvento-server-connection\",\"version\":1,"
            "\"origin\":\"https://192.168.1.20:17483\",\"caCertificatePEM\":" +
                ca + "}");
  auto parsed = ParseServerConnection(*doc, now);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_TRUE(parsed->demo);
  EXPECT_EQ(parsed->origin, listener.origin);
  EXPECT_EQ(parsed->ca_certificate, listener.ca_certificate_pem);
  EXPECT_EQ(parsed->device_token, "");

  auto plain = ExportServerConnectionMode(listener, now, false);
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(plain->starts_with("{\"format\":"));
  EXPECT_FALSE(ParseServerConnection(*plain, now)->demo);
}

TEST_F(ConnectionDocument, DecodesStrictly) {
  struct Case {
    const char* name;
    std::string doc;
    bool ok;
  };
  const std::string block = listener.ca_certificate_pem;
  const Case cases[] = {
      {"canonical", Doc(Members()), true},
      {"another order",
       "{\"caCertificatePEM\":" + ca +
           ",\"origin\":\"https://192.168.1.20:17483\",\"version\":1,\"format\":"
           "\"kalvento-server-connection\"}",
       true},
      {"demo false written", Doc("\"demo\":false," + Members()), true},
      {"white space around", " \n" + Doc(Members()) + "\n\t", true},
      {"member in another case", Doc(Members() + ",\"Format\":\"x\""), false},
      {"format in another case",
       "{\"Format\":\"kalvento-server-connection\",\"version\":1,\"origin\":\"https://h\","
       "\"caCertificatePEM\":" +
           ca + "}",
       false},
      {"extra member", Doc(Members() + ",\"comment\":\"hi\""), false},
      {"origin twice", Doc(Members() + ",\"origin\":\"https://h\""), false},
      {"trailing object", Doc(Members()) + "{}", false},
      {"missing member",
       Doc("\"format\":\"kalvento-server-connection\",\"version\":1,"
           "\"origin\":\"https://h\""),
       false},
      {"wrong format",
       Doc("\"format\":\"other\",\"version\":1,\"origin\":\"https://h\","
           "\"caCertificatePEM\":" +
           ca),
       false},
      {"version 2",
       Doc("\"format\":\"kalvento-server-connection\",\"version\":2,"
           "\"origin\":\"https://h\",\"caCertificatePEM\":" +
           ca),
       false},
      {"version 1.0",
       Doc("\"format\":\"kalvento-server-connection\",\"version\":1.0,"
           "\"origin\":\"https://h\",\"caCertificatePEM\":" +
           ca),
       false},
      {"demo as text", Doc("\"demo\":\"true\"," + Members()), false},
      {"version as text",
       Doc("\"format\":\"kalvento-server-connection\",\"version\":\"1\","
           "\"origin\":\"https://h\",\"caCertificatePEM\":" +
           ca),
       false},
      {"an array", "[" + Doc(Members()) + "]", false},
      {"65537 bytes", Doc(Members()) + std::string(65537 - Doc(Members()).size(), ' '), false},
      {"invalid UTF-8", Doc(Members() + ",\"x\":\"\xff\""), false},
      {"trailing slash", Doc(Members("\"https://192.168.1.20:17483/\"")), false},
      {"path", Doc(Members("\"https://h/p\"")), false},
      {"query", Doc(Members("\"https://h?q\"")), false},
      {"fragment", Doc(Members("\"https://h#f\"")), false},
      {"user", Doc(Members("\"https://u@h\"")), false},
      {"http", Doc(Members("\"http://h\"")), false},
      {"port 0", Doc(Members("\"https://h:0\"")), false},
      {"port with leading zero", Doc(Members("\"https://h:0443\"")), false},
      {"host 0.0.0.0", Doc(Members("\"https://0.0.0.0\"")), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseServerConnectionStructure(c.doc);
    EXPECT_EQ(got.has_value(), c.ok);
    if (!got) {
      EXPECT_EQ(got.error(), kErrInvalidProfile);
    }
  }
  EXPECT_TRUE(ParseServerConnectionStructure(Doc(Members()) +
                                             std::string(65536 - Doc(Members()).size(), ' ')));
}

TEST_F(ConnectionDocument, WantsOneSelfSignedCA) {
  const std::string block = listener.ca_certificate_pem;
  for (const std::string& pem : {block + block, "text\n" + block, listener.certificate_pem,
                                 ossl::EncodePEM("CERTIFICATE", "not DER")}) {
    ca = Quote(pem);
    EXPECT_EQ(ParseServerConnectionStructure(Doc(Members())).error(), kErrInvalidProfile);
  }
}

TEST_F(ConnectionDocument, AnExpiredCAFailsOnlyTheTimedParse) {
  // Made in 2010: the CA ended in 2020.
  const clock::Instant then{std::chrono::seconds(1262304000)};
  const ServerListener old = fixtures::Listener("https://server.lan", then);
  auto doc = ExportServerConnectionMode(old, then + std::chrono::hours(1), false);
  ASSERT_TRUE(doc.has_value());
  EXPECT_TRUE(ParseServerConnectionStructure(*doc).has_value());
  EXPECT_TRUE(ParseServerConnection(*doc, then + std::chrono::hours(1)).has_value());
  EXPECT_EQ(ParseServerConnection(*doc, now).error(), kErrInvalidProfile);
  EXPECT_EQ(ParseServerConnection(*doc, then - std::chrono::hours(1)).error(), kErrInvalidProfile);
  EXPECT_EQ(ParseServerConnection(*doc, clock::kZeroInstant).error(), kErrInvalidProfile);
  // Exporting needs material valid at the time given.
  EXPECT_EQ(ExportServerConnectionMode(old, now, false).error(), kErrInvalidProfile);
}

}  // namespace
}  // namespace kalvento::bootstrap
