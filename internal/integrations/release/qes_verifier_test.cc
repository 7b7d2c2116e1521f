/*
 * Exercises the checks from the inside out: first a card value against a certificate's key, then a
 * certificate against the trust store, then the verifiers that combine both for batch runs,
 * product types and weighing protocols. Throughout, the tests keep two outcomes apart: a value
 * that does not match yields false, while one that cannot be judged yields an error. The protocol
 * check is the exception and reports both as errors. Cards are generated for each test, and one
 * fixed signer key makes the simulated values.
 */
#include "internal/integrations/release/qes_verifier.h"

#include <gtest/gtest.h>

#include "devices/smartcard/simulator.h"
#include "internal/domain/weighing/error.h"
#include "internal/integrations/release/card_check.h"
#include "internal/integrations/release/errors.h"
#include "internal/integrations/release/release_test_support.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/ossl/sha256.h"

namespace kalvento::integrations::release {
namespace {

namespace bp = domain::batchproduction;
namespace pt = domain::products;
using fixtures::KeyType;

// The tests treat this as plain bytes: a single added blank must void a signature, although the
// JSON would mean the same.
constexpr std::string_view kPayload = R"({"schema":"kalvento.batch-release","nr":"A-D01"})";

std::shared_ptr<const Signer> VerifierTestSigner() {
  return NewSigner(std::string(32, 'q')).value();
}

// The real clock, so that signing moments fall within the validity of cards made with default
// dates.
clock::Instant Now() { return std::chrono::system_clock::now(); }

// A value that does not fit is false here, even when the stated algorithm does not suit the key.
// Errors are left to the next test.
TEST(CardValueTest, ChecksTheValueWithTheFirstCertificatesKey) {
  const auto rsa = fixtures::MakeCardKey(KeyType::kRSA, "Erika Muster");
  const auto ec = fixtures::MakeCardKey(KeyType::kEC, "Erika Muster");
  struct Case {
    const char* name;
    const fixtures::CardKey* key;
    std::string algorithm;
    // The digest used for signing, kept apart from the stated algorithm so that the two can
    // disagree: signed with SHA256 but stated as RSA-SHA384 gives false.
    std::string digest;
    std::string payload;
    bool want;
  };
  const Case cases[] = {
      {"rsa sha256", &rsa, "RSA-SHA256", "SHA256", std::string(kPayload), true},
      {"lower case with blanks", &rsa, "  rsa-sha256 ", "SHA256", std::string(kPayload), true},
      {"rsa sha512", &rsa, "RSA-SHA512", "SHA512", std::string(kPayload), true},
      {"ecdsa sha384", &ec, "ECDSA-SHA384", "SHA384", std::string(kPayload), true},
      {"stated digest differs", &rsa, "RSA-SHA384", "SHA256", std::string(kPayload), false},
      {"key of another type", &ec, "RSA-SHA256", "SHA256", std::string(kPayload), false},
      {"one payload byte", &rsa, "RSA-SHA256", "SHA256", std::string(kPayload) + " ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Signs kPayload and not the case's payload. The last case thus checks a genuine value against
    // a text that is one blank longer.
    const std::string value = fixtures::SignBase64(*c.key, c.digest, kPayload);
    EXPECT_EQ(CheckCardValue(c.payload, c.algorithm, {c.key->chain0}, value), c.want);
  }
  // Another key's value, and a value that is not base64, are mismatches.
  const auto other = fixtures::MakeCardKey(KeyType::kRSA, "Erika Muster");
  // Both certificates carry the same name, so the result depends on the key alone.
  EXPECT_EQ(CheckCardValue(kPayload, "RSA-SHA256", {rsa.chain0},
                           fixtures::SignBase64(other, "SHA256", kPayload)),
            false);
  EXPECT_EQ(CheckCardValue(kPayload, "RSA-SHA256", {rsa.chain0}, "not base64!"), false);
}

// Here the algorithm or the certificate is unusable, so no verdict on the value is possible and
// the answer is an error instead of false.
TEST(CardValueTest, RefusesWhatCannotBeChecked) {
  const auto rsa = fixtures::MakeCardKey(KeyType::kRSA, "Erika Muster");
  const std::string value = fixtures::SignBase64(rsa, "SHA256", kPayload);
  struct Case {
    const char* name;
    std::string algorithm;
    std::vector<std::string> chain;
    const char* message;
  };
  // "AAAA" is valid base64 for three zero bytes, so it gets past decoding and fails as a
  // certificate. In the case before it, a good second entry does not make up for a broken first
  // one.
  const Case cases[] = {
      {"rsa-pss", "RSA-PSS-SHA256", {rsa.chain0}, "algorithm \"RSA-PSS-SHA256\""},
      {"no chain", "RSA-SHA256", {}, "the stored signature carries no certificate"},
      {"first entry not base64",
       "RSA-SHA256",
       {"%%%", rsa.chain0},
       "the stored certificate is not base64"},
      {"first entry not DER", "RSA-SHA256", {"AAAA"}, "the stored certificate cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The value is genuine for `rsa`, so a refusal can only come from the algorithm or the chain.
    auto got = CheckCardValue(kPayload, c.algorithm, c.chain, value);
    ASSERT_FALSE(got);
    EXPECT_TRUE(errs::Is(got.error(), kErrCannotCheck));
    EXPECT_NE(got.error().Message().find(c.message), std::string::npos) << got.error().Message();
  }
}

TEST(TrustStoreTest, ValidatesTheSignerAtTheSigningMoment) {
  using std::chrono::sys_days;
  using namespace std::chrono_literals;
  // Validity is fixed to one year and the moments below are fixed too, so these two checks do not
  // depend on the day the test runs.
  const auto key = fixtures::MakeCardKey(KeyType::kRSA, "Erika Muster", false,
                                         std::chrono::sys_seconds(sys_days(2026y / 1 / 1)),
                                         std::chrono::sys_seconds(sys_days(2027y / 1 / 1)));
  const auto trust = TrustStore::FromPEM(key.ca_pem).value();
  const auto in_validity = clock::Instant(sys_days(2026y / 6 / 1));
  EXPECT_TRUE(trust->Validate({key.chain0}, in_validity));
  // Five months after the validity ends: the authority is still the right one, and the moment
  // alone causes the refusal.
  auto expired = trust->Validate({key.chain0}, clock::Instant(sys_days(2027y / 6 / 1)));
  ASSERT_FALSE(expired);
  EXPECT_TRUE(errs::Is(expired.error(), kErrCannotCheck));
  // The same name on a card that does not lead to the authority loaded above; a matching name
  // earns no trust.
  const auto stranger = fixtures::MakeCardKey(KeyType::kRSA, "Erika Muster");
  EXPECT_FALSE(trust->Validate({stranger.chain0}, Now()));
  // The `true` asks for a self-signed card, which must not be able to vouch for itself.
  const auto self = fixtures::MakeCardKey(KeyType::kRSA, "Erika Muster", true);
  EXPECT_FALSE(trust->Validate({self.chain0}, Now()));

  EXPECT_FALSE(TrustStore::FromPEM("no certificate here"));
  // An empty argument succeeds with a null store, unlike text without a certificate, which fails.
  // QESJudge::trusted() reads that null as having no authorities.
  auto none = TrustStore::Load("");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr);
}

// The algorithm is fixed to RSA-SHA256, so pass RSA keys only. The value always fits the
// certificate; to get a mismatch, verify against a different payload.
bp::Signature CardSignature(const fixtures::CardKey& key, std::string_view payload) {
  return bp::Signature{
      .kind = bp::SignatureKind::kQESHBA,
      .algorithm = "RSA-SHA256",
      .value = fixtures::SignBase64(key, "SHA256", payload),
      .signed_by = "Erika Muster",
      .signed_at = Now(),
      .payload_version = 2,
      .certificate = bp::Certificate{.subject = "CN=Erika Muster", .chain = {{key.chain0}}}};
}

TEST(QESVerifierTest, ACardSignatureVerifiesOnlyUnderTrustedAuthorities) {
  const auto signer = VerifierTestSigner();
  const auto key = fixtures::MakeCardKey(KeyType::kRSA, "Erika Muster");
  const auto self = fixtures::MakeCardKey(KeyType::kRSA, "Erika Muster", true);
  const std::shared_ptr<const TrustStore> trust = TrustStore::FromPEM(key.ca_pem).value();
  // Trust holds only the authority of `key`, so the self-signed card is foreign to it despite
  // having the same name.
  const auto trusted = NewQESVerifier(signer, {.trust = trust}).value();
  const auto untrusted = NewQESVerifier(signer).value();

  EXPECT_EQ(trusted->Verify(kPayload, CardSignature(key, kPayload)), true);
  // A mismatch is invalid, not unverifiable.
  EXPECT_EQ(trusted->Verify(std::string(kPayload) + "x", CardSignature(key, kPayload)), false);
  // Both values match their own certificate's key, so the errors come from the trust step. An
  // error, unlike false, leaves open whether the signature is good.
  for (const auto& [name, verdict] :
       {std::pair{"no trust store", untrusted->Verify(kPayload, CardSignature(key, kPayload))},
        std::pair{"self-signed", trusted->Verify(kPayload, CardSignature(self, kPayload))}}) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(verdict);
    EXPECT_TRUE(errs::Is(verdict.error(), kErrCannotCheck));
  }
  bp::Signature bare = CardSignature(key, kPayload);
  // Even with authorities configured, a card value without a certificate offers no key to check
  // against, hence an error and not a mismatch.
  bare.certificate.reset();
  auto unverifiable = trusted->Verify(kPayload, bare);
  ASSERT_FALSE(unverifiable);
  EXPECT_EQ(unverifiable.error().Message(),
            "release: this signature cannot be checked here: a qualified signature with no "
            "certificate and no simulator marker");
}

TEST(QESVerifierTest, SimulatedValuesCountOnlyInADemonstration) {
  const auto signer = VerifierTestSigner();
  const auto demo = NewQESVerifier(signer, {.simulated = true}).value();
  const auto real = NewQESVerifier(signer).value();
  // Algorithm, certificate and signing moment stay unset because the judge answers for simulated
  // values before it uses them.
  bp::Signature s{.kind = bp::SignatureKind::kQESHBA,
                  .value = "SIM1:" + signer->Mac(kSimulatedCardTag, kPayload)};
  EXPECT_EQ(demo->Verify(kPayload, s), true);
  EXPECT_EQ(demo->Verify(std::string(kPayload) + " ", s), false);
  auto refused = real->Verify(kPayload, s);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errs::Is(refused.error(), kErrCannotCheck));

