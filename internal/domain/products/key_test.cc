/*
 * Checks that KeyOf and ParseKey agree on one normal form: KeyOf folds free text into it, while
 * ParseKey takes a text that is already folded and refuses the rest. The KeyOf table pairs a
 * product key with a product name, so a row shows both the folding and the fallback from the first
 * to the second. The last test builds faults by hand and pins the message layout and the link to
 * the cause.
 */
#include "internal/domain/products/key.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "internal/domain/products/products_test_support.h"

namespace kalvento::domain::products {
namespace {

// Repeats a whole text, not a byte: 200 times "Ä" is 400 bytes of UTF-8 but 200 characters, which
// lets the table show that the length limit counts characters.
std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(KeyTest, KeyOfNormalises) {
  struct Case {
    const char* name;
    std::string product_key;
    std::string product_name;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"name with spaces and capitals", "", "  Bedrocan   FLOS\t22 \n", "bedrocan flos 22"},
      {"product key wins", " PZN-1 ", "Bedrocan", "pzn-1"},
      {"soft hyphen key falls back to the name", "\u00AD", "Bedrocan", "bedrocan"},
      {"format character inside the key", "a\u200Bb", "Name", "name"},
      {"control character",
       "a\x01"
       "b",
       "", std::nullopt},
      {"C1 control", "a\u0091b", "", std::nullopt},
      {"next line is white space", "a\u0085b", "", "a b"},
      {"only white space", " \t\u3000", "\u00A0", std::nullopt},
      {"simple lower case", "ÄRGER ẞ", "", "ärger ß"},
      {"malformed byte becomes the replacement", "A\xff", "", "a\uFFFD"},
      {"200 ASCII characters", Repeat("a", 200), "", Repeat("a", 200)},
      {"201 ASCII characters", Repeat("a", 201), "", std::nullopt},
      {"200 two-byte characters", Repeat("Ä", 200), "", Repeat("ä", 200)},
      {"201 two-byte characters", Repeat("ä", 201), "x", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Key> got = KeyOf(c.product_key, c.product_name);
    // Stops the case on a mismatch, so the dereference of c.want below is reached with a value
    // present.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->String(), *c.want);
    }
  }
}

TEST(KeyTest, ParseKeyAcceptsOnlyTheNormalForm) {
  ASSERT_EQ(ParseKey("bedrocan flos: 22").value().String(), "bedrocan flos: 22");
  // The loop variable is a std::string so that the fault's key can be compared with the exact
  // input, the empty text included.
  for (const std::string text : {"bedrocan flos ", "Bedrocan", "a  b", "", " a", "a\u00ADb"}) {
    SCOPED_TRACE(text);
    auto got = ParseKey(text);
    ASSERT_FALSE(got);
    auto e = AsError(got.error());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), kCodeKeyInvalid);
    EXPECT_EQ(e->key(), text);  // the text as given, trailing space included
  }
}

TEST(KeyTest, ErrorTextNamesItsParts) {
  const errs::Error cause = errs::New("boom");
  EXPECT_EQ(NewError(Fault{.code = "product_type.already_released",
                           .key = "a \"b\"",
                           .field = "f",
                           .existing_doc_nr = "FH260305-03",
                           .cause = cause})
                .Message(),
            "product_type.already_released [key \"a \\\"b\\\"\"] [field \"f\"] [document "
            "FH260305-03]: boom");
  // Wrapping keeps the cause findable through errs::Is, so callers can test for it without reading
  // the message.
  EXPECT_TRUE(errs::Is(NewError(Fault{.code = "internal.error", .cause = cause}), cause));
}

}  // namespace
}  // namespace kalvento::domain::products
