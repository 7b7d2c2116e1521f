/*
 * Pins AES-256-GCM to published answers, then checks that input differing from what was sealed is
 * refused. The known-answer test runs New, Seal and Open in turn, so one table covers both
 * directions. The refusal test puts one table of altered messages through the one-shot Open and
 * then through a GCMOpener, which must also stay usable after a refusal. The last test covers
 * sizes the caller got wrong, which must not look like an inauthentic message.
 */
#include "internal/platform/ossl/aes_gcm.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/platform/encoding/hex.h"
#include "internal/platform/ossl/ossl_test_support.h"

namespace kalvento::ossl {
namespace {

using fixtures::Hex;

const std::string kKey = Hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
const std::string kNonce = Hex("cafebabefacedbaddecaf888");
// 64 bytes, four whole AES blocks; the case with aad cuts it to 60, so the last block holds only
// 12 bytes.
const std::string kPlain = Hex(
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6"
    "b525b16aedf5aa0de657ba637b391aafd255");
const std::string kAAD = Hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");

// The AES-256 test cases (13 to 16) of McGrew and Viega's GCM paper.
TEST(AES256GCMTest, KnownAnswers) {
  struct Case {
    const char* name;
    std::string key, nonce, plain, aad;
    std::string sealed_hex;  // ciphertext followed by tag
  };
  // The zero strings are built by count, since a literal of NUL bytes would convert to an empty
  // string.
  const Case cases[] = {
      {"empty plaintext", std::string(32, '\0'), std::string(12, '\0'), "", "",
       "530f8afbc74536b9a963b4f1c4cb738b"},
      {"one zero block", std::string(32, '\0'), std::string(12, '\0'), std::string(16, '\0'), "",
       "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
      {"four blocks", kKey, kNonce, kPlain, "",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056"
       "828838c5f61e6393ba7a0abcc9f662898015ad"
       "b094dac5d93471bdec1a502270e3cc6c"},
      {"partial block with aad", kKey, kNonce, kPlain.substr(0, 60), kAAD,
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056"
       "828838c5f61e6393ba7a0abcc9f662"
       "76fc6ece0f4e1768cddf8853bb2d551b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto aead = AES256GCM::New(c.key);
    ASSERT_TRUE(aead);
    auto sealed = aead->Seal(c.nonce, c.plain, c.aad);
    ASSERT_TRUE(sealed) << sealed.error().Message();
    EXPECT_EQ(encoding::EncodeHex(*sealed), c.sealed_hex);
    auto opened = aead->Open(c.nonce, *sealed, c.aad);
    ASSERT_TRUE(opened) << opened.error().Message();
    EXPECT_EQ(*opened, c.plain);
  }
}

TEST(AES256GCMTest, OpenRefusesAnythingNotSealedAsGiven) {
  auto aead = AES256GCM::New(kKey);
  ASSERT_TRUE(aead);
  const std::string sealed = *aead->Seal(kNonce, kPlain, kAAD);

  // Sealed is 64 bytes of ciphertext and then 16 of tag, so index 3 falls in the ciphertext and
  // back() in the tag. One bit is changed in each.
  std::string flipped_body = sealed;
  flipped_body[3] ^= 0x01;
  std::string flipped_tag = sealed;
  flipped_tag.back() ^= 0x80;
  std::string other_nonce = kNonce;
  other_nonce[0] ^= 0x01;
  // 32 bytes long, so New accepts it and the refusal comes from Open.
  auto other_key = AES256GCM::New(std::string(32, 'k'));

  struct Case {
    const char* name;
    // Borrowed from the results above, which must outlive the table.
    const AES256GCM* aead;
    std::string nonce, sealed, aad;
  };
  const Case cases[] = {
      {"changed ciphertext", &*aead, kNonce, flipped_body, kAAD},
      {"changed tag", &*aead, kNonce, flipped_tag, kAAD},
      {"cut", &*aead, kNonce, sealed.substr(0, sealed.size() - 1), kAAD},
      {"shorter than a tag", &*aead, kNonce, sealed.substr(0, 15), kAAD},
      {"other aad", &*aead, kNonce, sealed, "other"},
      {"missing aad", &*aead, kNonce, sealed, ""},
      {"other nonce", &*aead, other_nonce, sealed, kAAD},
      {"other key", &*other_key, kNonce, sealed, kAAD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = c.aead->Open(c.nonce, c.sealed, c.aad);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), kErrAuthentication);
  }
  // One opener through all of them: each refused with nothing left in the
  // buffer, and the next authentic message opens as if none came before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opener = c.aead->Opener();
    ASSERT_TRUE(opener);
    // Starts non-empty, so that the check for an empty buffer proves that Open cleared it.
    std::string out = "stale";
    auto opened = opener->Open(c.nonce, c.sealed, c.aad, out);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), kErrAuthentication);
    EXPECT_TRUE(out.empty());
    // Left out for the other key, whose opener could not open a message sealed under kKey.
    if (c.aead == &*aead) {
      ASSERT_TRUE(opener->Open(kNonce, sealed, kAAD, out));
      EXPECT_EQ(out, kPlain);
      // Sealed under other_nonce, because kNonce is already spent on this key, and with no aad, so
      // a nonce or aad kept from the previous message would make this fail.
      const std::string again = *aead->Seal(other_nonce, "second", "");
      ASSERT_TRUE(opener->Open(other_nonce, again, "", out));
      EXPECT_EQ(out, "second");
    }
  }
}

TEST(AES256GCMTest, RefusesWrongKeyAndNonceSizes) {
  // 16 bytes would be a valid AES-128 key, but only 32 are accepted here.
  EXPECT_FALSE(AES256GCM::New(std::string(16, 'k')));
  EXPECT_FALSE(AES256GCM::New(std::string(33, 'k')));
  auto aead = AES256GCM::New(kKey);
  ASSERT_TRUE(aead);
  EXPECT_FALSE(aead->Seal(std::string(16, 'n'), "x", ""));
  // The 32 sealed bytes are enough to hold a tag, so the nonce size is what gets this refused.
  auto opened = aead->Open(std::string(8, 'n'), std::string(32, 'x'), "");
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error(), kErrAuthentication);
}

}  // namespace
}  // namespace kalvento::ossl
