/*
 * Checks the request and directory messages at the level of bytes as well as of behaviour. Request
 * tests compare the canonical form and its HMAC with fixed answers, then change single fields to
 * see whether the MAC follows. Directory tests build an answer with WithAccounts, sign its
 * canonical bytes with SignedWith and pass it to VerifyDirectoryResponse. Both kinds start from
 * fixture samples, so a changed sample value breaks the fixed answers too.
 */
#include "internal/protocols/accountprotocol/messages.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/platform/clock/clock.h"
#include "internal/platform/jsonx/jsonx.h"
#include "internal/protocols/accountprotocol/accountprotocol_test_support.h"

namespace kalvento::accountprotocol {
namespace {

using fixtures::Hex;

// 32 bytes counting up from 0x01, exactly the shortest length DecodeInstanceSecret accepts. The
// decode test relies on that: dropping one byte must fail.
const std::string kSecret = Hex("010b05c198d5c544791ab0ea7e5a1cd9e071e2367a4fc559770c6735369a3392");

// Known answers made outside this code: the framing by hand and the MAC with
// `openssl dgst -sha256 -mac HMAC`.
TEST(Request, KnownAnswer) {
  const Request r = fixtures::SampleRequest();
  // The fields run in the order label, instance id, pharmacy id, user id, nonce, timestamp,
  // hostname. Each starts with its length: 0x1b is the 27 bytes of the label, 0x20 the raw nonce.
  // The timestamp is the decimal text 1714552200, hence length 0x0a, not a binary integer.
  EXPECT_EQ(
      r.Canonical(),
      Hex("0000001b6b616c76656e746f2e6163636f756e742e76332e7265717565737400000006696e73742d31"
          "0000000d61706f7468656b652d6e6f726400000007757365722d34320000002000010203040506070809"
          "0a0b0c0d0e0f101112131415161718191a1b1c1d1e1f0000000a3137313435353232303000000008"
          "74726573656e2d31"));
  EXPECT_EQ(RequestMAC(kSecret, r),
            Hex("33e8172f19063067e178fabd04d683137972cb0fcdc0189397eaab04fe2a45b4"));
}

TEST(Request, JsonAndMacIgnoreVersionAndChannel) {
  Request r = fixtures::SampleRequest();
  const std::string json = *jsonx::Encode(r);
  // The sample leaves both members empty, and empty ones are left out of the JSON altogether.
  EXPECT_EQ(json.find("version"), std::string::npos);
  EXPECT_EQ(json.find("channel"), std::string::npos);
  EXPECT_TRUE(CheckRequestBody(json).has_value());
  const std::string mac = RequestMAC(kSecret, r);

  r.version = "1.2.3";
  r.channel = "stable";
  const std::string with = *jsonx::Encode(r);
  EXPECT_NE(with.find(R"("version":"1.2.3","channel":"stable")"), std::string::npos);
  EXPECT_TRUE(CheckRequestBody(with).has_value());
  // Version and channel travel in the body but are not part of Canonical, so setting them must
  // leave the MAC as it was.
  EXPECT_EQ(RequestMAC(kSecret, r), mac);

  // Unlike version and channel, an empty hostname is still written. The MAC covers the hostname,
  // so the body shows it even when it is empty.
  Request empty_host = fixtures::SampleRequest();
  empty_host.hostname = "";
  EXPECT_NE(jsonx::Encode(empty_host)->find(R"("hostname":"")"), std::string::npos);
}

TEST(Request, EveryCoveredFieldChangesTheMac) {
  const std::string base = RequestMAC(kSecret, fixtures::SampleRequest());
  // One entry for each field the MAC covers besides the fixed label. A field newly added to the
  // canonical form needs an entry here, or its coverage goes untested.
  const std::function<void(Request&)> changes[] = {
      [](Request& r) { r.instance_id = "inst-2"; },
      [](Request& r) { r.pharmacy_id = "apotheke-nore"; },
      [](Request& r) { r.user_id = "user-43"; },
      [](Request& r) { r.nonce = fixtures::CountingNonce(1); },
      [](Request& r) { r.timestamp = r.timestamp.Add(std::chrono::seconds(1)); },
      [](Request& r) { r.hostname = "tresen-2"; },
  };
  for (const auto& change : changes) {
    // A fresh sample each round keeps the changes from adding up; otherwise one effective change
    // would hide a later one that has no effect.
    Request r = fixtures::SampleRequest();
    change(r);
    EXPECT_NE(RequestMAC(kSecret, r), base);
  }
}

TEST(Request, Validate) {
  Request long_user = fixtures::SampleRequest();
  // One byte over the limit of 64.
  long_user.user_id = std::string(65, 'u');
  auto r1 = long_user.Validate();
  ASSERT_FALSE(r1.has_value());
  EXPECT_EQ(r1.error().Message(), "protocol: invalid message: userId is longer than 64 bytes");

  Request no_nonce = fixtures::SampleRequest();
  // Nonce and timestamp are both unset, yet the failure names the nonce: Validate stops at the
  // first problem and looks at the nonce before the timestamp.
  no_nonce.nonce = Nonce();
  no_nonce.timestamp = Time();
  auto r2 = no_nonce.Validate();
  ASSERT_FALSE(r2.has_value());
  EXPECT_EQ(r2.error().Message(), "protocol: invalid message: nonce is missing");

  EXPECT_TRUE(fixtures::SampleRequest().Validate().has_value());
}

TEST(Request, Fresh) {
  using std::chrono::seconds;
  const Request r = fixtures::SampleRequest();
  const Time at = r.timestamp;
  struct Case {
    const char* name;
    Time now;
    std::chrono::nanoseconds window;
    bool want;
  };
  // The window reaches equally far into past and future and includes its edge: 30 s passes, 31 s
  // does not. A zero window refuses even a request stamped at this very instant, and an unset
  // clock reading is refused as well.
  const Case cases[] = {
      {"30 s past", at.Add(seconds(30)), seconds(30), true},
      {"30 s ahead", at.Add(seconds(-30)), seconds(30), true},
      {"31 s past", at.Add(seconds(31)), seconds(30), false},
      {"31 s ahead", at.Add(seconds(-31)), seconds(30), false},
      {"zero window", at, seconds(0), false},
      {"unset now", Time(), seconds(30), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(r.Fresh(c.now, c.window), c.want);
  }

  // Stamped at the first whole second of the range and judged at the last:
  // the two lie further apart than a duration counts, and a wrapped
  // difference would come out under two seconds.
  Request oldest = r;
  // In numbers: the two stamps lie 18446744072 s apart, while 64 bits of nanoseconds wrap after
  // about 18446744073.71 s. A wrapped difference would be about -1.71 s and would pass the 30 s
  // window.
  oldest.timestamp = NewTime(*clock::ParseRFC3339("1677-09-21T00:12:44Z"));
  const Time last = NewTime(*clock::ParseRFC3339("2262-04-11T23:47:16Z"));
  EXPECT_FALSE(oldest.Fresh(last, seconds(30)));
  // Swapped roles give a difference of the other sign. Its saturated value is the lowest count,
  // which cannot simply be negated to get a magnitude.
  Request newest = r;
  newest.timestamp = last;
  EXPECT_FALSE(newest.Fresh(oldest.timestamp, seconds(30)));
}

TEST(InstanceSecret, Decode) {
  auto ok = DecodeInstanceSecret(fixtures::B64(kSecret));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, kSecret);
  // 32 bytes are a minimum and not a fixed size: 32 + 4 = 36 bytes come back whole.
  auto longer = DecodeInstanceSecret(fixtures::B64(kSecret + "more"));
  ASSERT_TRUE(longer.has_value());
  EXPECT_EQ(longer->size(), 36u);

  auto short_one = DecodeInstanceSecret(fixtures::B64(kSecret.substr(1)));
  ASSERT_FALSE(short_one.has_value());
  EXPECT_EQ(short_one.error().Message(),
            "protocol: invalid message: instanceSecret is 31 bytes, want at least 32");
  // 32 bytes encode to 43 characters, so one "=" makes correctly padded base64. It is refused all
  // the same, because only the unpadded form counts.
  auto padded = DecodeInstanceSecret(fixtures::B64(kSecret) + "=");
  ASSERT_FALSE(padded.has_value());
  EXPECT_NE(padded.error().Message().find("instanceSecret is not unpadded base64url"),
            std::string::npos);
}

// Gives the sample directory with its accounts replaced by n distinct ones, u0 to u(n-1). Nonce
// and server time stay as in the sample, so the result fails Validate only through the count or
// what a test changes afterwards.
DirectoryResponse WithAccounts(std::size_t n) {
  DirectoryResponse d = fixtures::SampleDirectory();
  d.accounts.clear();
  for (std::size_t i = 0; i < n; ++i) {
    d.accounts.push_back({"u" + std::to_string(i), "user" + std::to_string(i) + "@example.org",
                          "User " + std::to_string(i), "pharmacist", true});
  }
  return d;
}

TEST(Directory, Validate) {
  // 500 accounts are still accepted; 501 is the first count refused.
  EXPECT_TRUE(WithAccounts(500).Validate().has_value());
  auto too_many = WithAccounts(501).Validate();
  ASSERT_FALSE(too_many.has_value());
  EXPECT_EQ(too_many.error().Message(),
            "protocol: invalid message: directory has more than 500 accounts");

  DirectoryResponse dup = WithAccounts(3);
  // Indexes count from zero, and the failure names the later of the two equal ids: index 2, not
  // index 0.
  dup.accounts[2].id = "u0";
  auto r = dup.Validate();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "protocol: invalid message: duplicate account id at index 2");

