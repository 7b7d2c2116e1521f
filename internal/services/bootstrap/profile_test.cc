/*
 * Tests the profile from its validation rules through JSON and sealing to the file on disk. The
 * fixtures supply one valid profile for each role and a fixed master key; most tests change a copy
 * in one respect and expect either success or kErrInvalidProfile. Round trips compare whole
 * profiles with ==, so a field lost on the way shows up. A stored ciphertext at the end guards the
 * format itself.
 */
#include "internal/services/bootstrap/profile.h"

#include <gtest/gtest.h>

#include <sstream>

#include "internal/kernel/keyvault/errors.h"
#include "internal/kernel/keyvault/keyvault_test_support.h"
#include "internal/services/bootstrap/bootstrap_test_support.h"
#include "internal/services/bootstrap/errors.h"
#include "internal/services/bootstrap/sealed_record.h"

namespace kalvento::bootstrap {
namespace {

using fixtures::DesktopProfile;
using fixtures::kMasterKey;
using fixtures::ServerProfile;

// Each case applies one change to a valid profile, so a refusal can be put down to that change.
// The first two rows change nothing and prove that both starting profiles pass.
TEST(Profile, ValidatesThePartsOfEachRole) {
  const Profile server = ServerProfile();
  ASSERT_TRUE(server.listener.has_value() && !server.listener->certificate_pem.empty());
  // `server` selects the profile to start from, and `valid` is the expected outcome of Validate.
  struct Case {
    const char* name;
    std::function<void(Profile&)> change;
    bool server;
    bool valid;
  };
  // The rows sit close to the limits: tokens of 31 and 32 characters, ports 0, 65535 and 65536,
  // and an origin ending in "/" against one ending in "/api". Two lambdas capture the local
  // `server` by reference, so it must outlive the table.
  const Case cases[] = {
      {"server", [](Profile&) {}, true, true},
      {"desktop", [](Profile&) {}, false, true},
      {"version 2", [](Profile& p) { p.version = 2; }, true, false},
      {"role admin", [](Profile& p) { p.role = "admin"; }, true, false},
      {"server with a mode", [](Profile& p) { p.mode = "network"; }, true, false},
      {"server with a connection", [](Profile& p) { p.connection = DesktopProfile().connection; },
       true, false},
      {"server without database", [](Profile& p) { p.postgres.reset(); }, true, false},
      {"server with a refused DSN", [](Profile& p) { p.postgres->dsn = "host=db"; }, true, false},
      {"server without listener", [](Profile& p) { p.listener.reset(); }, true, false},
      {"server with a broken leaf",
       [](Profile& p) { p.listener->certificate_pem = p.listener->ca_certificate_pem; }, true,
       false},
      {"desktop with a listener", [&](Profile& p) { p.listener = server.listener; }, false, false},
      {"desktop without mode", [](Profile& p) { p.mode = ""; }, false, false},
      {"desktop without connection", [](Profile& p) { p.connection.reset(); }, false, false},
      {"CA text given",
       [&](Profile& p) {
         // Text ahead of the PEM block must not hide the certificate; the next row shows that a
         // BEGIN line alone does not count as one.
         p.connection->ca_certificate = "junk\n" + server.listener->ca_certificate_pem;
       },
       false, true},
      {"CA text without certificate",
       [](Profile& p) { p.connection->ca_certificate = "-----BEGIN CERTIFICATE-----\n"; }, false,
       false},
      {"token of 31", [](Profile& p) { p.connection->device_token.resize(31); }, false, false},
      {"token of 32", [](Profile& p) { p.connection->device_token.resize(32); }, false, true},
      {"token with a space", [](Profile& p) { p.connection->device_token[5] = ' '; }, false, false},
      {"token beyond ASCII", [](Profile& p) { p.connection->device_token[5] = '\xc3'; }, false,
       false},
      {"origin with a slash", [](Profile& p) { p.connection->origin = "https://server.example/"; },
       false, true},
      {"origin with a path",
       [](Profile& p) { p.connection->origin = "https://server.example/api"; }, false, false},
      {"origin with a bare query",
       [](Profile& p) { p.connection->origin = "https://server.example?"; }, false, false},
      {"origin with a fragment",
       [](Profile& p) { p.connection->origin = "https://server.example#x"; }, false, false},
      {"origin with user", [](Profile& p) { p.connection->origin = "https://u@server.example"; },
       false, false},
      {"origin over http", [](Profile& p) { p.connection->origin = "http://server.example"; },
       false, false},
      {"origin upper-case scheme",
       [](Profile& p) { p.connection->origin = "HTTPS://server.example"; }, false, true},
      {"port 0", [](Profile& p) { p.connection->origin = "https://server.example:0"; }, false,
       false},
      {"port 65535", [](Profile& p) { p.connection->origin = "https://server.example:65535"; },
       false, true},
      {"port 65536", [](Profile& p) { p.connection->origin = "https://server.example:65536"; },
       false, false},
      {"port with leading zero",
       [](Profile& p) { p.connection->origin = "https://server.example:0443"; }, false, true},
      {"origin without host", [](Profile& p) { p.connection->origin = "https://:443"; }, false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so that changes do not pile up from row to row.
    Profile p = c.server ? server : DesktopProfile();
    c.change(p);
    auto got = p.Validate();
    EXPECT_EQ(got.has_value(), c.valid);
    // error() is read only when there is one; the failed expectation above does not stop the test.
    if (!got) {
      EXPECT_EQ(got.error(), kErrInvalidProfile);
    }
  }
}

TEST(Profile, TextFormsHideTheSecrets) {
  Profile p = ServerProfile();
  EXPECT_EQ(p.String(), "bootstrap(version=1 role=server mode= secrets=redacted)");
  // Neither value is a known one, so both must come out as "invalid" and not as written.
  p.role = "admin";
  p.mode = "local";
  std::ostringstream os;
  // Streams the profile and each of its parts, since every type has its own operator<< that could
  // leak a field.
  os << p << " " << *p.listener << " " << *p.postgres << " " << *DesktopProfile().connection;
  EXPECT_EQ(os.str(),
            "bootstrap(version=1 role=invalid mode=invalid secrets=redacted) "
            "bootstrap.ServerListener(redacted) bootstrap.PostgresConnection(redacted) "
            "bootstrap.ServerConnection(redacted)");
}

TEST(Profile, EncodesCompactlyInDeclaredOrder) {
  auto json = EncodeProfile(DesktopProfile());
  ASSERT_TRUE(json.has_value());
  // The exact text pins the member order, the absence of white space and the omission of the false
  // demo flag, the empty CA text and the missing parts.
  EXPECT_EQ(*json,
            "{\"version\":1,\"role\":\"desktop\",\"mode\":\"network\",\"connection\":{\"origin\":"
            "\"https://192.168.1.20:17483\",\"deviceToken\":\"" +
                fixtures::kDeviceToken + "\"}}");
  Profile with_ca = DesktopProfile();
  with_ca.connection->ca_certificate = ServerProfile().listener->ca_certificate_pem;
  auto encoded = EncodeProfile(with_ca);
  ASSERT_TRUE(encoded.has_value());
  // Only the start of the value is searched for, which is enough to show that the CA text is
  // written encoded and not as raw PEM.
  EXPECT_NE(encoded->find("\"caCertificate\":\"LS0tLS1CRUdJTi"), std::string::npos);
  auto back = DecodeProfile(*encoded);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, with_ca);

  // The server profile takes the three listener PEM fields through the byte codec as well as the
  // DSN.
  const Profile server = ServerProfile();
  auto server_json = EncodeProfile(server);
  ASSERT_TRUE(server_json.has_value());
  auto server_back = DecodeProfile(*server_json);
  ASSERT_TRUE(server_back.has_value());
  EXPECT_EQ(*server_back, server);
}

TEST(Profile, DecodesStrictly) {
  const std::string json = *EncodeProfile(DesktopProfile());
  // The members without the outer braces, so that the cases below can add to them and close the
  // object again.
  const std::string body = json.substr(1, json.size() - 2);
  // White space after the object is allowed; the cases below show that a second object or a stray
  // letter is not.
  EXPECT_TRUE(DecodeProfile(json + " \n").has_value());
  // Unknown members are tried at the top level and inside a connection. The last two entries are
  // spelled as std::string because a braced list needs a single element type.
  for (const std::string& bad : {"{\"extra\":1," + body + "}", json + "{}", json + "x",
                                 "{" + body +
                                     ",\"connection\":{\"origin\":\"https://h\","
                                     "\"deviceToken\":\"t\",\"x\":1}}",
                                 std::string("null"), std::string("[]")}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(DecodeProfile(bad).error(), kErrInvalidProfile);
  }
}

TEST(Seal, OpensOnlyForItsRoleAndKey) {
  const Profile server = ServerProfile();
  auto sealed = Seal(kMasterKey, server);
  ASSERT_TRUE(sealed.has_value());
  EXPECT_TRUE(sealed->starts_with("KVE2:"));
  auto opened = Unseal(kMasterKey, "server", *sealed);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, server);

