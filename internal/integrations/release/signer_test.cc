#include "internal/integrations/release/signer.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/domain/batchproduction/batchproduction_test_support.h"
#include "internal/integrations/release/errors.h"
#include "internal/integrations/release/registry.h"

namespace kalvento::integrations::release {
namespace {

namespace bp = domain::batchproduction;

const std::string kKey = "0123456789abcdef0123456789abcdef";

TEST(SignerTest, DomainTagsArePinned) {
  // Known answers of HMAC-SHA256 under kKey over tag, a zero byte and
  // "payload", computed with the openssl command-line tool.
  struct Case {
    std::string_view tag;
    std::size_t length;
    const char* mac;
  };
  const Case cases[] = {
      {kInternalReleaseTag, 28, "de2781ebd685f2dbf534a883bc2ae23eb7c2da4eca6d69c547031c898b001524"},
      {kProtocolTag, 28, "33b36e7d150ff159b85ad4ae9fa2f1bd7e1d792dcec0855395a81256449986f6"},
      {kSimulatedCardTag, 33, "6ef91dc3a191b0761046f0d5a6e00457f6c8524562097e273b970cf685a79a27"},
      {kSimulatedPasswordTag, 38,
       "930227ae7fcde592f02023c732d77940f2126161f20cb538a3610a4ba31ff9f4"},
      {kTicketTag, 22, "85215929034930cf807603f98fa0908872de1ba0f9a915440be9b453ed5b7a3e"},
  };
  auto signer = NewSigner(kKey);
  ASSERT_TRUE(signer);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(c.tag.size(), c.length);
    EXPECT_EQ((*signer)->Mac(c.tag, "payload"), c.mac);
  }
  EXPECT_EQ((*signer)->SignRelease("payload").value().value, cases[0].mac);
  EXPECT_EQ((*signer)->SignRelease("payload").value().algorithm, "HMAC-SHA256");
  EXPECT_EQ((*signer)->SignTicket("payload").value(), cases[4].mac);
}

TEST(SignerTest, Keys) {
  auto short_key = NewSigner(std::string(31, 'k'));
  ASSERT_FALSE(short_key);
  EXPECT_TRUE(errs::Is(short_key.error(), kErrUnusableKey));
  EXPECT_EQ(short_key.error().Message(),
            "release: unusable release key: 31 bytes, at least 32 required");
  // The key is copied: changing the caller's buffer changes nothing.
  std::string key = kKey;
  auto signer = NewSigner(key);
  ASSERT_TRUE(signer);
  key[0] = 'X';
  const std::string mac = (*signer)->SignRelease("p").value().value;
  EXPECT_EQ(mac, NewSigner(kKey).value()->SignRelease("p").value().value);
  EXPECT_NE(mac, NewSigner(key).value()->SignRelease("p").value().value);
  EXPECT_NE(mac, (*signer)->SignRelease("q").value().value);
}

TEST(SignerTest, VerifyAndTickets) {
  auto signer = NewSigner(kKey).value();
  const std::string mac = signer->SignRelease("payload").value().value;
  bp::Signature s{.kind = bp::SignatureKind::kDrawn, .value = mac};
  EXPECT_TRUE(signer->Verify("payload", s).value());  // drawn: the same tag
  s.kind = bp::SignatureKind::kInternalRelease;
  EXPECT_TRUE(signer->Verify("payload", s).value());
  EXPECT_FALSE(signer->Verify("payload!", s).value());
  s.value = "";
  EXPECT_FALSE(signer->Verify("payload", s).value());
  EXPECT_TRUE(errs::Is(signer->Verify("", s).error(), kErrNothingToSign));
  s.kind = bp::SignatureKind::kQESHBA;
  auto wrong = signer->Verify("payload", s);
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(errs::Is(wrong.error(), kErrWrongKind));
  EXPECT_EQ(wrong.error().Message(),
            "release: this verifier does not judge signatures of that kind: qes-hba");
  EXPECT_TRUE(errs::Is(signer->SignRelease("").error(), kErrNothingToSign));

  const std::string ticket = signer->SignTicket("t").value();
  EXPECT_TRUE(signer->VerifyTicket("t", ticket).value());
  EXPECT_FALSE(signer->VerifyTicket("t", "").value());
  EXPECT_FALSE(signer->VerifyTicket("t", mac).value());
  EXPECT_TRUE(errs::Is(signer->VerifyTicket("", ticket).error(), kErrNothingToSign));
}

TEST(SignerTest, ReleasesVerifyWithTheSameSigner) {
  auto signer = NewSigner(kKey).value();
  bp::Batch run = bp::fixtures::OpenRun();
  bp::Releaser releaser(std::make_unique<bp::fixtures::TestClock>(run.created_at), signer, nullptr);
  ASSERT_TRUE(releaser.Release(bp::fixtures::Nord(), &run, {"A", {}, {}}));
  const bp::Verifiers verifiers{signer, nullptr};
  EXPECT_TRUE(bp::VerifyRelease(bp::fixtures::Nord(), verifiers, run).AllowsUse());
  const bp::Verifiers other{NewSigner(std::string(32, 'o')).value(), nullptr};
  EXPECT_EQ(bp::VerifyRelease(bp::fixtures::Nord(), other, run).reason,
            "batch.release_integrity_invalid");
}

}  // namespace
}  // namespace kalvento::integrations::release
