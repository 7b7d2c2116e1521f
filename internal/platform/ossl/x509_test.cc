#include "internal/platform/ossl/x509.h"

#include <gtest/gtest.h>

#include <chrono>

#include "internal/platform/ossl/ecdsa.h"
#include "internal/platform/ossl/pem.h"

namespace kalvento::ossl {
namespace {

using std::chrono::hours;

const Seconds kT0{std::chrono::seconds(1'800'000'000)};

struct Pair {
  ECPrivateKey ca_key;
  Certificate ca;
  ECPrivateKey leaf_key;
  Certificate leaf;
};

Pair MakePair(std::vector<std::string> dns, std::vector<std::string> ips) {
  auto ca_key = *ECPrivateKey::GenerateP256();
  CertificateTemplate ca_tmpl{.serial = "\x01",
                              .common_name = "Test CA",
                              .not_before = kT0,
                              .not_after = kT0 + hours(24 * 365),
                              .is_ca = true,
                              .max_path_len = 0,
                              .key_usage = kKeyUsageCertSign | kKeyUsageCRLSign,
                              .ext_key_usage_server_auth = false,
                              .dns_names = {},
                              .ip_addresses = {},
                              .organization = {},
                              .country = {}};
  auto ca = CreateCertificate(ca_tmpl, ca_key, nullptr, ca_key);
  EXPECT_TRUE(ca.has_value()) << ca.error().Message();
  auto leaf_key = *ECPrivateKey::GenerateP256();
  CertificateTemplate leaf_tmpl{.serial = std::string("\x7f\x00\x03", 3),
                                .common_name = "Leaf",
                                .not_before = kT0,
                                .not_after = kT0 + hours(24 * 30),
                                .is_ca = false,
                                .max_path_len = std::nullopt,
                                .key_usage = kKeyUsageDigitalSignature,
                                .ext_key_usage_server_auth = true,
                                .dns_names = std::move(dns),
                                .ip_addresses = std::move(ips),
                                .organization = {},
                                .country = {}};
  auto leaf = CreateCertificate(leaf_tmpl, leaf_key, &*ca, ca_key);
  EXPECT_TRUE(leaf.has_value()) << leaf.error().Message();
  return Pair{std::move(ca_key), std::move(*ca), std::move(leaf_key), std::move(*leaf)};
}

TEST(X509, BuiltCertificatesReadBackTheirTemplate) {
  Pair p = MakePair({"server.example"}, {});
  EXPECT_TRUE(p.ca.IsCA() && p.ca.BasicConstraintsValid() && p.ca.SelfSigned());
  EXPECT_EQ(p.ca.KeyUsageBits(), kKeyUsageCertSign | kKeyUsageCRLSign);
  EXPECT_FALSE(p.ca.HasExtKeyUsage());
  EXPECT_EQ(p.ca.NotBefore(), kT0);
  EXPECT_FALSE(p.leaf.IsCA());
  EXPECT_TRUE(p.leaf.BasicConstraintsValid());
  EXPECT_FALSE(p.leaf.SelfSigned());
  EXPECT_TRUE(p.leaf.AllowsServerAuth());
  EXPECT_EQ(p.leaf.KeyUsageBits(), kKeyUsageDigitalSignature);
  EXPECT_EQ(p.leaf.Serial(), std::string("\x7f\x00\x03", 3));
  EXPECT_EQ(p.leaf.CommonName(), "Leaf");
  EXPECT_EQ(p.leaf.DNSNames(), std::vector<std::string>{"server.example"});
  EXPECT_TRUE(p.leaf.IPAddresses().empty());
  EXPECT_EQ(p.leaf.NotAfter(), kT0 + hours(24 * 30));
  EXPECT_TRUE(p.leaf.MatchesKey(p.leaf_key));
  EXPECT_FALSE(p.leaf.MatchesKey(p.ca_key));

  auto reparsed = Certificate::ParseDER(p.leaf.DER());
  ASSERT_TRUE(reparsed.has_value());
  EXPECT_EQ(reparsed->DER(), p.leaf.DER());
  EXPECT_FALSE(Certificate::ParseDER(p.leaf.DER() + "x").has_value());
  EXPECT_FALSE(Certificate::ParseDER("not a certificate").has_value());
}

TEST(X509, VerifiesAgainstTheOneRootByTimeAndName) {
  Pair p = MakePair({}, {std::string("\xc0\xa8\x01\x05", 4)});
  EXPECT_EQ(p.leaf.IPAddresses(), std::vector<std::string>{std::string("\xc0\xa8\x01\x05", 4)});
  const Seconds mid = kT0 + hours(24);
  EXPECT_TRUE(p.leaf.Verify(p.ca, mid, true, "192.168.1.5").has_value());
  EXPECT_FALSE(p.leaf.Verify(p.ca, mid, true, "192.168.1.6").has_value());
  EXPECT_FALSE(p.leaf.Verify(p.ca, mid, true, "server.example").has_value());
  EXPECT_FALSE(p.leaf.Verify(p.ca, kT0 - hours(1), true, "").has_value());
  EXPECT_FALSE(p.leaf.Verify(p.ca, kT0 + hours(24 * 31), true, "").has_value());
  Pair other = MakePair({}, {});
  EXPECT_FALSE(p.leaf.Verify(other.ca, mid, true, "").has_value());
  // A CA as its own chain: it lists no extended key usage, so it may serve.
  EXPECT_TRUE(p.ca.Verify(p.ca, mid, true, "").has_value());
}

TEST(X509, SelfSignedP256FromARandomSourceShowsSubjectAndSerial) {
  int draws = 0;
  // The first draw is zero, outside the curve's order: it is drawn again.
  const RandomSource rand = [&](std::size_t n) -> errs::Result<std::string> {
    return std::string(n, draws++ == 0 ? '\0' : '\x11');
  };
  CertificateTemplate tmpl;
  tmpl.serial = std::string("\x00\x53\x47\x49\x4e", 5);
  tmpl.common_name = "M\xc3\xbcller, Anna+X";
  tmpl.organization = "Kalvento Simulator";
  tmpl.country = "DE";
  tmpl.not_before = kT0;
  tmpl.not_after = kT0 + hours(24);
  tmpl.key_usage = kKeyUsageDigitalSignature;
  auto cert = CreateSelfSignedP256(tmpl, rand);
  ASSERT_TRUE(cert.has_value()) << cert.error().Message();
  EXPECT_EQ(draws, 2);
  EXPECT_TRUE(cert->SelfSigned());
  EXPECT_FALSE(cert->IsCA());
  EXPECT_EQ(cert->SubjectString(), "CN=M\xc3\xbcller\\, Anna\\+X,O=Kalvento Simulator,C=DE");
  EXPECT_EQ(cert->SerialHex(), "5347494e");

  const RandomSource failing = [](std::size_t) -> errs::Result<std::string> {
    return errs::Fail(errs::New("no entropy"));
  };
  auto failed = CreateSelfSignedP256(tmpl, failing);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Message(), "no entropy");
}

TEST(PEM, EncodesAndDecodesOneBlock) {
  const std::string bytes(200, '\x5a');
  const std::string text = EncodePEM("CERTIFICATE", bytes);
  EXPECT_TRUE(text.starts_with("-----BEGIN CERTIFICATE-----\n"));
  EXPECT_TRUE(text.ends_with("-----END CERTIFICATE-----\n"));
  const std::string input = text + "tail";  // the rest is a view into it
  auto decoded = DecodePEM(input);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->block.type, "CERTIFICATE");
  EXPECT_EQ(decoded->block.bytes, bytes);
  EXPECT_TRUE(decoded->block.headers.empty());
  EXPECT_EQ(decoded->rest, "tail");

  auto with_header =
      DecodePEM("-----BEGIN X-----\nProc-Type: 4,ENCRYPTED\n\nWlpa\n-----END X-----\n");
  ASSERT_TRUE(with_header.has_value());
  EXPECT_EQ(with_header->block.headers.size(), 1u);
  EXPECT_EQ(with_header->block.bytes, "ZZZ");

  for (std::string_view bad :
       {" -----BEGIN X-----\nWlpa\n-----END X-----\n", "-----BEGIN X-----\nWlpa\n-----END Y-----\n",
        "-----BEGIN X-----\nWlp!\n-----END X-----\n", "-----BEGIN X-----\nWlpa\n",
        // Trailing blanks cut into the marker once trimmed.
        "-----BEGIN \nWlpa\n-----END -----\n"}) {
    EXPECT_FALSE(DecodePEM(bad).has_value()) << bad;
  }
}

TEST(ECDSA, PKCS8RoundTripKeepsTheKey) {
  auto key = *ECPrivateKey::GenerateP256();
  auto der = key.MarshalPKCS8();
  ASSERT_TRUE(der.has_value());
  auto back = ECPrivateKey::ParsePKCS8(der->view());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->PublicKeyDER(), key.PublicKeyDER());
  EXPECT_FALSE(ECPrivateKey::ParsePKCS8(std::string(der->view()) + "x").has_value());
  EXPECT_FALSE(ECPrivateKey::ParsePKCS8("junk").has_value());
}

}  // namespace
}  // namespace kalvento::ossl
