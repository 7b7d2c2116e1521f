#include "internal/services/orderanswers/order_details.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kalvento::orderanswers {
namespace {

namespace ord = domain::orders;

const tenant::ID& Nord() {
  static const tenant::ID t = tenant::MustParse("nord");
  return t;
}

// Knows every order but X-404; its stamp is its version.
class Reader final : public ord::DetailsReader, public ord::StampedDetailsReader {
 public:
  errs::Result<ord::Details> OrderDetails(const ctx::Context&, const tenant::ID&,
                                          const ord::OrderNumber& number) override {
    if (number.String() == "X-404") return errs::Fail(errs::New("unknown order"));
    ord::Details d;
    d.order_number = number.String();
    return d;
  }
  std::optional<ord::DetailsStamp> DetailsStampOf(const ctx::Context&, const tenant::ID&) override {
    return ord::DetailsStamp{.versions = {version}, .parts = {}};
  }
  std::uint64_t version = 1;
};

TEST(OrderDetailsTest, EachKeptAnswerIsPreparedOnceAsItIsSent) {
  struct Case {
    const char* what;
    bool stamps;
    const char* number;
    std::size_t prepared;  // after two reads, a change of the stamp and a third
  };
  const Case cases[] = {
      {"kept under the reader's stamps", true, "A-1", 2},
      {"read afresh without stamps", false, "A-1", 0},
      {"a failed read", true, "X-404", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto reader = std::make_shared<Reader>();
    std::vector<std::shared_ptr<const std::string>> prepared;
    OrderDetails details(
        reader, k.stamps ? reader.get() : nullptr,
        [](ord::Details d) -> errs::Result<std::string> { return "{" + d.order_number + "}"; },
        [&](const ctx::Context&, const std::shared_ptr<const std::string>& body) {
          prepared.push_back(body);
        });
    const auto number = ord::ParseOrderNumber(k.number);
    ASSERT_TRUE(number);
    std::vector<DetailsAnswer> answers;
    answers.push_back(details.Read(ctx::Background(), Nord(), *number));
    answers.push_back(details.Read(ctx::Background(), Nord(), *number));
    reader->version = 2;
    answers.push_back(details.Read(ctx::Background(), Nord(), *number));
    ASSERT_EQ(prepared.size(), k.prepared);
    if (k.prepared == 0) continue;
    // The very object sent, which the route knows its tags by.
    EXPECT_EQ(prepared.front(), *answers[0]);
    EXPECT_EQ(prepared.front(), *answers[1]);
    EXPECT_EQ(prepared.back(), *answers[2]);
  }
}

}  // namespace
}  // namespace kalvento::orderanswers
