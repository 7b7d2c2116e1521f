#include "internal/services/bootstrap/server_tls.h"

#include <gtest/gtest.h>

#include "internal/platform/ossl/pem.h"
#include "internal/services/bootstrap/bootstrap_test_support.h"
#include "internal/services/bootstrap/errors.h"

namespace kalvento::bootstrap {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

ossl::Certificate Parse(const std::string& pem) {
  return *ossl::Certificate::ParseDER(*ServerTLSPEM(pem, "CERTIFICATE"));
}

ossl::Seconds Secs(clock::Instant t) { return std::chrono::floor<seconds>(t); }

TEST(GenerateServerListener, MakesACAAndOneLeafForTheOriginHost) {
  const clock::Instant now = fixtures::kGenerated + std::chrono::milliseconds(750);
  auto listener = GenerateServerListener("0.0.0.0:17483", "https://192.168.1.20:17483", now,
                                         fixtures::CountingRandom());
  ASSERT_TRUE(listener.has_value());
  EXPECT_EQ(listener->listen_addr, "0.0.0.0:17483");
  EXPECT_EQ(listener->origin, "https://192.168.1.20:17483");
  EXPECT_TRUE(listener->private_key_pem.starts_with("-----BEGIN PRIVATE KEY-----\n"));

  const ossl::Certificate ca = Parse(listener->ca_certificate_pem);
  const ossl::Certificate leaf = Parse(listener->certificate_pem);
  const ossl::Seconds t = Secs(fixtures::kGenerated);
  EXPECT_EQ(ca.CommonName(), "Kalvento local server CA");
  EXPECT_TRUE(ca.IsCA() && ca.SelfSigned());
  EXPECT_FALSE(ca.HasExtKeyUsage());
  EXPECT_EQ(ca.KeyUsageBits(), ossl::kKeyUsageCertSign | ossl::kKeyUsageCRLSign);
  EXPECT_EQ(leaf.CommonName(), "Kalvento server");
  EXPECT_FALSE(leaf.IsCA());
  EXPECT_EQ(leaf.KeyUsageBits(), ossl::kKeyUsageDigitalSignature);
  EXPECT_TRUE(leaf.AllowsServerAuth());
  EXPECT_EQ(leaf.IPAddresses(), std::vector<std::string>{std::string("\xc0\xa8\x01\x14", 4)});
  EXPECT_TRUE(leaf.DNSNames().empty());

  // 2026-03-01T12:00:00Z: both from five minutes before to ten calendar
  // years after (the leaf lives as long as its CA).
  EXPECT_EQ(leaf.NotBefore(), t - minutes(5));
  EXPECT_EQ(ca.NotBefore(), t - minutes(5));
  const ossl::Seconds end{seconds(2087985600)};  // 2036-03-01T12:00:00Z
  EXPECT_EQ(ca.NotAfter(), end);
  EXPECT_EQ(leaf.NotAfter(), end);

  for (const ossl::Certificate* c : {&ca, &leaf}) {
    const std::string serial = c->Serial();
    ASSERT_FALSE(serial.empty());
    EXPECT_LE(serial.size(), 16u);
    EXPECT_EQ(static_cast<unsigned char>(serial.back()) & 1, 1);
    if (serial.size() == 16) {
      EXPECT_EQ(static_cast<unsigned char>(serial.front()) & 0x80, 0);
    }
  }
  // Serials come from the caller's source, the CA's first (its top bit
  // cleared leaves a zero byte, which the number drops).
  EXPECT_EQ(ca.Serial(),
            std::string("\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8a\x8b\x8c\x8d\x8e\x8f"));

  auto dns = GenerateServerListener("[::]:443", "https://kalvento.pharmacy.lan",
                                    fixtures::kGenerated, fixtures::CountingRandom());
  ASSERT_TRUE(dns.has_value());
  const ossl::Certificate dns_leaf = Parse(dns->certificate_pem);
  EXPECT_EQ(dns_leaf.DNSNames(), std::vector<std::string>{"kalvento.pharmacy.lan"});
  EXPECT_TRUE(dns_leaf.IPAddresses().empty());
}

TEST(GenerateServerListener, RefusesBadInputs) {
  const RandomFunc failing = [](std::size_t) -> errs::Result<std::string> {
    return errs::Fail(errs::New("no entropy"));
  };
  const RandomFunc short_source = [](std::size_t) -> errs::Result<std::string> {
    return std::string(8, 'x');
  };
  EXPECT_EQ(GenerateServerListener("0.0.0.0:1", "https://h", fixtures::kGenerated, failing).error(),
            kErrInvalidProfile);
  EXPECT_EQ(
      GenerateServerListener("0.0.0.0:1", "https://h", fixtures::kGenerated, short_source).error(),
      kErrInvalidProfile);
  EXPECT_EQ(
      GenerateServerListener("0.0.0.0:1", "https://h", fixtures::kGenerated, RandomFunc()).error(),
      kErrInvalidProfile);
  EXPECT_EQ(GenerateServerListener("0.0.0.0:1", "https://h", clock::kZeroInstant,
                                   fixtures::CountingRandom())
                .error(),
            kErrInvalidProfile);
  EXPECT_EQ(GenerateServerListener("0.0.0.0:0", "https://h", fixtures::kGenerated,
                                   fixtures::CountingRandom())
                .error(),
            kErrInvalidProfile);
}

TEST(ServerListenerHost, FollowsTheAddressAndOriginRules) {
  struct Case {
    const char* listen;
    const char* origin;
    const char* host;  // nullptr: refused
  };
  const Case cases[] = {
      {"0.0.0.0:17483", "https://192.168.1.20", "192.168.1.20"},
      {"[::]:17483", "https://[fd00::1]:8443", "fd00::1"},
      {"server.lan:443", "https://server.lan:443", "server.lan"},
      {"0.0.0.0:17483", "https://127.0.0.1:17483", "127.0.0.1"},
      {":17483", "https://h", nullptr},
      {" 0.0.0.0:17483", "https://h", nullptr},
      {"0.0.0.0:17483 ", "https://h", nullptr},
      {"0.0.0.0:0", "https://h", nullptr},
      {"0.0.0.0:08443", "https://h", nullptr},
      {"0.0.0.0:65536", "https://h", nullptr},
      {"0.0.0.0", "https://h", nullptr},
      {"::1:443", "https://h", nullptr},
      {"0.0.0.0:1", "https://h/", nullptr},
      {"0.0.0.0:1", "https://h/api", nullptr},
      {"0.0.0.0:1", "https://h?", nullptr},
      {"0.0.0.0:1", "https://h?a=b", nullptr},
      {"0.0.0.0:1", "https://h#f", nullptr},
      {"0.0.0.0:1", "https://user@h", nullptr},
      {"0.0.0.0:1", "https://h:", nullptr},
      {"0.0.0.0:1", "https://h:0", nullptr},
      {"0.0.0.0:1", "https://h:0443", nullptr},
      {"0.0.0.0:1", "http://h", nullptr},
      {"0.0.0.0:1", "https://[::]", nullptr},
      {"0.0.0.0:1", "https://0.0.0.0", nullptr},
      {"0.0.0.0:1", "https://224.0.0.251", nullptr},
      {"0.0.0.0:1", "https://[ff02::1]", nullptr},
      {"0.0.0.0:1", "https://[fe80::1%25eth0]", nullptr},
      {"0.0.0.0:1", "https://under_score.lan", nullptr},
      {"0.0.0.0:1", "https://h.lan.", nullptr},
      // Brackets are for IPv6 literals only.
      {"0.0.0.0:1", "https://[1.2.3.4]", nullptr},
      {"0.0.0.0:1", "https://[1.2.3.4]:8443", nullptr},
      {"0.0.0.0:1", "https://[server.lan]", nullptr},
      {"[1.2.3.4]:17483", "https://1.2.3.4", nullptr},
      {"[::ffff:1.2.3.4]:17483", "https://[::ffff:1.2.3.4]", "::ffff:1.2.3.4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.listen) + " " + c.origin);
    auto got = ServerListenerHost(c.listen, c.origin);
    if (c.host == nullptr) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), kErrInvalidProfile);
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, c.host);
    }
  }
}

