/*
 * Checks which rows KeptRowTexts encodes again and when it lets a kept text go. A counting encoder
 * is wrapped around it, so a test sees both the texts an answer gives and how many rows were
 * encoded for it. The tests zero the count after their preparing answers, so that what they
 * compare belongs to the last answer alone.
 */
#include "internal/services/orderanswers/kept_row_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kalvento::orderanswers {
namespace {

struct Row {
  std::string key;
  int value = 0;
  bool operator==(const Row&) const = default;
};

struct Counted {
  int encodes = 0;
  // The second lambda captures this to count, so a Counted must stay where it was built: a copied
  // or moved lambda would still count into the old object.
  KeptRowTexts<Row> texts{[](const Row& r) { return r.key; },
                          [this](const Row& r) -> errs::Result<std::string> {
                            ++encodes;
                            if (r.value < 0) return errs::Fail(errs::New("refused"));
                            return r.key + "=" + std::to_string(r.value);
                          }};
};

// Each case answers a first list, then a second: the second's texts must
// be those of its own rows, with only the rows not seen alike encoded again.
TEST(KeptRowTextsTest, ARowIsEncodedAgainOnlyWhenItChanged) {
  struct Case {
    const char* name;
    std::vector<Row> second;
    std::vector<std::string> texts;
    int encodes;
  };
  const std::vector<Row> first{{"a", 1}, {"b", 2}, {"c", 3}};
  const Case cases[] = {
      {"the same rows", first, {"a=1", "b=2", "c=3"}, 0},
      {"one row changed", {{"a", 1}, {"b", 9}, {"c", 3}}, {"a=1", "b=9", "c=3"}, 1},
      {"moved", {{"c", 3}, {"a", 1}}, {"c=3", "a=1"}, 0},
      {"a new key", {{"a", 1}, {"d", 4}}, {"a=1", "d=4"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Counted counted;
    ASSERT_TRUE(counted.texts.Texts(first));
    counted.encodes = 0;
    auto texts = counted.texts.Texts(c.second);
    ASSERT_TRUE(texts) << texts.error().Message();
    EXPECT_EQ(*texts, c.texts);
    EXPECT_EQ(counted.encodes, c.encodes);
  }
}

TEST(KeptRowTextsTest, AFailedEncodingFailsTheAnswerAndKeepsNothingOfIt) {
  Counted counted;
  EXPECT_FALSE(counted.texts.Texts({{"a", 1}, {"b", -1}}));
  counted.encodes = 0;
  auto texts = counted.texts.Texts({{"a", 1}});
  ASSERT_TRUE(texts) << texts.error().Message();
  EXPECT_EQ(*texts, std::vector<std::string>{"a=1"});
  // The refused b fails the whole answer, and the one encoding here shows that no text of a was
  // kept from it.
  EXPECT_EQ(counted.encodes, 1);
}

TEST(KeptRowTextsTest, AKeyNoAnswerHadForLongIsDropped) {
  Counted counted;
  ASSERT_TRUE(counted.texts.Texts({{"old", 1}}));
  // The bound is the class's own constant, so the test follows a change to it. Each of these
  // answers lacks old, which ages its text out.
  for (std::uint64_t i = 0; i < KeptRowTexts<Row>::kKeptEncodings; ++i) {
    ASSERT_TRUE(counted.texts.Texts({{"new", 1}}));
  }
  counted.encodes = 0;
  ASSERT_TRUE(counted.texts.Texts({{"old", 1}}));
  EXPECT_EQ(counted.encodes, 1);
}

}  // namespace
}  // namespace kalvento::orderanswers