  DirectoryResponse no_role = WithAccounts(1);
  no_role.accounts[0].role = "";
  auto r2 = no_role.Validate();
  ASSERT_FALSE(r2.has_value());
  EXPECT_EQ(r2.error().Message(), "protocol: invalid message: accounts.role is missing");

  // A directory without accounts is valid, so the next case can fail on the missing server time
  // alone.
  EXPECT_TRUE(WithAccounts(0).Validate().has_value());
  DirectoryResponse no_time = WithAccounts(0);
  no_time.server_time = Time();
  EXPECT_EQ(no_time.Validate().error().Message(),
            "protocol: invalid message: serverTime is missing");
}

// Signs the canonical bytes of d as they are at the call. Anything changed in the returned
// directory later is no longer covered by the signature.
SignedDirectoryResponse SignedWith(const DirectoryResponse& d,
                                   const ossl::SecretBytes& seed = fixtures::kSeed) {
  return {d, "k1", Signature::FromBytes(*ossl::Ed25519Sign(seed, d.Canonical()))};
}

// The signature was made outside this code with `openssl pkeyutl -sign -rawin`.
TEST(Directory, KnownAnswerSignature) {
  const DirectoryResponse d = fixtures::SampleDirectory();
  // After label, nonce and server time comes the number of accounts as decimal text, here "1".
  // Each account then adds id, username, display name, role and one byte for active.
  EXPECT_EQ(d.Canonical(),
            Hex("0000001d6b616c76656e746f2e6163636f756e742e76332e6469726563746f72790000002000010203"
                "0405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f0000000a3137313435353232"
                "3030000000013100000002753100000010616e6e61406578616d706c652e6f72670000000d416e6e"
                "6120426569737069656c0000000a706861726d61636973740000000101"));
  SignedDirectoryResponse answer;
  // Members come in another order than in the canonical form, and 10:30+02:00 stands for 08:30Z.
  // The signature still verifies, because it covers the decoded values and not the JSON text.
  ASSERT_TRUE(
      jsonx::Decode(
          R"({"keyId":"k1","signature":")" +
              fixtures::B64(Hex("e17d00b2846aa300b6fa61b2c18267210f411ebd671e2d363764956a658390"
                                "47a089b462bbf0446f8076c6e00fa2b96ab086646a84f5296c309ba78287c1"
                                "d601")) +
              R"(","directory":{"accounts":[{"active":true,"role":"pharmacist",)"
              R"("displayName":"Anna Beispiel","username":"anna@example.org",)"
              R"("id":"u1"}],"serverTime":"2024-05-01T10:30:00+02:00","nonce":")" +
              fixtures::CountingNonce().String() + R"("}})",
          answer)
          .has_value());
  auto verified = VerifyDirectoryResponse(fixtures::kPublicKey, answer, fixtures::CountingNonce());
  ASSERT_TRUE(verified.has_value()) << verified.error().Message();
  EXPECT_EQ(verified->accounts, fixtures::SampleDirectory().accounts);
}

