#include "internal/platform/jsonx/plain_run.h"

#include <gtest/gtest.h>

#include <string>

namespace kalvento::jsonx::detail {
namespace {

// The byte-at-a-time reading PlainRun must agree with.
std::size_t Slow(std::string_view s, std::size_t i, bool html) {
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return i;
    if (html && (c == '<' || c == '>' || c == '&')) return i;
  }
  return s.size();
}

// Every byte value at every place of texts around the eight-byte steps,
// from every start: the run ends where the byte-wise reading ends it.
TEST(PlainRunTest, EndsWhereTheByteWiseReadingDoes) {
  for (bool html : {false, true}) {
    for (std::size_t length : {0, 1, 7, 8, 9, 16, 23}) {
      for (std::size_t at = 0; at < length; ++at) {
        for (int byte = 0; byte < 256; ++byte) {
          std::string s(length, 'a');
          s[at] = static_cast<char>(byte);
          for (std::size_t from = 0; from <= length; ++from) {
            ASSERT_EQ(PlainRun(s, from, html), Slow(s, from, html))
                << "html " << html << " length " << length << " byte " << byte << " at " << at
                << " from " << from;
          }
        }
      }
    }
  }
  // Two special bytes in one word: the first counts.
  EXPECT_EQ(PlainRun("abc\"de\\fgh", 0), 3u);
  EXPECT_EQ(PlainRun(std::string(40, 'x') + "\x1f", 0), 40u);
}

}  // namespace
}  // namespace kalvento::jsonx::detail
