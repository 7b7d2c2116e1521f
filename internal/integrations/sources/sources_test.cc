/*
 * Checks the pairing rule in two ways: which error, if any, a pair of sources gets, and the exact
 * text of a refusal. Both tests build a Selection from a table row and call Check on it, with no
 * state shared between rows.
 */
#include "internal/integrations/sources/sources.h"

#include <gtest/gtest.h>

#include <string>

namespace kalvento::integrations::sources {
namespace sources_test {

using shop::Mode;

// Each of the four modes meets the three known providers and one near miss, such as another case,
// a leading blank or an empty name. The last row casts 9 to a mode to cover a value outside the
// enum.
TEST(CheckTest, EveryPairing) {
  struct Case {
    Mode shop;
    std::string provider;
    const errs::Error* want;  // nullptr: allowed
  };
  const errs::Error* none = nullptr;
  const errs::Error* unnamed = &kErrNoSourceNamed;
  const errs::Error* mixed = &kErrFabricatedBesideLive;
  const Case cases[] = {
      {Mode::kOff, "off", none},
      {Mode::kOff, "simulator", none},
      {Mode::kOff, "vododedi-interim", none},
      {Mode::kOff, "Simulator", unnamed},
      {Mode::kPartnerAPI, "off", none},
      {Mode::kPartnerAPI, "simulator", mixed},
      {Mode::kPartnerAPI, "vododedi-interim", none},
      {Mode::kPartnerAPI, "", unnamed},
      {Mode::kSimulated, "off", none},
      {Mode::kSimulated, "simulator", none},
      {Mode::kSimulated, "vododedi-interim", mixed},
      {Mode::kSimulated, " simulator", unnamed},
      {Mode::kNone, "off", unnamed},
      {Mode::kNone, "simulator", unnamed},
      {Mode::kNone, "vododedi-interim", unnamed},
      {Mode::kNone, "OFF", unnamed},
      {static_cast<Mode>(9), "off", unnamed},
  };
  for (const Case& c : cases) {
    // The mode's number is added because kNone prints as an empty name.
    SCOPED_TRACE(std::string(shop::String(c.shop)) + " / " + c.provider + " / " +
                 std::to_string(static_cast<int>(c.shop)));
    const auto got = Selection{c.shop, c.provider}.Check();
    if (c.want == nullptr) {
      EXPECT_TRUE(got) << got.error().Message();
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_TRUE(errs::Is(got.error(), *c.want)) << got.error().Message();
    // The refusal must not match the other error as well, or a caller could not tell the two
    // apart.
    EXPECT_FALSE(errs::Is(got.error(), c.want == mixed ? *unnamed : *mixed));
  }
}

// The last row holds a quote, a backslash and a line break, so it fails if the provider name is
// put into the message unescaped.
TEST(CheckTest, RefusalNamesBothSources) {
  struct Case {
    Mode shop;
    std::string provider;
    std::string want;
  };
  const Case cases[] = {
      {Mode::kSimulated, "vododedi-interim",
       R"(sources: fabricated data beside a live source: shop "simulated", prescriptions "vododedi-interim")"},
      {Mode::kPartnerAPI, "simulator",
       R"(sources: fabricated data beside a live source: shop "partner-api", prescriptions "simulator")"},
      {Mode::kNone, "off",
       R"(sources: the installation named no source: shop "", prescriptions "off")"},
      {Mode::kOff, "a\"b\\\n",
       R"(sources: the installation named no source: shop "off", prescriptions "a\"b\\\n")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    const auto got = Selection{c.shop, c.provider}.Check();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

}  // namespace sources_test
}  // namespace kalvento::integrations::sources
