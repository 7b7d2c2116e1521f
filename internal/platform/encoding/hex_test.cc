/*
 * Checks hex encoding against fixed texts and decoding through a table that covers both successes
 * and exact failure texts.
 */
#include "internal/platform/encoding/hex.h"

#include <gtest/gtest.h>

namespace kalvento::encoding {
namespace {

TEST(HexTest, EncodesLowerCaseHighNibbleFirst) {
  EXPECT_EQ(EncodeHex(""), "");
  // The length 4 is needed because the literal starts with a zero byte, where a plain conversion
  // would stop.
  EXPECT_EQ(EncodeHex(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
}

TEST(HexTest, Decode) {
  struct Case {
    std::string name;
    std::string text;
    std::string want;  // decoded bytes, or the failure text
  };
  const Case cases[] = {
      {"empty", "", "ok:"},
      {"lower case", "000fa0ff", std::string("ok:\x00\x0f\xa0\xff", 7)},
      {"upper case", "000FA0FF", std::string("ok:\x00\x0f\xa0\xff", 7)},
      {"mixed case", "aB", "ok:\xab"},
      {"odd length", "abc", "encoding: odd length hex string"},
      {"foreign byte", "a0g1", "encoding: illegal hex data at input byte 2"},
      {"foreign byte before odd end", "a0 ", "encoding: illegal hex data at input byte 2"},
      {"0x prefix", "0xff", "encoding: illegal hex data at input byte 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = DecodeHex(c.text);
    // Folds both outcomes into one string; the "ok:" prefix, counted in the lengths of 7 above,
    // separates decoded bytes from failure texts.
    EXPECT_EQ(got.has_value() ? "ok:" + *got : got.error().Message(), c.want);
  }
}

}  // namespace
}  // namespace kalvento::encoding
