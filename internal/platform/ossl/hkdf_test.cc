/*
 * Runs HKDFSHA256 on fixed vectors and then on its length rules. The vector test asks for as many
 * bytes as the expected hex describes and compares hex text, so a mismatch prints readably.
 */
#include "internal/platform/ossl/hkdf.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/platform/encoding/hex.h"
#include "internal/platform/ossl/ossl_test_support.h"

namespace kalvento::ossl {
namespace {

using fixtures::Hex;

// The bytes from `from` up to, but not including, `to`: Range(0x00, 0x50) gives 80 bytes. The
// bounds are ints because 0x100, needed to reach the byte 0xff, does not fit a char.
std::string Range(int from, int to) {
  std::string out;
  for (int b = from; b < to; ++b) out.push_back(static_cast<char>(b));
  return out;
}

TEST(HKDFSHA256Test, KnownAnswers) {
  struct Case {
    const char* name;
    std::string ikm, salt, info;
    std::string okm_hex;
  };
  const Case cases[] = {
      {"basic", Hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"),
       Hex("000102030405060708090a0b0c"), Hex("f0f1f2f3f4f5f6f7f8f9"),
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"longer inputs and output", Range(0x00, 0x50), Range(0x60, 0xb0), Range(0xb0, 0x100),
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e5"
       "9"
       "0e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"empty salt and info", Hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), "", "",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two hex digits make one byte: the 84 digits of the basic case ask for 42 bytes, which takes
    // more than one 32-byte hash block.
    auto okm = HKDFSHA256(c.ikm, c.salt, c.info, c.okm_hex.size() / 2);
    ASSERT_TRUE(okm) << okm.error().Message();
    EXPECT_EQ(encoding::EncodeHex(okm->view()), c.okm_hex);
  }
}

TEST(HKDFSHA256Test, ShortOutputIsPrefixAndLengthIsBounded) {
  auto full = HKDFSHA256("secret", "salt", "info", 32);
  auto part = HKDFSHA256("secret", "salt", "info", 8);
  ASSERT_TRUE(full && part);
  EXPECT_EQ(full->view().substr(0, 8), part->view());
  EXPECT_FALSE(HKDFSHA256("secret", "salt", "info", 0));
  // The limit itself, 255 * 32 = 8160 bytes, still succeeds; one byte more is refused.
  EXPECT_TRUE(HKDFSHA256("secret", "salt", "info", kHKDFSHA256MaxLength));
  EXPECT_FALSE(HKDFSHA256("secret", "salt", "info", kHKDFSHA256MaxLength + 1));
}

}  // namespace
}  // namespace kalvento::ossl