TEST(ServerTLSHost, LimitsLabelsAndNames) {
  const std::string label63(63, 'a');
  std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  ASSERT_EQ(name253.size(), 253u);
  EXPECT_TRUE(ServerTLSHost(name253));
  EXPECT_FALSE(ServerTLSHost(name253 + "b"));
  EXPECT_TRUE(ServerTLSHost(label63));
  EXPECT_FALSE(ServerTLSHost(label63 + "a"));
  EXPECT_FALSE(ServerTLSHost("-lead.lan"));
  EXPECT_FALSE(ServerTLSHost("trail-.lan"));
  EXPECT_FALSE(ServerTLSHost("h\xc3\xa4.lan"));
  EXPECT_FALSE(ServerTLSHost(""));
  EXPECT_TRUE(ServerTLSHost("::1"));
  EXPECT_TRUE(ServerTLSHost("10.0.0.1"));
  EXPECT_TRUE(ServerTLSPort("65535"));
  EXPECT_FALSE(ServerTLSPort("+443"));
  EXPECT_FALSE(ServerTLSPort(""));
}

TEST(ServerTLSPEM, ReadsExactlyOneBlock) {
  const std::string block = ossl::EncodePEM("CERTIFICATE", "der bytes");
  EXPECT_EQ(*ServerTLSPEM("\n " + block + "\n\n", "CERTIFICATE"), "der bytes");
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"two blocks", block + block},
      {"text before", "x" + block},
      {"text after", block + "x"},
      {"another type", ossl::EncodePEM("PRIVATE KEY", "der bytes")},
      {"header line",
       "-----BEGIN CERTIFICATE-----\nProc-Type: 4,ENCRYPTED\n\nWlpa\n"
       "-----END CERTIFICATE-----\n"},
      {"empty", ""},
      {"16385 bytes", block + std::string(16385 - block.size(), '\n')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ServerTLSPEM(c.text, "CERTIFICATE").error(), kErrInvalidProfile);
  }
  EXPECT_TRUE(ServerTLSPEM(block + std::string(16384 - block.size(), '\n'), "CERTIFICATE"));
}

