#include "internal/protocols/updateprotocol/manifest.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "internal/platform/encoding/base64.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/jsonx/jsonx.h"
#include "internal/protocols/updateprotocol/updateprotocol_test_support.h"

namespace kalvento::updateprotocol {
namespace manifest_test {

using fixtures::SampleManifest;

const ossl::SecretBytes kSeed(std::string(32, '\x11'));
const ossl::SecretBytes kOtherSeed(std::string(32, '\x22'));

std::string PublicKey(const ossl::SecretBytes& seed) { return *ossl::Ed25519PublicKey(seed); }

// The canonical fields in order, read back by their length prefixes.
std::vector<std::string> Fields(std::string_view canonical) {
  std::vector<std::string> out;
  while (canonical.size() >= 4) {
    const auto* p = reinterpret_cast<const unsigned char*>(canonical.data());
    const std::size_t n = (std::size_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    out.emplace_back(canonical.substr(4, n));
    canonical.remove_prefix(4 + n);
  }
  EXPECT_TRUE(canonical.empty());
  return out;
}

TEST(Canonical, PinnedBytesOfTheSample) {
  // The label and the framing are shared with the signing service: these
  // bytes must never change.
  EXPECT_EQ(encoding::EncodeHex(SampleManifest().Canonical()),
            "000000196b616c76656e746f2e757064617465312e6d616e6966657374000000"
            "02343200000005312e342e300000000b6c696e75782d616d6436340000000673"
            "7461626c650000000a313738383135393939330000004868747470733a2f2f64"
            "6f776e6c6f6164732e6578616d706c652e6f72672f6b616c76656e746f2f312e"
            "342e302f6b616c76656e746f2d6c696e75782d616d6436342e7461722e677a00"
            "0000406161616161616161616161616161616161616161616161616161616161"
            "6161613030303030303030303030303030303030303030303030303030303030"
            "30303000000005312e302e300000000101000000244265686562742065696e65"
            "204cc3bc636b6520696d20416e6d656c64656469656e73742e00000000");
}

TEST(Canonical, FieldFraming) {
  Manifest m = SampleManifest();
  m.released_at = Time();
  m.security = false;
  m.min_version = "";
  const std::string c = m.Canonical();
  EXPECT_EQ(encoding::EncodeHex(c.substr(0, 4)), "00000019");
  EXPECT_NE(c.find(std::string("\x00\x00\x00\x02"
                               "42",
                               6)),
            std::string::npos);
  EXPECT_NE(c.find(std::string("\x00\x00\x00\x06"
                               "stable",
                               10)),
            std::string::npos);
  EXPECT_NE(c.find(std::string("\x00\x00\x00\x01\x00", 5)), std::string::npos);
  const std::vector<std::string> fields = Fields(c);
  ASSERT_EQ(fields.size(), 12u);
  EXPECT_EQ(fields[1], "42");
  EXPECT_EQ(fields[5], "");  // unset releasedAt
  EXPECT_EQ(fields[8], "");  // empty minVersion
  EXPECT_EQ(fields[9], std::string(1, '\0'));

  m.released_at = NewTime(clock::Instant(std::chrono::seconds(100)));
  m.number = -7;
  const std::vector<std::string> again = Fields(m.Canonical());
  EXPECT_EQ(again[5], "100");
  EXPECT_EQ(again[1], "-7");
  EXPECT_NE(m.Canonical().find(std::string("\x00\x00\x00\x03"
                                           "100",
                                           7)),
            std::string::npos);
}

TEST(Canonical, EveryMemberCountsAndJsonSpellingDoesNot) {
  const std::string base = SampleManifest().Canonical();
  const std::vector<std::function<void(Manifest&)>> changes = {
      [](Manifest& m) { m.number = 43; },
      [](Manifest& m) { m.version = "1.4.1"; },
      [](Manifest& m) { m.platform.value = "linux-arm64"; },
      [](Manifest& m) { m.channel.value = "beta"; },
      [](Manifest& m) { m.released_at = m.released_at.Add(std::chrono::seconds(1)); },
      [](Manifest& m) { m.url += "x"; },
      [](Manifest& m) { m.sha256[0] = 'b'; },
      [](Manifest& m) { m.min_version = "1.0.1"; },
      [](Manifest& m) { m.security = false; },
      [](Manifest& m) { m.security_note += "."; },
      [](Manifest& m) { m.migration_note = "x"; },
      // A byte moved between neighbouring fields still changes the framing.
      [](Manifest& m) {
        m.security_note.pop_back();
        m.migration_note = ".";
      },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(i);
    Manifest m = SampleManifest();
    changes[i](m);
    EXPECT_NE(m.Canonical(), base);
  }

  const std::string a =
      R"({"number":42,"version":"1.4.0","platform":"linux-amd64","channel":"stable",)"
      R"("releasedAt":"2026-08-31T07:06:33Z","url":"https://downloads.example.org/kalvento/1.4.0/kalvento-linux-amd64.tar.gz",)"
      R"("sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa00000000000000000000000000000000",)"
      R"("minVersion":"1.0.0","security":true,"securityNote":"Behebt eine L\u00fccke im Anmeldedienst.",)"
      R"("migrationNote":""})";
  const std::string b =
      R"({ "migrationNote" : "", "securityNote":"Behebt eine Lücke im Anmeldedienst.", "security":true,)"
      R"( "minVersion":"1.0.0","sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa00000000000000000000000000000000",)"
      R"( "url":"https:\/\/downloads.example.org/kalvento/1.4.0/kalvento-linux-amd64.tar.gz",)"
      R"( "releasedAt":"2026-08-31T09:06:33+02:00","channel":"stable","platform":"linux-amd64",)"
      R"( "version":"1.4.0","number":42})";
  for (const std::string& text : {a, b}) {
    Manifest m;
    ASSERT_TRUE(jsonx::Decode(text, m).has_value()) << text;
    EXPECT_EQ(m.Canonical(), base) << text;
  }
}

TEST(Manifest, JsonFormWritesEveryMember) {
  Manifest m = SampleManifest();
  m.released_at = Time();
  m.min_version = "";
  EXPECT_EQ(*jsonx::Encode(SignedManifest{m, "sig"}),
            R"({"manifest":{"number":42,"version":"1.4.0","platform":"linux-amd64",)"
            R"("channel":"stable","releasedAt":null,)"
            R"("url":"https://downloads.example.org/kalvento/1.4.0/kalvento-linux-amd64.tar.gz",)"
            R"("sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa00000000000000000000000000000000",)"
            R"("minVersion":"","security":true,)"
            R"("securityNote":"Behebt eine Lücke im Anmeldedienst.","migrationNote":""},)"
            R"("signature":"sig"})");
}

TEST(Manifest, ReleasedAtDecoding) {
  struct Case {
    const char* name;
    std::string value;
    std::string error;  // "" decodes
    clock::Instant want;
  };
  const Case cases[] = {
      {"offset folded into UTC", R"("2026-08-31T09:06:33+02:00")", "", fixtures::kReleasedAt},
      {"zero fraction", R"("2026-08-31T07:06:33.000Z")", "", fixtures::kReleasedAt},
      {"null is unset", "null", "", clock::kZeroInstant},
      {"half a second", R"("2026-08-31T07:06:33.5Z")", "has a fractional second", {}},
      {"not RFC 3339", R"("31.08.2026")", "is not RFC 3339", {}},
      {"a number", "1788159993", "timestamp must be a JSON string", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Manifest m;
    auto r = jsonx::Decode(R"({"releasedAt":)" + c.value + "}", m);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_NE(r.error().Message().find(c.error), std::string::npos) << r.error().Message();
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(m.released_at.Instant(), c.want);
    EXPECT_EQ(m.released_at.IsZero(), c.want == clock::kZeroInstant);
  }
}

TEST(Manifest, Validation) {
  struct Case {
    const char* name;
    std::function<void(Manifest&)> change;
    std::string error;  // "" valid; else the text after "protocol: invalid message: "
  };
  const Case cases[] = {
      {"sample", [](Manifest&) {}, ""},
      {"number zero", [](Manifest& m) { m.number = 0; }, "number must be positive, got 0"},
      {"number negative", [](Manifest& m) { m.number = -3; }, "number must be positive, got -3"},
      {"version", [](Manifest& m) { m.version = "1.4"; },
       R"(version: protocol: invalid message: "1.4" is not major.minor.patch)"},
      {"platform", [](Manifest& m) { m.platform.value = "Linux-amd64"; },
       R"(unknown platform "Linux-amd64")"},
      {"channel", [](Manifest& m) { m.channel.value = "nightly"; }, R"(unknown channel "nightly")"},
      {"releasedAt unset", [](Manifest& m) { m.released_at = Time(); }, "releasedAt is missing"},
      {"url missing", [](Manifest& m) { m.url = ""; }, "url is missing"},
      {"url too long", [](Manifest& m) { m.url = "https://h/" + std::string(503, 'a'); },
       "url is longer than 512 bytes"},
      {"url 512 bytes", [](Manifest& m) { m.url = "https://h/" + std::string(502, 'a'); }, ""},
      {"url not a URL", [](Manifest& m) { m.url = "https://h/%zz"; },
       R"(url is not a URL: parse "https://h/%zz": invalid URL escape "%zz")"},
      {"url http", [](Manifest& m) { m.url = "http://downloads.example.org/k.tar.gz"; },
       R"(url must be https, got "http")"},
      {"url scheme in capitals", [](Manifest& m) { m.url = "HTTPS://downloads.example.org/k"; },
       ""},
      {"url FTP", [](Manifest& m) { m.url = "FTP://downloads.example.org/k"; },
       R"(url must be https, got "ftp")"},
      {"url without host", [](Manifest& m) { m.url = "https:///k.tar.gz"; }, "url has no host"},
      {"sha256 short", [](Manifest& m) { m.sha256.pop_back(); },
       "sha256 is 63 characters, want 64"},
      {"sha256 upper case",
       [](Manifest& m) { m.sha256 = std::string(10, 'a') + "F" + std::string(53, 'A'); },
       "sha256 contains 'F' at position 10; want lowercase hex"},
      {"minVersion unparsable", [](Manifest& m) { m.min_version = "1.0"; },
       R"(minVersion: protocol: invalid message: "1.0" is not major.minor.patch)"},
      {"minVersion above", [](Manifest& m) { m.min_version = "1.4.1"; },
       "minVersion 1.4.1 is above the version it gates (1.4.0)"},
      {"minVersion pre-release of version",
       [](Manifest& m) {
         m.version = "1.2.3";
         m.min_version = "1.2.3-rc.1";
       },
       ""},
      {"minVersion release above its pre-release",
       [](Manifest& m) {
         m.version = "1.2.3-rc.1";
         m.min_version = "1.2.3";
       },
       "minVersion 1.2.3 is above the version it gates (1.2.3-rc.1)"},
      {"minVersion rc.10 above rc.9",
       [](Manifest& m) {
         m.version = "1.2.3-rc.9";
         m.min_version = "1.2.3-rc.10";
       },
       "minVersion 1.2.3-rc.10 is above the version it gates (1.2.3-rc.9)"},
      {"minVersion equal", [](Manifest& m) { m.min_version = m.version; }, ""},
      {"securityNote 512 bytes", [](Manifest& m) { m.security_note = std::string(512, 'x'); }, ""},
      {"securityNote 513 bytes", [](Manifest& m) { m.security_note = std::string(513, 'x'); },
       "securityNote is longer than 512 bytes"},
      {"securityNote line break", [](Manifest& m) { m.security_note = "a\nb"; },
       "securityNote contains a control character at byte 1"},
      {"migrationNote tab", [](Manifest& m) { m.migration_note = "ab\t"; },
       "migrationNote contains a control character at byte 2"},
      {"migrationNote DEL", [](Manifest& m) { m.migration_note = "\x7f"; },
       "migrationNote contains a control character at byte 0"},
      {"migrationNote invalid UTF-8", [](Manifest& m) { m.migration_note = "\xc3"; },
       "migrationNote is not valid UTF-8"},
      {"first failure wins",
       [](Manifest& m) {
         m.number = 0;
         m.url = "";
       },
       "number must be positive, got 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Manifest m = SampleManifest();
    c.change(m);
    auto r = m.Validate();
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().Message();
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "protocol: invalid message: " + c.error);
    EXPECT_TRUE(errs::Is(r.error(), kErrInvalidMessage));
  }
}

TEST(VerifyManifest, SignatureKeyAndMembers) {
  const std::string key = PublicKey(kSeed);
  const SignedManifest good = fixtures::Sign(kSeed, SampleManifest());
  ASSERT_TRUE(good.Validate().has_value());
  auto ok = VerifyManifest(key, good);
  ASSERT_TRUE(ok.has_value()) << ok.error().Message();
  EXPECT_EQ(ok->Canonical(), SampleManifest().Canonical());

  SignedManifest tampered = good;
  tampered.manifest.security = false;
  SignedManifest short_signature = good;
  short_signature.signature = encoding::kRawURLBase64.Encode(std::string(63, '\x01'));
  SignedManifest padded = good;
  padded.signature += "==";
  SignedManifest invalid_member = fixtures::Sign(kSeed, SampleManifest(0));

  struct Case {
    const char* name;
    std::string key;
    const SignedManifest& signed_manifest;
    errs::Error sentinel;
    std::string text;
  };
  const Case cases[] = {
      {"31-byte key", key.substr(1), good, kErrInvalidKey,
       "protocol: invalid key: public key is 31 bytes, want 32"},
      {"another key", PublicKey(kOtherSeed), good, kErrSignatureInvalid,
       "protocol: signature does not verify"},
      {"tampered member", key, tampered, kErrSignatureInvalid,
       "protocol: signature does not verify"},
      {"63-byte signature", key, short_signature, kErrInvalidMessage,
       "protocol: invalid message: signature is 63 bytes, want 64"},
      {"padded signature", key, padded, kErrInvalidMessage,
       "protocol: invalid message: signature is not unpadded base64url: "
       "encoding: illegal base64 data at input byte 86"},
      {"signed but invalid", key, invalid_member, kErrInvalidMessage,
       "protocol: invalid message: number must be positive, got 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = VerifyManifest(c.key, c.signed_manifest);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(errs::Is(r.error(), c.sentinel)) << r.error().Message();
    EXPECT_EQ(r.error().Message(), c.text);
  }
  // The signature's encoding is part of the signed record's own validation.
  auto v = short_signature.Validate();
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().Message(), "protocol: invalid message: signature is 63 bytes, want 64");
}

TEST(CheckFreshness, NumbersAgainstSeen) {
  struct Case {
    std::int64_t seen;
    std::int64_t number;
    bool fresh;
  };
  const Case cases[] = {{0, 1, true}, {0, 42, true}, {7, 7, true}, {7, 8, true}, {7, 6, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    auto r = CheckFreshness(c.seen, SampleManifest(c.number));
    EXPECT_EQ(r.has_value(), c.fresh);
  }
  auto r = CheckFreshness(7, SampleManifest(6));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(errs::Is(r.error(), kErrStale));
  EXPECT_EQ(r.error().Message(),
            "protocol: manifest is older than one already seen: manifest 6, already seen 7");
}

TEST(PlatformAndChannel, Words) {
  for (const char* p : {"darwin-amd64", "darwin-arm64", "linux-amd64", "linux-arm64",
                        "windows-amd64", "windows-arm64"}) {
    EXPECT_TRUE(Platform{p}.Validate().has_value()) << p;
  }
  for (const char* p : {"", "linux", "linux-amd64 ", "LINUX-AMD64"}) {
    EXPECT_FALSE(Platform{p}.Validate().has_value()) << p;
  }
  EXPECT_TRUE(Channel{"beta"}.Validate().has_value());
  EXPECT_TRUE(Channel{"stable"}.Validate().has_value());
  EXPECT_FALSE(Channel{"Stable"}.Validate().has_value());
}

}  // namespace manifest_test
}  // namespace kalvento::updateprotocol
