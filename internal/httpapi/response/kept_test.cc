#include "internal/httpapi/response/kept.h"

#include <memory>
#include <string>

#include "gtest/gtest.h"

namespace kalvento::httpapi::response {
namespace {

// The answer is handed out as the kept bytes themselves, from the read that
// made it on: every read of the same source sends one string, never a copy.
TEST(KeptAnswersTest, HandsOutTheKeptBytesWhileTheSourceStaysTheSame) {
  KeptAnswers<std::shared_ptr<const int>> answers;
  const auto source = std::make_shared<const int>(1);
  EXPECT_EQ(answers.Find("apo-1", source), nullptr);

  const std::shared_ptr<const std::string> made = answers.Keep("apo-1", source, "{\"a\":1}");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(*made, "{\"a\":1}");
  EXPECT_EQ(answers.Find("apo-1", source), made);

  // Another source, or another key, finds nothing; the bytes handed out
  // before stay valid after the answer was replaced.
  EXPECT_EQ(answers.Find("apo-1", std::make_shared<const int>(1)), nullptr);
  EXPECT_EQ(answers.Find("apo-2", source), nullptr);
  const auto next = std::make_shared<const int>(2);
  answers.Keep("apo-1", next, "{\"a\":2}");
  EXPECT_EQ(*made, "{\"a\":1}");
  EXPECT_EQ(*answers.Find("apo-1", next), "{\"a\":2}");
}

}  // namespace
}  // namespace kalvento::httpapi::response
