// The signed directory, the key choice and the profile-credential scope
// check against the fake account service.

#include <gtest/gtest.h>

#include <string>

#include "internal/platform/jsonx/jsonx.h"
#include "internal/protocols/accountprotocol/accountprotocol_test_support.h"
#include "internal/services/accounts/accounts_test_support.h"
#include "internal/services/accounts/client.h"

namespace kalvento::accounts {
namespace {

using namespace std::chrono_literals;
using accountstest::AccountService;
using accountstest::Scripted;
using fixtures::CodeOf;

// Drives a Client against a scriptable fake account service and checks which fault each bad answer
// turns into. DirectoryTest holds one service and one Waits per test, and its Ask builds a fresh
// client from them, so a test changes the service or the Config and asks again. A scripted answer
// stands in for the service's own, so signature, nonce or status can be wrong one at a time. The
// scope test signs its own tokens with the service's seed, and the last test asks for the pharmacy
// of the instance.
const Subject kSubject{"apotheke-nord", "u-anna"};

// Staff(3) gives u0, u1 and u2, with the last field true for u0 and u2. The result depends on n
// alone, so an expected list can be built by a second call.
std::vector<accountprotocol::DirectoryAccount> Staff(std::size_t n) {
  std::vector<accountprotocol::DirectoryAccount> out;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string id = "u" + std::to_string(i);
    out.push_back({id, id + "@example.org", "User " + id, "pharmacist", i % 2 == 0});
  }
  return out;
}

class DirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override { service_.SetDirectory("apotheke-nord", Staff(3)); }
  // Without adjust the client keeps the Config that fixtures::ClientFor gives it. Service and
  // waits are shared between calls, so answers scripted beforehand are used here and request
  // counts add up.
  errs::Result<accountprotocol::DirectoryResponse> Ask(
      const std::function<void(Config&)>& adjust = nullptr) {
    return fixtures::ClientFor(service_, waits_, adjust).Directory(ctx::Background(), kSubject);
  }
  std::string OtherKey() const {
    return *ossl::Ed25519PublicKey(accountprotocol::fixtures::kOtherSeed);
  }

  AccountService service_;
  fixtures::Waits waits_;
};

TEST_F(DirectoryTest, KeyChoice) {
  auto named = Ask();
  ASSERT_TRUE(named.has_value()) << named.error().Message();
  EXPECT_EQ(named->accounts, Staff(3));

  // An unknown keyId: every key is tried.
  auto unknown = Ask([&](Config& c) {
    c.keys = KeySet({{"another-id", OtherKey()}, {"renamed", service_.PublicKey()}});
  });
  EXPECT_TRUE(unknown.has_value());

  // The named key decides alone, though another key would verify.
  auto wrong = Ask([&](Config& c) {
    // The service's answers name fake-key, which is bound to the wrong key here. The right key
    // under renamed must not be tried, or a key id would mean nothing.
    c.keys = KeySet({{"fake-key", OtherKey()}, {"renamed", service_.PublicKey()}});
  });
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(CodeOf(wrong.error()), kCodeSignatureInvalid);
  EXPECT_TRUE(errs::Is(wrong.error(), accountprotocol::kErrSignatureInvalid));

  auto none_verifies = Ask([&](Config& c) { c.keys = KeySet({{"x", OtherKey()}}); });
  ASSERT_FALSE(none_verifies.has_value());
  EXPECT_EQ(CodeOf(none_verifies.error()), kCodeSignatureInvalid);
}

TEST_F(DirectoryTest, AnswerChecks) {
  // Correctly signed, but for another request's nonce.
  accountprotocol::SignedDirectoryResponse earlier;
  earlier.directory.nonce = accountprotocol::fixtures::CountingNonce(7);
  earlier.directory.server_time = accountprotocol::NewTime(clock::Now());
  earlier.key_id = "fake-key";
  // Signed last, because Canonical has to cover the nonce and the time set above. With the
  // signature good, the nonce is what is left to refuse.
  earlier.signature = accountprotocol::Signature::FromBytes(
      *ossl::Ed25519Sign(service_.SigningSeed(), earlier.directory.Canonical()));
  service_.server().Script(std::string(kDirectoryPath),
                           Scripted::Json(200, *jsonx::Encode(earlier)));
  auto replayed = Ask();
  ASSERT_FALSE(replayed.has_value());
  EXPECT_EQ(CodeOf(replayed.error()), kCodeNonceMismatch);

  // The limit lies between 500 and 501 accounts. The longer list is refused as an invalid message
  // and not as a bad signature.
  service_.SetDirectory("apotheke-nord", Staff(501));
  auto too_many = Ask();
  ASSERT_FALSE(too_many.has_value());
  EXPECT_EQ(CodeOf(too_many.error()), kCodeResponseInvalid);
  EXPECT_TRUE(errs::Is(too_many.error(), accountprotocol::kErrInvalidMessage));
  service_.SetDirectory("apotheke-nord", Staff(500));
  EXPECT_TRUE(Ask().has_value());

  // Valid JSON, but an array where an object is wanted, so decoding fails before any signature is
  // looked at.
  service_.server().Script(std::string(kDirectoryPath), Scripted::Json(200, "[1,2]"));
  auto unreadable = Ask();
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(CodeOf(unreadable.error()), kCodeResponseInvalid);

  // Six minutes off, after the signature verified.
  service_.SetServerTimeOffset(-6min);
  // The offset stays set on the service, so this check comes last; an Ask after it would be
  // refused as well.
  auto skewed = Ask();
  ASSERT_FALSE(skewed.has_value());
  EXPECT_EQ(CodeOf(skewed.error()), kCodeClockSkew);
}

