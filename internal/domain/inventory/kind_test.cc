#include "internal/domain/inventory/kind.h"

#include <gtest/gtest.h>

namespace kalvento::domain::inventory {
namespace {

TEST(Kind, ParseKind) {
  struct Case {
    const char* text;
    Kind kind;
    bool ok;
  } cases[] = {
      {" Blüte ", Kind::kFlower, true},         {"BLUETE", Kind::kFlower, true},
      {"flower", Kind::kFlower, true},          {"Extrakt", Kind::kExtract, true},
      {"extract", Kind::kExtract, true},        {"extracts", Kind::kUndeclared, false},
      {"undeclared", Kind::kUndeclared, false}, {"", Kind::kUndeclared, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ParsedKind got = ParseKind(c.text);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.ok, c.ok);
  }
  EXPECT_EQ(String(Kind::kFlower), "flower");
  EXPECT_EQ(String(static_cast<Kind>(7)), "undeclared");
  EXPECT_EQ(String(MatchOutcome::kAmbiguous), "ambiguous");
}

TEST(Kind, KindOf) {
  struct Case {
    const char* t1;
    const char* t2;
    const char* t3;
    const char* name;
    Kind want;
  } cases[] = {
      {"", "", "", "Vollspektrum Öl", Kind::kExtract},
      {"", "", "", "THC Tropfen", Kind::kExtract},
      {"", "", "", "Amnesia Haze", Kind::kFlower},
      {"Extrakt", "", "", "Amnesia", Kind::kExtract},
      {"sonstiges", "", "", "Vape Pen", Kind::kExtract},
      {"", "Blüten", "", "CBD Öl", Kind::kFlower},
      {"", "", "FLOWERS", "Tropfen", Kind::kFlower},
      // The first given text decides even when it is blank.
      {" ", "extract", "", "Amnesia", Kind::kFlower},
      {"", "", "", "cbd öl 10%", Kind::kExtract},
      {"", "", "", "öl", Kind::kExtract},
      {"", "", "", "ÖL-Tinktur", Kind::kExtract},
      {"", "", "", "ölig", Kind::kFlower},
      {"", "", "", "tropföl", Kind::kFlower},
      {"", "", "", "öl2 öl", Kind::kExtract},
      {"", "", "", "Öl\xff", Kind::kExtract},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KindOf(c.t1, c.t2, c.t3, c.name), c.want);
  }
}

}  // namespace
}  // namespace kalvento::domain::inventory