  // Here the record and key are good but the role differs; the lines after it try an unknown role,
  // another key, a key one byte short and a text one byte over the file cap of 131072.
  EXPECT_EQ(Unseal(kMasterKey, "desktop", *sealed).error(), kErrInvalidProfile);
  EXPECT_EQ(Unseal(kMasterKey, "admin", *sealed).error(), kErrInvalidProfile);
  EXPECT_EQ(Unseal(fixtures::kOtherMasterKey, "server", *sealed).error(), kErrInvalidProfile);
  EXPECT_EQ(Unseal(kMasterKey.substr(1), "server", *sealed).error(), kErrInvalidProfile);
  EXPECT_EQ(Unseal(kMasterKey, "server", std::string(131073, 'K')).error(), kErrInvalidProfile);
  // Seal wants the exact key size: a short key is not padded and a long one is not cut.
  for (const std::string& key : {std::string(31, 'k'), std::string(33, 'k')}) {
    EXPECT_EQ(Seal(key, server).error(), kErrInvalidProfile);
  }
}

TEST(Seal, RefusesPlaintextJustOverItsCap) {
  // White space after the PEM blocks grows the JSON towards the cap; the
  // password then steers it to the byte.
  Profile p = ServerProfile();
  const std::string dsn_head = "postgres://kalvento:";
  const std::string dsn_tail = "@127.0.0.1:5432/kalvento";
  // These 47100 newlines become about 62800 characters of base64. Base64 grows in steps of four,
  // which is too coarse to hit the cap exactly, whereas each password letter adds one byte.
  p.listener->certificate_pem.append(15600, '\n');
  p.listener->ca_certificate_pem.append(15600, '\n');
  p.listener->private_key_pem.append(15900, '\n');
  p.postgres->dsn = dsn_head + "p" + dsn_tail;
  // Measured with a password of one letter, which is why the lengths below add 1 to reach the cap
  // and 2 to pass it.
  const std::size_t base = EncodeProfile(p)->size();
  // Must hold before the subtraction below, which is unsigned and would wrap if the base were well
  // over the cap.
  ASSERT_LT(base, kProfilePlaintextCap);
  // With a base of 65000, say, this makes 537 letters, 536 more than were measured, and so 65536
  // bytes in all.
  p.postgres->dsn = dsn_head + std::string(kProfilePlaintextCap - base + 1, 'p') + dsn_tail;
  // Shows that the padding and the long password are acceptable in themselves, leaving size as the
  // reason for the refusal at the end.
  ASSERT_TRUE(p.Validate().has_value());
  EXPECT_EQ(EncodeProfile(p)->size(), kProfilePlaintextCap);
  EXPECT_TRUE(Seal(kMasterKey, p).has_value());
  p.postgres->dsn = dsn_head + std::string(kProfilePlaintextCap - base + 2, 'p') + dsn_tail;
  EXPECT_EQ(Seal(kMasterKey, p).error(), kErrInvalidProfile);
}

// The steps build on one another: nothing there, a failed creation that leaves nothing, a
// successful one, and then a second one refused because the file exists.
TEST(ProfileFile, CreatesOnceAndLoads) {
  keyvault::fixtures::TempDir t;
  const std::string path = t / "install/runtime.sealed";
  EXPECT_EQ(LoadFile(path, kMasterKey, "desktop").error(), keyvault::kErrKeyMissing);
  EXPECT_EQ(CreateFile(path, std::string(31, 'k'), DesktopProfile()).error(), kErrInvalidProfile);
  // The short key is refused before any file is made; otherwise the creation below would meet an
  // existing file.
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_TRUE(CreateFile(path, kMasterKey, DesktopProfile()).has_value());
  EXPECT_EQ(CreateFile(path, kMasterKey, DesktopProfile()).error(), keyvault::kErrKeyExists);
  auto loaded = LoadFile(path, kMasterKey, "desktop");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, DesktopProfile());
  // The file reads well, but its profile belongs to the other role.
  EXPECT_EQ(LoadFile(path, kMasterKey, "server").error(), kErrInvalidProfile);
}

// Sealed once under kMasterKey; the labels and the envelope must keep
// opening it for good.
constexpr std::string_view kSealedDesktopProfile =
    "KVE2:k-9r6GbcrQtaWfcTInu6Vk5i1TAqXIq_VP08qtvsKpSDNdwAK2TtKrWMMTzvtjU23MiSomUctnmI0Dpig5Fut8Wf0"
    "bI7gltHLZ2KOEu0kBvkOv5BaujO7LYdgrY_TRrZKRrGsWHSbGu0bxwZV34ynxDobIB6Pzx3MviKsJbL_vW0Lws9C-w54"
    "MYqqvhRiiVioRWWqR0WPUHYz85uNzP1X6NaLQ4MleuQcu25ktiG5UKrqZsvgzUfzrqrNf9aQ3N5";

// A change made to both sealing and opening would still pass the round trips above; only a
// ciphertext from earlier catches it. The test also depends on the master key and the desktop
// fixture keeping their values.
TEST(ProfileFile, AStoredProfileKeepsOpening) {
  auto opened = Unseal(kMasterKey, "desktop", kSealedDesktopProfile);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, DesktopProfile());
}

}  // namespace
}  // namespace kalvento::bootstrap