// Each answer has a single defect, so the error tells which check caught it.
TEST(Directory, VerifyOrder) {
  const Nonce nonce = fixtures::CountingNonce();
  SignedDirectoryResponse flipped = SignedWith(fixtures::SampleDirectory());
  // Changed after signing, so the signature belongs to other canonical bytes.
  flipped.directory.accounts[0].active = false;
  EXPECT_EQ(VerifyDirectoryResponse(fixtures::kPublicKey, flipped, nonce).error(),
            kErrSignatureInvalid);

  SignedDirectoryResponse unsigned_answer = SignedWith(fixtures::SampleDirectory());
  unsigned_answer.signature = Signature();
  EXPECT_EQ(VerifyDirectoryResponse(fixtures::kPublicKey, unsigned_answer, nonce).error(),
            kErrSignatureInvalid);

  // The signature is good, but the caller expects another nonce. This stops a genuine answer to
  // one request from being taken as the answer to another.
  EXPECT_EQ(VerifyDirectoryResponse(fixtures::kPublicKey, SignedWith(fixtures::SampleDirectory()),
                                    fixtures::CountingNonce(9))
                .error(),
            kErrNonceMismatch);

  // Correctly signed and with the right nonce: a valid signature does not spare the contents from
  // the directory rules.
  DirectoryResponse dup = WithAccounts(2);
  dup.accounts[1].id = "u0";
  auto r = VerifyDirectoryResponse(fixtures::kPublicKey, SignedWith(dup), nonce);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "protocol: invalid message: duplicate account id at index 1");

  // A key of the wrong length is reported as a key error, distinct from a signature that does not
  // verify.
  auto short_key = VerifyDirectoryResponse(fixtures::kPublicKey.substr(1),
                                           SignedWith(fixtures::SampleDirectory()), nonce);
  ASSERT_FALSE(short_key.has_value());
  EXPECT_TRUE(errs::Is(short_key.error(), kErrInvalidKey));
  EXPECT_EQ(short_key.error().Message(), "protocol: invalid key: public key is 31 bytes, want 32");
}

}  // namespace
}  // namespace kalvento::accountprotocol
