#include "internal/kernel/personname/personname.h"

#include <gtest/gtest.h>

#include <string>

namespace kalvento::personname {
namespace {

TEST(FoldTest, MakesOneKeyPerPerson) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"trimmed and lowered", "  Müller  ", "muller"},
      {"capital sharp s", "STRA\u1E9EE", "strasse"},
      {"ligature and slashed o", "\u00C6r\u00F8", "aero"},
      {"thorn", "\u00DE\u00F3r", "thor"},
      {"inner blanks collapse", " J\u00FCrgen   Wei\u00DF ", "jurgen weiss"},
      {"decomposed letter loses its mark", "Zoe\u0308", "zoe"},
      {"decomposed acute", "Rene\u0301e", "renee"},
      {"tab and line breaks", "Anna\tMaria\r\nSchmidt\n", "anna maria schmidt"},
      {"no-break space", "Eva\u00A0Braun", "eva braun"},
      {"table edges", "\u0105\u017E\u0142\u0111\u00F0\u0151\u0171", "azlddou"},
      {"letters outside the table stay", "\u0141\u00F3d\u017A \u0153 \u0131", "lodz \u0153 \u0131"},
      {"blank only", " \t ", ""},
      {"malformed bytes stay", "A\xFF B", "a\xFF b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Fold(c.in), c.want);
  }
}

}  // namespace
}  // namespace kalvento::personname
