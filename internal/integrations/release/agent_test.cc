/*
 * Drives the agent client against a fake HTTP agent whose handler is written in the test, and
 * checks both what the client returns and what it sent. Covered are the origin rules, the reading
 * of names, signing with its failures, identifying, an agent that has gone, and TLS. The fake
 * keeps the last request it saw, which tests read back after the call.
 */
#include "internal/integrations/release/agent.h"

#include <gtest/gtest.h>

#include "internal/integrations/release/errors.h"
#include "internal/integrations/release/release_test_support.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/ossl/sha256.h"

namespace kalvento::integrations::release {
namespace {

using fixtures::FakeAgent;
using fixtures::Reply;

TEST(AgentTest, OriginChecks) {
  struct Case {
    const char* origin;
    const char* sign;  // the endpoint, or nullptr when refused
    const char* message;
  };
  // localhost is refused over http although it usually means this computer, because the rule takes
  // loopback IP literals and not names; over https it is accepted. The address under /agent/ shows
  // that a path prefix is kept and its trailing slash is not doubled.
  const Case cases[] = {
      {"http://127.0.0.1:8088", "http://127.0.0.1:8088/sign", ""},
      {" http://[::1]:9/agent/ ", "http://[::1]:9/agent/sign", ""},
      {"https://localhost", "https://localhost/sign", ""},
      {"http://localhost:8088", nullptr, "\"localhost:8088\" is not loopback, so it must be https"},
      {"http://10.0.0.5", nullptr, "\"10.0.0.5\" is not loopback, so it must be https"},
      {"https://agent/?x=1", nullptr, "must be a bare origin"},
      {"https://agent/#top", nullptr, "must be a bare origin"},
      {"ftp://127.0.0.1", nullptr, "must be http or https, got \"ftp\""},
      {"   ", nullptr, "no signature agent address"},
      {"/just/a/path", nullptr, "has no host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    // Building an agent sends no request, so nothing has to listen at these addresses.
    auto agent = NewAgent(c.origin, {});
    if (c.sign == nullptr) {
      ASSERT_FALSE(agent);
      EXPECT_TRUE(errs::Is(agent.error(), kErrUnusableConfiguration));
      EXPECT_NE(agent.error().Message().find(c.message), std::string::npos)
          << agent.error().Message();
      continue;
    }
    ASSERT_TRUE(agent) << agent.error().Message();
    EXPECT_EQ((*agent)->endpoint(), c.sign);
  }
  EXPECT_EQ(NewAgent("http://127.0.0.1:8088", {}).value()->identify(),
            "http://127.0.0.1:8088/identify");
}

TEST(AgentTest, CommonNameOf) {
  EXPECT_EQ(CommonNameOf(R"(CN=Muster\, Erika,O=Praxis)"), std::string("Muster, Erika"));
  // Three parts result: "cn= " is blank and passed over, "O=X" is another attribute, and the plus
  // sign starts the part that gives the name.
  EXPECT_EQ(CommonNameOf("cn= ,O=X+CN=Erika Muster"), std::string("Erika Muster"));
  EXPECT_TRUE(errs::Is(CommonNameOf("O=Praxis").error(), kErrCertificateNoSigner));
}

std::string DigestOf(std::string_view payload) {
  return encoding::kStdBase64.Encode(ossl::SHA256(payload));
}

TEST(AgentTest, SignsThroughTheAgent) {
  // The characters <, & and > are there to show the HTML-safe escaping in the request body checked
  // at the end.
  const std::string payload = R"({"nr":"A-D01","note":"<&>"})";
  // The answer has OK in capitals, spaces around alg and an unknown member, none of which may make
  // it fail.
  FakeAgent fake([&](httpx::ResponseWriter& w, const FakeAgent::Seen&) {
    Reply(
        w, 200,
        R"({"OK":true,"value":"c2ln","alg":" RSA-SHA256 ","certSubject":"CN=Erika Muster,O=Praxis",)"
        R"("certSerial":"01","certChain":["AAAA"],"digestB64":")" +
            DigestOf(payload) + R"(","extra":1})");
  });
  const auto agent = NewAgent(fake.origin(), ossl::SecretBytes("tok")).value();
  auto got = agent->SignRelease(ctx::Background(), payload);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->value, "c2ln");
  EXPECT_EQ(got->algorithm, "RSA-SHA256");
  EXPECT_EQ(got->signer_name, "Erika Muster");
  EXPECT_EQ(got->container, domain::batchproduction::SignatureContainer::kRawPKCS11);
  ASSERT_TRUE(got->certificate);
  EXPECT_EQ(got->certificate->chain, std::vector<std::string>{"AAAA"});
  const auto seen = fake.last();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.path, "/sign");
  EXPECT_EQ(seen.header.Get("X-Sign-Token"), "tok");
  EXPECT_EQ(seen.header.Get("Content-Type"), "application/json");
  // The payload travels as a JSON string, not as a nested object, so its own quotes are escaped.
  EXPECT_EQ(seen.body, R"({"payload":"{\"nr\":\"A-D01\",\"note\":\"\u003c\u0026\u003e\"}"})");
}