TEST(ServerListener, ChecksItsMaterial) {
  const ServerListener good = fixtures::Listener();
  const ServerListener other = fixtures::Listener("https://192.168.1.20:17483");
  const ServerListener dns = fixtures::Listener("https://server.lan");
  struct Case {
    const char* name;
    std::function<void(ServerListener&)> change;
  };
  const Case cases[] = {
      {"key of another certificate",
       [&](ServerListener& l) { l.private_key_pem = other.private_key_pem; }},
      {"leaf of another CA",
       [&](ServerListener& l) { l.ca_certificate_pem = other.ca_certificate_pem; }},
      {"leaf for another host",
       [&](ServerListener& l) { l.origin = "https://192.168.1.21:17483"; }},
      {"leaf for a DNS host",
       [&](ServerListener& l) {
         l.certificate_pem = dns.certificate_pem;
         l.private_key_pem = dns.private_key_pem;
         l.ca_certificate_pem = dns.ca_certificate_pem;
       }},
      {"CA as leaf", [&](ServerListener& l) { l.certificate_pem = l.ca_certificate_pem; }},
      {"leaf as CA", [&](ServerListener& l) { l.ca_certificate_pem = l.certificate_pem; }},
      {"chain of two", [&](ServerListener& l) { l.certificate_pem += l.ca_certificate_pem; }},
      {"listen address", [&](ServerListener& l) { l.listen_addr = "0.0.0.0"; }},
  };
  ASSERT_TRUE(good.Certificate(clock::kZeroInstant).has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerListener l = good;
    c.change(l);
    EXPECT_EQ(l.Certificate(clock::kZeroInstant).error(), kErrInvalidProfile);
    EXPECT_EQ(l.TLSConfig(fixtures::kGenerated).error(), kErrInvalidProfile);
  }
}

TEST(ServerListener, TLSConfigHoldsToTheValidity) {
  const ServerListener l = fixtures::Listener();
  const clock::Instant t = fixtures::kGenerated;
  auto config = l.TLSConfig(t + hours(24 * 365 * 2));
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->min_version, httpx::kVersionTLS13);
  ASSERT_EQ(config->certificates.size(), 1u);
  EXPECT_EQ(config->certificates[0].certificate_chain_pem, l.certificate_pem);
  EXPECT_EQ(config->certificates[0].private_key_pem, l.private_key_pem);

  EXPECT_EQ(l.TLSConfig(clock::kZeroInstant).error(), kErrInvalidProfile);
  EXPECT_EQ(l.TLSConfig(t - minutes(6)).error(), kErrInvalidProfile);
  EXPECT_TRUE(l.TLSConfig(t - minutes(5)).has_value());
  const clock::Instant end = AddCalendarYears(t, 10);
  EXPECT_TRUE(l.TLSConfig(end - seconds(1)).has_value());
  EXPECT_EQ(l.TLSConfig(end + seconds(1)).error(), kErrInvalidProfile);
  // Without a time, expired material still passes.
  EXPECT_TRUE(l.Certificate(clock::kZeroInstant).has_value());
  EXPECT_EQ(l.Certificate(end + hours(1)).error(), kErrInvalidProfile);
}

TEST(AddCalendarYears, CarriesAnImpossibleDayForward) {
  // 2028-02-29T10:00:00Z plus one year is 2029-03-01T10:00:00Z.
  const clock::Instant leap{seconds(1835431200)};
  EXPECT_EQ(AddCalendarYears(leap, 1), clock::Instant{seconds(1867053600)});
  EXPECT_EQ(AddCalendarYears(leap, 4), clock::Instant{seconds(1835431200 + 1461 * 86400)});
}

}  // namespace
}  // namespace kalvento::bootstrap
