/*
 * Tests of the pending pairing record, run against a fresh workstation directory. They follow the
 * record from the caller's input and a fixed entropy stream through NewPairingPending, into
 * pairing.sealed and back out through LoadPairingPending. Since the entropy is known byte for
 * byte, the drawn ids and secrets can be compared exactly. The remaining tests pin down what is
 * refused: bad input, altered fields, a second record, an already active directory, plaintext that
 * is not canonical and a server certificate out of its time.
 */
#include "internal/services/bootstrap/pairing_pending.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "internal/kernel/keyvault/errors.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/services/bootstrap/activation.h"
#include "internal/services/bootstrap/errors.h"
#include "internal/services/bootstrap/pairing_test_support.h"
#include "internal/services/bootstrap/sealed_record.h"

namespace kalvento::bootstrap {
namespace {

using fixtures::Bytes;
using fixtures::kMasterKey;
using fixtures::kPairingNow;
using fixtures::Stream;
using keyvault::fixtures::WriteFile;

// An empty subclass that gives these tests their own suite name; googletest builds a new fixture,
// and so a new directory, for each test.
class PendingRecord : public fixtures::PairingDir {};

TEST_F(PendingRecord, DrawsDeviceAndDemoInstanceBytesInOrder) {
  // Bytes(n, first) counts upwards from first, so the expected values show where each draw starts.
  // From 0x10 the device id takes 16 bytes, 0x10 to 0x1f, and the bearer takes the next 32, from
  // 0x20.
  const PairingPending plain = NewPending(false, 0x10);
  ASSERT_TRUE(plain.Validate().has_value());
  EXPECT_EQ(plain.version, 2);
  EXPECT_EQ(plain.device_id, encoding::EncodeHex(Bytes(16, 0x10)));
  EXPECT_EQ(plain.bearer, encoding::kRawURLBase64.Encode(Bytes(32, 0x20)));
  EXPECT_EQ(plain.instance_id, "instance-1");
  EXPECT_EQ(plain.account_origin, "https://accounts.example.com");
  EXPECT_EQ(plain.server_connection, Input().server_connection);

  // A demo connection: the first 48 bytes make the instance, the next 48
  // the device.
  const PairingPending demo = NewPending(true, 0x10);
  // The same stream now feeds four draws: instance id at 0x10, instance secret at 0x20, device id
  // at 0x40 and bearer at 0x50. That is 16 + 32 + 16 + 32 = 96 bytes, so changing the order of the
  // draws breaks these expectations.
  ASSERT_TRUE(demo.Validate().has_value());
  EXPECT_EQ(demo.instance_id, "demo-" + encoding::EncodeHex(Bytes(16, 0x10)));
  EXPECT_EQ(demo.instance_secret, encoding::kRawURLBase64.Encode(Bytes(32, 0x20)));
  EXPECT_EQ(demo.account_origin, networksetup::kDemoAccountOrigin);
  EXPECT_EQ(demo.device_id, encoding::EncodeHex(Bytes(16, 0x40)));
  EXPECT_EQ(demo.bearer, encoding::kRawURLBase64.Encode(Bytes(32, 0x50)));
  EXPECT_TRUE(PendingDemo(demo).value());
}

TEST_F(PendingRecord, RefusesBadInput) {
  // Each case alters one thing in an otherwise valid input. The default of 96 entropy bytes is
  // enough for either kind of connection, so only the two entropy cases can fail for want of
  // bytes.
  struct Case {
    const char* name;
    std::function<void(PairingInput&)> change;
    bool demo = false;
    std::size_t entropy = 96;
  };
  // The entropy cases sit one byte below the need: 47 against 16 + 32 = 48 for a plain pairing,
  // and 95 against 96 for a demo one. The demo cases show that a demo connection refuses an
  // instance id, secret or origin from the caller.
  const Case cases[] = {
      {"161-byte name", [](PairingInput& in) { in.device_name = std::string(161, 'x'); }},
      {"blank name", [](PairingInput& in) { in.device_name = " \t "; }},
      {"control in name", [](PairingInput& in) { in.device_name = "a\x01"; }},
      {"demo with instance id", [](PairingInput& in) { in.instance_id = "x"; }, true},
      {"demo with secret", [](PairingInput& in) { in.instance_secret = "x"; }, true},
      {"demo with origin", [](PairingInput& in) { in.account_origin = "https://a.b"; }, true},
      {"short entropy", [](PairingInput&) {}, false, 47},
      {"short demo entropy", [](PairingInput&) {}, true, 95},
      {"padded secret", [](PairingInput& in) { in.instance_secret += "="; }},
      {"standard alphabet",
       [](PairingInput& in) {
         // Three 0xfb bytes encode as "+/v7" in the standard alphabet and as "-_v7" in the URL
         // one. The text still has 43 characters, so the alphabet alone makes it invalid.
         in.instance_secret = encoding::kRawStdBase64.Encode(std::string(32, '\xfb'));
       }},
      {"31-byte secret",
       [](PairingInput& in) { in.instance_secret = encoding::kRawURLBase64.Encode(Bytes(31)); }},
      {"33-byte secret",
       [](PairingInput& in) { in.instance_secret = encoding::kRawURLBase64.Encode(Bytes(33)); }},
      {"65-character instance", [](PairingInput& in) { in.instance_id = std::string(65, 'i'); }},
      {"origin with slash", [](PairingInput& in) { in.account_origin += "/"; }},
      {"origin with path", [](PairingInput& in) { in.account_origin += "/x"; }},
      {"http origin", [](PairingInput& in) { in.account_origin = "http://accounts.example.com"; }},
      {"port 0", [](PairingInput& in) { in.account_origin += ":0"; }},
      {"port with zero", [](PairingInput& in) { in.account_origin += ":0443"; }},
      {"257-byte origin",
       [](PairingInput& in) { in.account_origin = "https://" + std::string(245, 'a') + ".com"; }},
      {"broken document", [](PairingInput& in) { in.server_connection = "{}"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PairingInput in = Input(c.demo);
    c.change(in);
    auto got = NewPairingPending(in, kPairingNow, Stream(Bytes(c.entropy)));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), kErrInvalidProfile);
  }
  // A null entropy source and a zero time are reported as ordinary errors, with the same code as a
  // malformed field.
  EXPECT_EQ(NewPairingPending(Input(), kPairingNow, nullptr).error(), kErrInvalidProfile);
  EXPECT_EQ(NewPairingPending(Input(), clock::kZeroInstant, Stream(Bytes(96))).error(),
            kErrInvalidProfile);
  // A 256-byte origin is still accepted.
  PairingInput in = Input();
  // The length is 8 for the scheme, three labels of 63 with a dot after each (192), and 56 more,
  // 256 in all. No label is longer than 63, the DNS limit, so the total length is the only thing
  // at its edge.
  in.account_origin = "https://" + std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                      std::string(63, 'c') + "." + std::string(56, 'd');
  ASSERT_EQ(in.account_origin.size(), 256u);
  EXPECT_TRUE(NewPairingPending(in, kPairingNow, Stream(Bytes(96))).has_value());
}

TEST_F(PendingRecord, ChecksItsOwnFields) {
  const PairingPending good = NewPending();
  struct Case {
    const char* name;
    std::function<void(PairingPending&)> change;
  };
  // These change a finished record directly, which NewPairingPending would not produce. The
  // upper-case id has the right 32 characters and fails on case alone; 31 bytes encode to 42
  // characters where a bearer needs 43.
  const Case cases[] = {
      {"version 1", [](PairingPending& p) { p.version = 1; }},
      {"upper-case device id",
       [](PairingPending& p) { p.device_id = "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF"; }},
      {"bearer of 31 bytes",
       [](PairingPending& p) { p.bearer = encoding::kRawURLBase64.Encode(Bytes(31)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PairingPending p = good;
    c.change(p);
    EXPECT_EQ(p.Validate().error(), kErrInvalidProfile);
  }
}

TEST_F(PendingRecord, PrintsNoSecret) {
  std::ostringstream text;
  text << Input() << " " << NewPending();
  EXPECT_EQ(text.str(), "bootstrap.PairingInput(redacted) bootstrap.PairingPending(redacted)");
  // Only the input is redacted in JSON. PairingPending encodes its real members, because that text
  // is what gets sealed, so its JSON must not be used for logging.
  EXPECT_EQ(jsonx::Encode(Input()).value(), R"({"secrets":"redacted"})");
}

TEST_F(PendingRecord, IsWrittenOnceAndReadBack) {
  const PairingPending p = NewPending();
  // An absent file has its own error, kErrKeyMissing, distinct from the kErrInvalidProfile given
  // for a file that exists but cannot be accepted.
  EXPECT_EQ(LoadPairingPending(dir, kMasterKey).error(), keyvault::kErrKeyMissing);
  ASSERT_TRUE(CreatePairingPending(dir, kMasterKey, p).has_value());
  const std::string stored = Read(kPairingPendingFile);
  // Repeating the call with an equal record succeeds and must leave the stored bytes alone, since
  // a rewritten file could change the digest that later files carry.
  ASSERT_TRUE(CreatePairingPending(dir, kMasterKey, p).has_value());
  EXPECT_EQ(Read(kPairingPendingFile), stored);
  EXPECT_EQ(LoadPairingPending(dir, kMasterKey).value(), p);
  // The digest covers the sealed bytes on disk, so it can be computed without the master key.
  EXPECT_EQ(PendingDigest(dir).value(), ToDigest(ossl::SHA256(stored)));
  EXPECT_EQ(State(), kStateAwaitingPairing);

  // A second record from the same input draws other values.
  const PairingPending other = NewPending(false, 0x90);
  // A stream starting at 0x90 gives another device id and bearer. The refused call must also leave
  // the first file untouched.
  EXPECT_FALSE(SamePending(p, other));
  EXPECT_EQ(CreatePairingPending(dir, kMasterKey, other).error(), keyvault::kErrKeyExists);
  EXPECT_EQ(Read(kPairingPendingFile), stored);

  // A relative path, the root directory, a 31-byte key and a wrong key of the proper form all give
  // the same error, so a caller cannot tell from it which one applied.
  EXPECT_EQ(LoadPairingPending("desk", kMasterKey).error(), kErrInvalidProfile);
  EXPECT_EQ(LoadPairingPending("/", kMasterKey).error(), kErrInvalidProfile);
  EXPECT_EQ(LoadPairingPending(dir, std::string(31, 'k')).error(), kErrInvalidProfile);
  EXPECT_EQ(LoadPairingPending(dir, fixtures::kOtherMasterKey).error(), kErrInvalidProfile);
}

TEST_F(PendingRecord, IsNotWrittenOnceActive) {
  // Preparing and committing an activation moves the directory past pairing. No pairing.sealed
  // exists here, so the refusal comes from the phase and not from a file in the way, and it must
  // leave no file behind.
  ASSERT_TRUE(PrepareActivation(dir, kMasterKey, fixtures::DesktopProfile()).has_value());
  ASSERT_TRUE(CommitActivation(dir, kMasterKey, "desktop").has_value());
  EXPECT_EQ(CreatePairingPending(dir, kMasterKey, NewPending()).error(), keyvault::kErrKeyExists);
  EXPECT_FALSE(std::filesystem::exists(File(kPairingPendingFile)));
}

TEST_F(PendingRecord, OnlyTheCanonicalPlaintextIsRead) {
  // The test writes sealed files itself instead of calling CreatePairingPending, so the directory
  // has to be made first.
  ASSERT_TRUE(keyvault::EnsurePrivateDirectory(dir).has_value());
  const PairingPending p = NewPending();
  const std::string json = jsonx::Encode(p).value();
  const std::string label = std::string(kPairingPendingLabel) + "desktop";
  ASSERT_TRUE(DecodePairingPending(json).has_value());
  std::string reordered = json;
  // Swap the first two members.
  const std::size_t comma = json.find(',');
  const std::size_t second = json.find(',', comma + 1);
  // With {"a":1,"b":2,"c":3} the commas are at 6 and 12, and the result is {"b":2,"a":1,"c":3}:
  // the same values in another order. This relies on the first two members having no comma inside
  // their values.
  reordered = "{" + json.substr(comma + 1, second - comma - 1) + "," + json.substr(1, comma - 1) +
              json.substr(second);
  std::string pretty = json;
  pretty.insert(1, "\n  ");
  for (const std::string& bad :
       {reordered, pretty, json + " ", json.substr(0, json.size() - 1) + R"(,"extra":1})"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(DecodePairingPending(bad).error(), kErrInvalidProfile);
    std::filesystem::remove(File(kPairingPendingFile));
    // Each bad text is sealed with the right key and label, so the record opens and only the
    // strict reading of its plaintext can refuse it.
    WriteFile(File(kPairingPendingFile), *SealRecord(kMasterKey, label, bad));
    EXPECT_EQ(LoadPairingPending(dir, kMasterKey).error(), kErrInvalidProfile);
  }
  std::filesystem::remove(File(kPairingPendingFile));
  // The canonical text, sealed and written in the same way, loads. This shows that the refusals
  // above come from the text and not from how the file was made.
  WriteFile(File(kPairingPendingFile), *SealRecord(kMasterKey, label, json));
  EXPECT_EQ(LoadPairingPending(dir, kMasterKey).value(), p);
}

TEST_F(PendingRecord, CurrentServerFollowsTheCertificateTime) {
  const PairingPending p = NewPending();
  auto server = p.CurrentServer(kPairingNow);
  ASSERT_TRUE(server.has_value());
  EXPECT_EQ(server->origin, "https://192.168.1.20:17483");
  // Eleven years of 366 days after the documents were generated. The same record that passed at
  // kPairingNow is now refused by CurrentServer, while loading takes no time and does not depend
  // on it.
  const clock::Instant later = fixtures::kGenerated + std::chrono::hours(24 * 366 * 11);
  EXPECT_FALSE(p.CurrentServer(later).has_value());
  ASSERT_TRUE(CreatePairingPending(dir, kMasterKey, p).has_value());
  EXPECT_TRUE(LoadPairingPending(dir, kMasterKey).has_value());
  PairingPending broken = p;
  // The time is good here, so the failure shows that CurrentServer also applies the record's own
  // rules.
  broken.version = 3;
  EXPECT_EQ(broken.CurrentServer(kPairingNow).error(), kErrInvalidProfile);
}

}  // namespace
}  // namespace kalvento::bootstrap
