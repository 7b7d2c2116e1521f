#include "internal/httpapi/response/kept.h"

#include <memory>
#include <string>
#include <thread>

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

// Each thread answers from its own copy of the answer it found last: another
// set, key or source is never answered from it, and a copy handed out stays
// whole when the set lets the answer go.
TEST(KeptAnswersTest, AThreadsCopyAnswersOnlyItsOwnSetKeyAndSource) {
  KeptAnswers<std::shared_ptr<const int>> answers;
  KeptAnswers<std::shared_ptr<const int>> others;
  const auto one = std::make_shared<const int>(1);
  answers.Keep("apo-1", one, "one");
  others.Keep("apo-1", one, "other one");
  answers.Keep("apo-2", one, "two");

  const std::shared_ptr<const std::string> first = answers.Find("apo-1", one);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(*others.Find("apo-1", one), "other one");
  EXPECT_EQ(*answers.Find("apo-2", one), "two");
  EXPECT_EQ(*answers.Find("apo-1", one), "one");

  const auto next = std::make_shared<const int>(2);
  std::string seen_elsewhere;
  std::thread reader([&] {
    if (auto kept = answers.Find("apo-1", one)) seen_elsewhere = *kept;
    answers.Keep("apo-1", next, "next");
  });
  reader.join();
  EXPECT_EQ(seen_elsewhere, "one");
  EXPECT_EQ(*answers.Find("apo-1", next), "next");
  // The bytes handed out before stay whole; a thread without a copy finds
  // only the new answer, so the old source gets none.
  EXPECT_EQ(*first, "one");
  std::shared_ptr<const std::string> again;
  std::thread fresh([&] { again = answers.Find("apo-1", one); });
  fresh.join();
  EXPECT_EQ(again, nullptr);
}

}  // namespace
}  // namespace kalvento::httpapi::response