  // The marker without a MAC is still recognised as simulated and judged, so the answer is false
  // and not an error.
  s.value = "SIM1:";
  EXPECT_EQ(demo->Verify(kPayload, s), false);
  // Lower case is no marker: judged as a card value, which needs a chain.
  s.value = "sim1:" + signer->Mac(kSimulatedCardTag, kPayload);
  // EXPECT_FALSE on the result asks for an error; a verdict of false would be a success and fail
  // this line. The comparisons with `false` above ask for the opposite.
  EXPECT_FALSE(demo->Verify(kPayload, s));

  // The card station's simulator: marker, then SHA-256 of marker and digest.
  const std::string marker(devices::smartcard::kSimulatedSignatureMarker);
  // No key enters this value, only marker and payload. It is stored as base64, so the marker has
  // to be recognised in the encoded form as well.
  const std::string station = marker + ossl::SHA256(marker + ossl::SHA256(kPayload));
  s.value = encoding::kStdBase64.Encode(station);
  EXPECT_EQ(demo->Verify(kPayload, s), true);
  EXPECT_EQ(demo->Verify(std::string(kPayload) + " ", s), false);
  EXPECT_FALSE(real->Verify(kPayload, s));
}

// Runs the same kinds of value through three setups: with authorities, with neither authorities
// nor demonstration mode, and in demonstration mode without authorities.
TEST(ProtocolQESCheckTest, OnlyATrustedCardFilesAProtocolAsQualified) {
  namespace wg = domain::weighing;
  const auto signer = VerifierTestSigner();
  const auto key = fixtures::MakeCardKey(KeyType::kRSA, "Erika Muster");
  const auto self = fixtures::MakeCardKey(KeyType::kRSA, "Erika Muster", true);
  const auto stranger = fixtures::MakeCardKey(KeyType::kEC, "Erika Muster");
  const auto trusted =
      NewProtocolQESCheck(signer, {.trust = TrustStore::FromPEM(key.ca_pem).value()}).value();
  const auto bare = NewProtocolQESCheck(signer).value();
  const auto demo = NewProtocolQESCheck(signer, {.simulated = true}).value();
  // The algorithm and digest are passed in because `stranger` has an EC key and the other cards
  // RSA keys; the stated algorithm must suit the key for the value to match.
  const auto card = [&](const fixtures::CardKey& k, std::string_view algorithm,
                        std::string_view digest) {
    return wg::Release{.kind = wg::ReleaseKind::kQESHBA,
                       .algorithm = std::string(algorithm),
                       .value = fixtures::SignBase64(k, digest, kPayload),
                       .signed_by = "Erika Muster",
                       .signed_at = Now(),
                       .container = wg::ReleaseContainer::kCAdES,
                       .certificate = wg::ReleaseCertificate{"CN=Erika Muster", "01", {k.chain0}}};
  };
  const wg::Release simulated{.kind = wg::ReleaseKind::kQESHBA,
                              .value = "SIM1:" + signer->Mac(kSimulatedCardTag, kPayload),
                              .signed_by = "Erika Muster",
                              .signed_at = Now(),
                              .container = wg::ReleaseContainer::kSimulated};
  // kRefused means an error other than kErrNoCardAuthorities; telling the two apart is the point
  // of the table.
  enum class Want { kFiled, kRefused, kNoAuthorities };
  struct Case {
    const char* name;
    // Borrowed from the unique_ptrs above, which outlive the table.
    const ProtocolQESCheck* check;
    wg::Release release;
    std::string payload;
    Want want;
  };
  // The last case expects kRefused although that check has no authorities either: the question
  // about authorities is skipped for simulated values, so the judge refuses it for not being on a
  // demonstration.
  const Case cases[] = {
      {"card of a trusted authority", trusted.get(), card(key, "RSA-SHA256", "SHA256"),
       std::string(kPayload), Want::kFiled},
      // The value matches the self-signed certificate's own key.
      {"self-signed card", trusted.get(), card(self, "RSA-SHA256", "SHA256"), std::string(kPayload),
       Want::kRefused},
      {"card of another authority", trusted.get(), card(stranger, "ECDSA-SHA256", "SHA256"),
       std::string(kPayload), Want::kRefused},
      {"another payload", trusted.get(), card(key, "RSA-SHA256", "SHA256"),
       std::string(kPayload) + " ", Want::kRefused},
      {"self-signed card without card authorities", bare.get(), card(self, "RSA-SHA256", "SHA256"),
       std::string(kPayload), Want::kNoAuthorities},
      {"card on a demonstration without card authorities", demo.get(),
       card(key, "RSA-SHA256", "SHA256"), std::string(kPayload), Want::kNoAuthorities},
      {"simulated on a demonstration", demo.get(), simulated, std::string(kPayload), Want::kFiled},
      {"simulated elsewhere", trusted.get(), simulated, std::string(kPayload), Want::kRefused},
      {"simulated without card authorities", bare.get(), simulated, std::string(kPayload),
       Want::kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.check->CheckQualified(c.payload, c.release);
    if (c.want == Want::kFiled) {
      EXPECT_TRUE(got) << got.error().Message();
      // What follows reads the error, which a filed case does not have.
      continue;
    }
    ASSERT_FALSE(got);
    // Compares two booleans, so it also fails when a plain refusal is wrongly reported as missing
    // authorities.
    EXPECT_EQ(errs::Is(got.error(), wg::kErrNoCardAuthorities), c.want == Want::kNoAuthorities)
        << got.error().Message();
  }
  EXPECT_EQ(NewProtocolQESCheck(nullptr).error().Message(),
            "release: unusable configuration: the protocol's qualified check needs the "
            "installation's release key");
}

TEST(QESVerifierTest, JudgesOnlyItsKindAndNeedsTheSigner) {
  const auto signer = VerifierTestSigner();
  // The value "x" would not pass any check, but the kind is tested first and decides the message.
  // The verifier is a temporary that is gone after this statement; only the result is kept.
  auto batch = NewQESVerifier(signer).value()->Verify(
      kPayload, bp::Signature{.kind = bp::SignatureKind::kInternalRelease, .value = "x"});
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().Message(),
            "release: this verifier does not judge signatures of that kind: internal-release");
  auto product = NewProductTypeQESVerifier(signer).value()->Verify(
      kPayload, pt::Signature{.kind = pt::SignatureKind::kInternal, .value = "x"});
  ASSERT_FALSE(product);
  EXPECT_EQ(product.error().Message(),
            "release: this verifier does not judge signatures of that kind: internal");
  // Right kind, but also no certificate. The empty payload is reported because the judge looks at
  // it before anything else.
  auto empty = NewQESVerifier(signer).value()->Verify(
      "", bp::Signature{.kind = bp::SignatureKind::kQESHBA, .value = "x"});
  ASSERT_FALSE(empty);
  EXPECT_TRUE(errs::Is(empty.error(), kErrNothingToSign));

  EXPECT_TRUE(errs::Is(NewQESVerifier(nullptr).error(), kErrUnusableConfiguration));
  EXPECT_EQ(NewProductTypeQESVerifier(nullptr).error().Message(),
            "release: unusable configuration: the qualified document-set verifier needs the "
            "installation's release key");
}

// Covers the product type adapter with an EC card, where the batch tests use RSA. Its signature
// holds the chain as a plain vector, so it reaches the judge by a different path.
TEST(QESVerifierTest, ProductTypeCardSignatureUnderTrust) {
  const auto signer = VerifierTestSigner();
  const auto key = fixtures::MakeCardKey(KeyType::kEC, "Erika Muster");
  const auto verifier =
      NewProductTypeQESVerifier(signer, {.trust = TrustStore::FromPEM(key.ca_pem).value()}).value();
  pt::Signature s{.kind = pt::SignatureKind::kQES,
                  .algorithm = "ECDSA-SHA256",
                  .value = fixtures::SignBase64(key, "SHA256", kPayload),
                  .signed_at = Now(),
                  .certificate = pt::Certificate{.chain = {key.chain0}}};
  // True needs both steps: the value fits the card's key, and the card leads to the authority it
  // was made with.
  EXPECT_EQ(verifier->Verify(kPayload, s), true);
}

}  // namespace
}  // namespace kalvento::integrations::release