TEST_F(DirectoryTest, ForbiddenRefusal) {
  service_.server().Script(std::string(kDirectoryPath), Scripted::Error(403, "authz.forbidden"));
  auto forbidden = Ask();
  ASSERT_FALSE(forbidden.has_value());
  auto refusal = FindAccountFault(forbidden.error());
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->Code(), "authz.forbidden");
  EXPECT_EQ(refusal->Status(), 403);
  EXPECT_EQ(refusal->RetryAfter(), 0s);

  service_.server().Script(std::string(kDirectoryPath), Scripted::Error(403, "auth.required"));
  EXPECT_EQ(CodeOf(Ask().error()), kCodeInstanceRejected);

  // One Ask makes three attempts, as an unreadable 403 counts as unreachable and is retried. Each
  // attempt uses up one scripted answer, so three are needed.
  for (int i = 0; i < 3; ++i) {
    service_.server().Script(std::string(kDirectoryPath), Scripted::Html(403));
  }
  const std::size_t before = service_.server().Requests(kDirectoryPath).size();
  EXPECT_EQ(CodeOf(Ask().error()), kCodeUnreachable);
  EXPECT_EQ(service_.server().Requests(kDirectoryPath).size(), before + 3);
}

// A Doer whose answers claim to come from another host.
class ElsewhereDoer : public Doer {
 public:
  explicit ElsewhereDoer(std::shared_ptr<const Doer> inner) : inner_(std::move(inner)) {}
  errs::Result<Response> Do(const ctx::Context& c, httpx::ClientRequest r) const override {
    KV_ASSIGN_OR_RETURN(Response response, inner_->Do(c, std::move(r)));
    // The request still reaches the fake service; just the reported host is changed, so the origin
    // is what gets the answer refused. request_url is dereferenced, so the inner Doer must have
    // set it.
    response.request_url->host = "elsewhere.example";
    return response;
  }

 private:
  std::shared_ptr<const Doer> inner_;
};

TEST_F(DirectoryTest, AnswerFromAnotherHost) {
  auto adjust = [&](Config& c) {
    c.http = std::make_shared<ElsewhereDoer>(service_.server().HTTPClient());
  };
  auto r = Ask(adjust);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(),
            "accounts: accountservice.response_invalid: accounts: the answer came from another "
            "host: elsewhere.example");
  // The sign-in runs through AccountAttempt, which compares the origin itself, so it is tried as
  // well as the directory.
  auto signin =
      fixtures::ClientFor(service_, waits_, adjust)
          .Authenticate(ctx::Background(), {"a@example.org", ossl::SecretBytes("pw"), {}});
  ASSERT_FALSE(signin.has_value());
  EXPECT_EQ(CodeOf(signin.error()), kCodeResponseInvalid);
  EXPECT_TRUE(errs::Is(signin.error(), kErrForeignHost));
}

