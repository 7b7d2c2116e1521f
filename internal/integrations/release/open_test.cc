/*
 * Runs Open from its arguments through to filed and judged releases. One group of tests pins the
 * mode, the adapters and the refusals that a configuration leads to. The other takes the returned
 * releaser, files a release on a fresh batch and judges it with the verifiers from an Open call.
 * For agent mode, SigningAgent answers with values really signed by a card key, and
 * ReleaseThroughAgent carries them through filing and verification. The fixed clock ReleaseNow
 * sets the signing moment, so a card's validity must be chosen around that moment and not around
 * the day the tests run.
 */
#include "internal/integrations/release/open.h"

#include <gtest/gtest.h>

#include "internal/domain/batchproduction/batchproduction_test_support.h"
#include "internal/integrations/release/errors.h"
#include "internal/integrations/release/release_test_support.h"
#include "internal/integrations/release/simulated_registry.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/jsonx/value.h"
#include "internal/platform/ossl/sha256.h"

namespace kalvento::integrations::release {
namespace {

namespace bp = domain::batchproduction;
using fixtures::FakeAgent;
using fixtures::KeyType;

// Long enough for Open to accept; the five bytes of "short" are refused below with
// kErrUnusableKey.
const std::string kReleaseKey(32, 'k');

// Built from no entries, yet enough for Open, which refuses only a null registry in these tests.
std::shared_ptr<Registry> EmptyRegistry() { return NewSimulatedRegistry({}).value(); }

clock::Instant ReleaseNow() { return bp::fixtures::At("2025-03-07T12:00:00Z"); }

TEST(OpenTest, ChoosesTheMode) {
  struct Case {
    const char* name;
    bool disabled;
    const char* url;
    bool verified;
    bool demonstration;
    Mode want;
  };
  // The rows follow the order of precedence: disabling beats everything, the agent needs both an
  // address and a verified reader, and the demonstration flag counts only where the agent cannot
  // be used. An address of two spaces counts as none, so with a verified reader and demonstration
  // set the result is kSimulated.
  const Case cases[] = {
      {"disabled wins", true, "http://127.0.0.1:8088", true, true, Mode::kOff},
      {"verified reader and agent", false, "http://127.0.0.1:8088", true, false,
       Mode::kSignatureAgent},
      {"agent without verified reader", false, "http://127.0.0.1:8088", false, false, Mode::kOff},
      {"agent without verified reader, demonstration", false, "http://127.0.0.1:8088", false, true,
       Mode::kSimulated},
      {"verified reader, blank agent", false, "  ", true, false, Mode::kOff},
      {"verified reader, blank agent, demonstration", false, "  ", true, true, Mode::kSimulated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Neither a token nor a trust store is passed, and Open still succeeds, even in the row that
    // ends in kSignatureAgent.
    auto adapters = Open(c.disabled, c.url, {}, c.verified, c.demonstration, ReleaseNow,
                         kReleaseKey, EmptyRegistry());
    ASSERT_TRUE(adapters) << adapters.error().Message();
    EXPECT_EQ(adapters->mode, c.want);
    // The simulator exists in mode simulated alone, while the adapters asserted next are present
    // in each mode, off included.
    EXPECT_EQ(adapters->simulator != nullptr, c.want == Mode::kSimulated);
    ASSERT_TRUE(adapters->releaser && adapters->verifiers.internal && adapters->verifiers.qes &&
                adapters->approver && adapters->throttle && adapters->value_check);
    EXPECT_EQ(adapters->throttle->Kind(), auth::Kind::kPassword);
  }
  EXPECT_EQ(String(Mode::kSignatureAgent), "signature-agent");
  EXPECT_EQ(String(Mode::kUnset), "");
}

TEST(OpenTest, RefusesWhatCannotWork) {
  // The other arguments would give mode simulated, so the null clock is the one thing wrong here.
  auto no_clock = Open(false, "", {}, false, true, nullptr, kReleaseKey, EmptyRegistry());
  ASSERT_FALSE(no_clock);
  EXPECT_EQ(no_clock.error().Message(),
            "release: unusable configuration: the release seam needs a clock");
  auto remote_http = Open(false, "http://agent.example:8088", {}, true, false, ReleaseNow,
                          kReleaseKey, EmptyRegistry());
  ASSERT_FALSE(remote_http);
  EXPECT_TRUE(errs::Is(remote_http.error(), kErrUnusableConfiguration));
  // These last two calls would end in mode off, which shows that the key and the registry are
  // required even where no qualified signature can be made.
  EXPECT_TRUE(
      errs::Is(Open(false, "", {}, false, false, ReleaseNow, "short", EmptyRegistry()).error(),
               kErrUnusableKey));
  EXPECT_TRUE(errs::Is(Open(false, "", {}, false, false, ReleaseNow, kReleaseKey, nullptr).error(),
                       kErrUnusableConfiguration));
}

// The drawing stays empty because these releases carry a qualified signature. The name has to fit
// the card holder: a certificate issued to someone else makes the release fail.
bp::ReleaseRequest Pharmacist(std::string name) {
  return bp::ReleaseRequest{
      .pharmacist = std::move(name), .account = bp::fixtures::PharmacistAccount(), .drawing = {}};
}

TEST(OpenTest, ASimulatedReleaseVerifiesOnlyInModeSimulated) {
  auto demo = Open(false, "", {}, false, true, ReleaseNow, kReleaseKey, EmptyRegistry()).value();
  bp::Batch run = bp::fixtures::OpenRun();
  auto released = demo.releaser->ReleaseWithQES(ctx::Background(), bp::fixtures::Nord(), &run,
                                                Pharmacist("Simulated eHBA"));
  ASSERT_TRUE(released) << released.error().Message();
  ASSERT_TRUE(run.signature);
  EXPECT_EQ(run.signature->container, bp::SignatureContainer::kSimulated);
  EXPECT_EQ(bp::VerifyRelease(bp::fixtures::Nord(), demo.verifiers, run).status,
            bp::IntegrityStatus::kVerified);

  // Key and batch are the same as above, so the mode alone makes the difference: the simulated
  // value that verified a moment ago can no longer be judged, and the status is kUnverifiable.
  auto off = Open(false, "", {}, false, false, ReleaseNow, kReleaseKey, EmptyRegistry()).value();
  ASSERT_EQ(off.mode, Mode::kOff);
  const bp::Integrity integrity = bp::VerifyRelease(bp::fixtures::Nord(), off.verifiers, run);
  EXPECT_EQ(integrity.status, bp::IntegrityStatus::kUnverifiable);
  EXPECT_EQ(integrity.reason, "batch.release_unverifiable");
  // A second open batch is needed, since the first already carries its signature. Mode off still
  // supplies a releaser, but one that refuses a qualified release with a code of its own.
  bp::Batch other = bp::fixtures::OpenRun();
  auto refused = off.releaser->ReleaseWithQES(ctx::Background(), bp::fixtures::Nord(), &other,
                                              Pharmacist("Simulated eHBA"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(bp::fixtures::CodeOf(refused.error()), "batch.qes_unavailable");
}

// An agent that signs what it is sent with the card key; `tamper` changes
// the answer.
FakeAgent SigningAgent(const fixtures::CardKey& key,
                       std::function<void(std::string& payload, std::string& value)> tamper = {}) {
  // Key and tamper are captured by value because the handler runs after this function has returned
  // and its parameters are gone.
  return FakeAgent([key, tamper](httpx::ResponseWriter& w, const FakeAgent::Seen& seen) {
    // The identify request is answered before the body is parsed, as the code below relies on a
    // payload field being there.
    if (seen.path == "/identify") {
      fixtures::Reply(w, 200, R"({"ok":true,"ready":true,"certSubject":"CN=Erika Muster"})");
      return;
    }
    std::string payload = jsonx::Parse(seen.body).value().Find("payload")->text();
    std::string value = fixtures::SignBase64(key, "SHA256", payload);
    // Tampering comes after signing and before the digest is computed. A change to the payload
    // therefore leaves the value correct for what was sent and spoils only digestB64, while a
    // change to the value leaves the digest right.
    if (tamper) tamper(payload, value);
    std::string body = R"({"ok":true,"alg":"RSA-SHA256","certSubject":"CN=Erika Muster",)";
    body += R"("certSerial":"0a","value":")" + value + R"(","certChain":[")" + key.chain0 +
            R"("],"digestB64":")" + encoding::kStdBase64.Encode(ossl::SHA256(payload)) + "\"}";
    fixtures::Reply(w, 200, body);
  });
}

// A refused release hands back a default Integrity, and its error is kept only if the caller
// passes failure. Tests that expect a refusal must pass it and look there instead of at the
// status.
bp::Integrity ReleaseThroughAgent(const FakeAgent& agent, std::shared_ptr<const TrustStore> trust,
                                  errs::Error* failure = nullptr) {
  auto adapters = Open(false, agent.origin(), ossl::SecretBytes("tok"), true, false, ReleaseNow,
                       kReleaseKey, EmptyRegistry(), std::move(trust))
                      .value();
  EXPECT_EQ(adapters.mode, Mode::kSignatureAgent);
  bp::Batch run = bp::fixtures::OpenRun();
  auto released = adapters.releaser->ReleaseWithQES(ctx::Background(), bp::fixtures::Nord(), &run,
                                                    Pharmacist("Erika Muster"));
  if (!released) {
    if (failure != nullptr) *failure = released.error();
    return {};
  }
  // Signing and judging share one set of adapters, so the trust given to Open applies to both.
  return bp::VerifyRelease(bp::fixtures::Nord(), adapters.verifiers, run);
}

// A card valid around the releases' signing moment.
fixtures::CardKey CardAroundRelease(bool self_signed = false) {
  // The window reaches 24 * 30 hours, that is 30 days, to either side of the signing moment.
  // Certificate times carry whole seconds, hence the rounding down.
  return fixtures::MakeCardKey(
      KeyType::kRSA, "Erika Muster", self_signed,
      std::chrono::floor<std::chrono::seconds>(ReleaseNow() - std::chrono::hours(24 * 30)),
      std::chrono::floor<std::chrono::seconds>(ReleaseNow() + std::chrono::hours(24 * 30)));
}

TEST(OpenTest, AOneStepAgentReleaseVerifiesUnderTheCardAuthority) {
  const auto key = CardAroundRelease();
  const FakeAgent agent = SigningAgent(key);
  const std::shared_ptr<const TrustStore> trust = TrustStore::FromPEM(key.ca_pem).value();
  EXPECT_EQ(ReleaseThroughAgent(agent, trust).status, bp::IntegrityStatus::kVerified);
  // A card issued only after the signing moment proves nothing for it.
  const auto later = fixtures::MakeCardKey(KeyType::kRSA, "Erika Muster");
  const FakeAgent later_agent = SigningAgent(later);
  // The store holds this card's own authority, so the validity period and not a lack of trust is
  // what fails.
  EXPECT_EQ(ReleaseThroughAgent(later_agent, TrustStore::FromPEM(later.ca_pem).value()).status,
            bp::IntegrityStatus::kUnverifiable);
  // Same agent and card as in the verified case, now without authorities: the release is still
  // filed, and the gap shows only when it is judged.
  const bp::Integrity untrusted = ReleaseThroughAgent(agent, nullptr);
  EXPECT_EQ(untrusted.status, bp::IntegrityStatus::kUnverifiable);
  EXPECT_EQ(untrusted.reason, "batch.release_unverifiable");

  // This card is valid at the signing moment but signed by itself, so it does not lead to the
  // authority in the store.
  const auto self = CardAroundRelease(true);
  const FakeAgent self_agent = SigningAgent(self);
  EXPECT_EQ(ReleaseThroughAgent(self_agent, TrustStore::FromPEM(key.ca_pem).value()).status,
            bp::IntegrityStatus::kUnverifiable);
}

TEST(OpenTest, AOneStepAgentReleaseIsCheckedBeforeItIsFiled) {
  const auto key = fixtures::MakeCardKey(KeyType::kRSA, "Erika Muster");
  const auto other = fixtures::MakeCardKey(KeyType::kRSA, "Erika Muster");
  const auto stranger = fixtures::MakeSiblingKey(key, KeyType::kRSA, "Max Mustermann");
  struct Case {
    const char* name;
    const fixtures::CardKey* key;
    std::function<void(std::string&, std::string&)> tamper;
    errs::Error cause;
  };
  // In the first row the digest is right but the value does not fit the key in chain[0]. In the
  // second the value fits the payload sent, while the digest covers one extra space. In the third
  // both fit, and the certSubject text names the expected holder, but the certificate belongs to
  // someone else.
  const Case cases[] = {
      {"value of another key", &key,
       [&](std::string& payload, std::string& value) {
         value = fixtures::SignBase64(other, "SHA256", payload);
       },
       kErrCannotCheck},
      {"digest of another payload", &key,
       [](std::string& payload, std::string&) { payload += " "; }, kErrAgentPayloadMismatch},
      {"certificate of another holder", &stranger, {}, errs::Error()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FakeAgent agent = SigningAgent(*c.key, c.tamper);
    errs::Error failure;
    // The returned Integrity is ignored; what counts is that the release failed before anything
    // was filed.
    ReleaseThroughAgent(agent, TrustStore::FromPEM(key.ca_pem).value(), &failure);
    ASSERT_TRUE(failure);
    EXPECT_EQ(bp::fixtures::CodeOf(failure), "batch.qes_failed");
    // An empty Error tests as false, so the row without a cause pins the code alone.
    if (c.cause) {
      EXPECT_TRUE(errs::Is(failure, c.cause)) << failure.Message();
    }
  }
}

}  // namespace
}  // namespace kalvento::integrations::release