TEST(AgentTest, SigningFailures) {
  const std::string payload = "{}";
  struct Case {
    const char* name;
    int status;
    std::string body;
    errs::Error want;
  };
  // The statuses matter as much as the bodies: the HTML page under 500 is a refusal, whereas a
  // non-object under 200 is unreadable. The digest case signs {} but gets the digest of [] back.
  const Case cases[] = {
      {"value of spaces", 200, R"({"ok":true,"value":"  "})", kErrAgentNoSignature},
      {"another payload's digest", 200,
       R"({"ok":true,"value":"x","digestB64":")" + DigestOf("[]") + R"("})",
       kErrAgentPayloadMismatch},
      {"code in lower case", 200, R"({"ok":false,"code":" pin_blocked "})", kErrCardBlocked},
      {"pin aborted", 200, R"({"ok":false,"code":"PIN_ABORTED"})", kErrPINCancelled},
      {"html error page", 500, "<html>oops</html>", kErrAgentRefused},
      {"refusal with code", 401, R"({"ok":false,"code":"NO_HBA"})", kErrNoCard},
      {"refusal without code", 403, R"({"ok":false})", kErrAgentRefused},
      {"wrong member type", 200, R"({"ok":"yes","value":"x"})", kErrAgentUnreadable},
      {"not an object", 200, R"(["ok"])", kErrAgentUnreadable},
      {"oversized", 200, std::string(kMaxAgentAnswerBytes + 1, ' '), kErrAgentUnreadable},
      {"subject without name", 200, R"({"ok":true,"value":"x","certSubject":"O=Praxis"})",
       kErrCertificateNoSigner},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAgent fake(
        [&](httpx::ResponseWriter& w, const FakeAgent::Seen&) { Reply(w, c.status, c.body); });
    auto got = NewAgent(fake.origin(), {}).value()->SignRelease(ctx::Background(), payload);
    ASSERT_FALSE(got);
    EXPECT_TRUE(errs::Is(got.error(), c.want)) << got.error().Message();
    // These agents are built with an empty token, so no token may be sent.
    EXPECT_TRUE(fake.last().header.Get("X-Sign-Token").empty());
  }
  // A body of exactly the limit is read.
  FakeAgent full([&](httpx::ResponseWriter& w, const FakeAgent::Seen&) {
    // Trailing spaces are valid JSON whitespace, so padding brings the body to 1048576 bytes
    // without changing its meaning.
    std::string body = R"({"ok":true,"value":"x"})";
    body.resize(kMaxAgentAnswerBytes, ' ');
    Reply(w, 200, body);
  });
  EXPECT_TRUE(NewAgent(full.origin(), {}).value()->SignRelease(ctx::Background(), payload));
  EXPECT_TRUE(
      errs::Is(NewAgent(full.origin(), {}).value()->SignRelease(ctx::Background(), "").error(),
               kErrNothingToSign));
}

TEST(AgentTest, IdentifiesTheReadyCardHolder) {
  // The handler holds body by reference, so assigning it before a call sets the next answer
  // without a new server.
  std::string body;
  FakeAgent fake([&](httpx::ResponseWriter& w, const FakeAgent::Seen&) { Reply(w, 200, body); });
  const auto agent = NewAgent(fake.origin(), {}).value();
  body = R"({"ok":true,"ready":true,"certSubject":"CN=Erika Muster"})";
  EXPECT_EQ(agent->SignerName(ctx::Background()), std::string("Erika Muster"));
  EXPECT_EQ(fake.last().method, "GET");
  EXPECT_EQ(fake.last().path, "/identify");
  body = R"({"ok":true,"ready":false})";
  // Not being ready and the fault NO_PKCS11 must give the same error, though they take different
  // branches in SignerName.
  EXPECT_TRUE(errs::Is(agent->SignerName(ctx::Background()).error(), kErrAgentNoCardStack));
  body = R"({"ok":false,"code":"NO_PKCS11"})";
  EXPECT_TRUE(errs::Is(agent->SignerName(ctx::Background()).error(), kErrAgentNoCardStack));
}

TEST(AgentTest, AnAgentThatIsGoneDidNotAnswer) {
  // The fake is destroyed at the end of the inner block, so origin then names a port where nothing
  // answers.
  std::string origin;
  {
    FakeAgent fake([](httpx::ResponseWriter& w, const FakeAgent::Seen&) { Reply(w, 200, "{}"); });
    origin = fake.origin();
  }
  auto got = NewAgent(origin, {}).value()->SignRelease(ctx::Background(), "{}");
  ASSERT_FALSE(got);
  EXPECT_TRUE(errs::Is(got.error(), kErrAgentUnreachable));
}

TEST(AgentTest, SpeaksTLSToATrustedAgent) {
  const auto tls = fixtures::MakeLoopbackTLS();
  FakeAgent fake(
      [](httpx::ResponseWriter& w, const FakeAgent::Seen&) {
        Reply(w, 200, R"({"ok":true,"ready":true,"certSubject":"CN=Erika Muster"})");
      },
      &tls);
  const auto trusting = NewAgent(fake.origin(), {}, NewHTTPDoer(tls.root_pem).value()).value();
  EXPECT_EQ(trusting->SignerName(ctx::Background()), std::string("Erika Muster"));
  // The same server without the test root: its certificate fails verification, and the client
  // reports that as an unreachable agent rather than as an error of its own.
  const auto system_roots = NewAgent(fake.origin(), {}).value();
  EXPECT_TRUE(errs::Is(system_roots->SignerName(ctx::Background()).error(), kErrAgentUnreachable));
}

}  // namespace
}  // namespace kalvento::integrations::release
