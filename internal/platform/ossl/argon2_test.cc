/*
 * Runs Argon2id against known tags, then checks that parameters the library rejects come back as
 * errors carrying its own wording.
 */
#include "internal/platform/ossl/argon2.h"

#include <gtest/gtest.h>

#include "internal/platform/encoding/hex.h"

namespace kalvento::ossl {
namespace {

// Vectors of the reference implementation's own tests (password "password",
// salt "somesalt", 32-byte tags).
TEST(Argon2Test, KnownAnswers) {
  struct Case {
    Argon2Params params;
    std::string_view hex;
  };
  // The first two rows differ only in lanes, which changes the whole tag. The third fills 65536
  // KiB, or 64 MiB, so it needs far more memory than the others.
  const Case cases[] = {
      {{256, 2, 1}, "9dfeb910e80bad0311fee20f9c0e2b12c17987b4cac90c2ef54d5b3021c68bfe"},
      {{256, 2, 2}, "6d093c501fd5999645e0ea3bf620d7b8be7fd2db59c20d9fff9539da2bf57037"},
      {{65536, 2, 1}, "09316115d5cf24ed5a15a31a3ba326e5cf32edc24702987c02b6566f61913cf7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.memory_kib);
    auto tag = Argon2id("password", "somesalt", c.params, 32);
    ASSERT_TRUE(tag) << tag.error().Message();
    EXPECT_EQ(encoding::EncodeHex(*tag), c.hex);
  }
}

TEST(Argon2Test, LibraryRefusalsAreValues) {
  struct Case {
    std::string_view salt;
    Argon2Params params;
    std::size_t out_len;
    std::string_view message;
  };
  // Each row breaks one limit and keeps the rest valid: a 5-byte salt where 8 is the minimum, 3
  // output bytes where 4 is, no passes, 7 KiB where 8 is the minimum, and no lanes.
  const Case cases[] = {
      {"short", {256, 2, 1}, 32, "ossl: argon2id: Salt is too short"},
      {"somesalt", {256, 2, 1}, 3, "ossl: argon2id: Output is too short"},
      {"somesalt", {256, 0, 1}, 32, "ossl: argon2id: Time cost is too small"},
      {"somesalt", {7, 1, 1}, 32, "ossl: argon2id: Memory cost is too small"},
      {"somesalt", {256, 1, 0}, 32, "ossl: argon2id: Too few lanes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto tag = Argon2id("password", c.salt, c.params, c.out_len);
    ASSERT_FALSE(tag);
    EXPECT_EQ(tag.error().Message(), c.message);
  }
}

}  // namespace
}  // namespace kalvento::ossl