TEST_F(DirectoryTest, ProfileCredentialScope) {
  // One moment serves both the tokens and the client's clock, so offsets such as 4 or 6 minutes
  // are exact however long the test runs.
  const clock::Instant now = std::chrono::floor<std::chrono::seconds>(clock::Now());
  auto token = [&](std::string instance, std::string pharmacy, std::chrono::seconds issued_from_now,
                   std::chrono::seconds lifetime = 15min) {
    accountprotocol::ProfileToken t;
    t.id = "jti-1";
    t.instance_id = std::move(instance);
    t.pharmacy_id = std::move(pharmacy);
    t.user_id = "u-anna";
    t.role = "pharmacist";
    t.issued_at = accountprotocol::NewTime(now + issued_from_now);
    t.expires_at = t.issued_at.Add(lifetime);
    return profileauth::New(accountprotocol::fixtures::MakeToken(t, service_.SigningSeed()));
  };
  const std::string inst = service_.instance_id();
  const Client client = fixtures::ClientFor(service_, waits_, [&](Config& c) {
    // The tokens are signed with the key under b, so a failure with a must not end the search.
    c.keys = KeySet({{"a", OtherKey()}, {"b", service_.PublicKey()}});
    c.now = [now] { return now; };
  });
  const tenant::ID nord = *tenant::Parse("apotheke-nord");

  auto ok = client.VerifyProfileCredentialScope(token(inst, "apotheke-nord", 0s), nord);
  ASSERT_TRUE(ok.has_value()) << ok.error().Message();
  EXPECT_EQ(*ok, (Subject{"apotheke-nord", "u-anna"}));
  EXPECT_TRUE(
      client.VerifyProfileCredentialScope(token(inst, "apotheke-nord", 4min), nord).has_value());

  struct Case {
    const char* name;
    profileauth::Credential credential;
    tenant::ID tenant;
  };
  // Each token but the empty one is signed with the service's key, so the signature is not the
  // reason for its refusal. The expired one was issued 16 minutes ago for 15 minutes, so it ended
  // one minute before now. The last has good claims but comes with a tenant that does not
  // validate.
  const Case refused[] = {
      {"demo", token(inst, "demo", 0s), tenant::Demo()},
      {"platform", token(inst, "__platform__", 0s), tenant::Platform()},
      {"other installation", token("inst-other", "apotheke-nord", 0s), nord},
      {"other pharmacy", token(inst, "apotheke-sued", 0s), nord},
      {"6 min ahead", token(inst, "apotheke-nord", 6min), nord},
      {"expired", token(inst, "apotheke-nord", -16min), nord},
      {"empty", profileauth::Credential(), nord},
      {"no tenant", token(inst, "apotheke-nord", 0s), tenant::ID()},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    auto r = client.VerifyProfileCredentialScope(c.credential, c.tenant);
    ASSERT_FALSE(r.has_value());
    auto refusal = FindAccountFault(r.error());
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->Code(), "authz.forbidden");
    EXPECT_EQ(refusal->Status(), 403);
  }
}

}  // namespace
}  // namespace kalvento::accounts

namespace kalvento::accounts {
namespace {

TEST(InstancePharmacyTest, TheServiceNamesThePharmacyOfTheInstanceUnderItsSignature) {
  accountstest::AccountService service;
  fixtures::Waits waits;
  const Client client = fixtures::ClientFor(service, waits);

  // With no pharmacy set, the answer is still a success and carries an empty id, so a caller has
  // to test the id and not just the result.
  auto none = client.InstancePharmacy(ctx::Background());
  ASSERT_TRUE(none.has_value()) << none.error().Message();
  EXPECT_EQ(none->pharmacy_id, "");

  service.SetInstancePharmacy("apotheke-nord", "Nord-Apotheke");
  auto named = client.InstancePharmacy(ctx::Background());
  ASSERT_TRUE(named.has_value()) << named.error().Message();
  EXPECT_EQ(named->pharmacy_id, "apotheke-nord");
  EXPECT_EQ(named->pharmacy_name, "Nord-Apotheke");

  // A directory answer signed for the same nonce is no pharmacy answer:
  // the two canonical forms carry labels of their own.
  accountprotocol::SignedDirectoryResponse directory;
  directory.directory.nonce = accountprotocol::fixtures::CountingNonce(3);
  directory.directory.server_time = accountprotocol::NewTime(clock::Now());
  accountprotocol::SignedInstancePharmacy forged;
  // Nonce and time are copied and the key is the right one, so the signed bytes are the one thing
  // left to differ.
  forged.pharmacy.nonce = directory.directory.nonce;
  forged.pharmacy.server_time = directory.directory.server_time;
  forged.signature = accountprotocol::Signature::FromBytes(
      *ossl::Ed25519Sign(service.SigningSeed(), directory.directory.Canonical()));
  EXPECT_EQ(accountprotocol::VerifyInstancePharmacy(service.PublicKey(), forged,
                                                    directory.directory.nonce)
                .error(),
            accountprotocol::kErrSignatureInvalid);

  struct Case {
    const char* name;
    std::function<void(Config&)> adjust;
    std::string code;
  };
  // Each case spoils one setting. The first two are refused by the service itself, the third by
  // the client when it verifies the answer.
  const Case refused[] = {
      {"another secret", [](Config& c) { c.secret = Secret::FromBytes(std::string(32, '\x11')); },
       std::string(kCodeInstanceRejected)},
      {"another instance", [](Config& c) { c.instance_id = "inst-other"; },
       std::string(kCodeInstanceUnknown)},
      {"another signing key",
       [](Config& c) {
         c.keys =
             KeySet({{"fake-key", *ossl::Ed25519PublicKey(accountprotocol::fixtures::kOtherSeed)}});
       },
       std::string(kCodeSignatureInvalid)},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    auto answer = fixtures::ClientFor(service, waits, c.adjust).InstancePharmacy(ctx::Background());
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(fixtures::CodeOf(answer.error()), c.code);
  }
}

}  // namespace
}  // namespace kalvento::accounts
