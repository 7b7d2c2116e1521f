// Ed25519 pinned by the test vectors of RFC 8032, section 7.1.

#include "internal/platform/ossl/ed25519.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/platform/ossl/ossl_test_support.h"

namespace kalvento::ossl {
namespace {

using fixtures::Hex;

// One published case. Every field but the name is hex, the message too: "72" is the single byte
// 0x72, and "" is the empty message.
struct Vector {
  const char* name;
  const char* seed;
  const char* public_key;
  const char* message;
  const char* signature;
};

// The messages are 0, 1 and 2 bytes long. The refusal test picks entries 1 and 2 by index, so the
// order matters.
const Vector kVectors[] = {
    {"test 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
     "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"test 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
     "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"test 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
     "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

// Ed25519 signatures are deterministic, so the signature can be compared byte for byte with the
// published one.
TEST(Ed25519, RFC8032Vectors) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.name);
    const SecretBytes seed(Hex(v.seed));
    const std::string message = Hex(v.message);
    auto public_key = Ed25519PublicKey(seed);
    ASSERT_TRUE(public_key.has_value());
    EXPECT_EQ(*public_key, Hex(v.public_key));
    auto signature = Ed25519Sign(seed, message);
    ASSERT_TRUE(signature.has_value());
    EXPECT_EQ(*signature, Hex(v.signature));
    // Uses the published key and signature, not the computed ones, so that verification is tested
    // independently of the two steps above.
    EXPECT_TRUE(Ed25519Verify(Hex(v.public_key), message, Hex(v.signature)));
  }
}

// Starts from a vector that verifies in the test above and changes one input at a time, so each
// refusal has a single cause.
TEST(Ed25519, RefusesWhatDoesNotVerify) {
  const Vector& v = kVectors[2];
  const std::string key = Hex(v.public_key);
  const std::string message = Hex(v.message);
  const std::string signature = Hex(v.signature);
  std::string flipped = signature;
  // The XOR is done in int, hence the cast back to char. Byte 10 lies in the first 32-byte half of
  // the signature.
  flipped[10] = static_cast<char>(flipped[10] ^ 0x01);
  EXPECT_FALSE(Ed25519Verify(key, message, flipped));
  EXPECT_FALSE(Ed25519Verify(key, message + "x", signature));
  // A valid public key, but of another pair.
  EXPECT_FALSE(Ed25519Verify(Hex(kVectors[1].public_key), message, signature));
  // One byte short, here in the key and next in the signature; both stop at the length check,
  // before the library is called.
  EXPECT_FALSE(Ed25519Verify(key.substr(0, 31), message, signature));
  EXPECT_FALSE(Ed25519Verify(key, message, signature.substr(0, 63)));
  // The right length, so this one gets past the length check and is refused by the library.
  EXPECT_FALSE(Ed25519Verify(key, message, std::string(64, '\0')));
  // A seed of 31 bytes makes signing return an error, not a signature.
  EXPECT_FALSE(Ed25519Sign(SecretBytes(std::string(31, 'k')), message).has_value());
}

// A random seed has no known answer, so the key and signature are checked against each other.
TEST(Ed25519, GeneratedKeysSignAndVerify) {
  auto seed = Ed25519GenerateSeed();
  ASSERT_TRUE(seed.has_value());
  auto key = Ed25519PublicKey(*seed);
  auto signature = Ed25519Sign(*seed, "message");
  ASSERT_TRUE(key.has_value() && signature.has_value());
  EXPECT_TRUE(Ed25519Verify(*key, "message", *signature));
}

}  // namespace
}  // namespace kalvento::ossl
