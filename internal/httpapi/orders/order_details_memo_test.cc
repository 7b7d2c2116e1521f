#include "internal/httpapi/orders/order_details_memo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "internal/httpapi/order_routes_test_support.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::httpapi {
namespace {

namespace ord = domain::orders;
using namespace std::chrono_literals;

const tenant::ID& Nord() {
  static const tenant::ID t = tenant::MustParse("nord");
  return t;
}

ord::DetailsStamp StampOf(std::uint64_t version, std::shared_ptr<const void> part) {
  return ord::DetailsStamp{.versions = {version}, .parts = {std::move(part)}};
}

// A make that counts itself and answers text.
OrderDetailsMemo::Make Counted(std::atomic<int>& made, std::string text) {
  return [&made, text]() -> errs::Result<std::shared_ptr<const std::string>> {
    ++made;
    return std::make_shared<const std::string>(text);
  };
}

TEST(OrderDetailsMemoTest, AnAnswerIsKeptUnderItsStampOnlyAndFailuresAreNot) {
  OrderDetailsMemo memo;
  const ctx::Context c = ctx::Background();
  auto cache = std::make_shared<const int>(1);
  std::atomic<int> made{0};
  auto first = memo.FindOrMake(c, Nord(), "A-1", StampOf(1, cache), Counted(made, "one"));
  ASSERT_TRUE(first);
  auto again = memo.FindOrMake(c, Nord(), "A-1", StampOf(1, cache), Counted(made, "other"));
  ASSERT_TRUE(again);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(*again, *first) << "the kept bytes themselves, not a copy";

  struct Case {
    const char* what;
    tenant::ID tenant;
    std::string number;
    ord::DetailsStamp stamp;
  };
  const Case changed[] = {
      {"a change counted", Nord(), "A-1", StampOf(2, cache)},
      {"another source", Nord(), "A-1", StampOf(2, std::make_shared<const int>(1))},
      {"another order", Nord(), "A-2", StampOf(2, cache)},
      {"another pharmacy", tenant::MustParse("sued"), "A-1", StampOf(2, cache)},
  };
  for (const Case& k : changed) {
    SCOPED_TRACE(k.what);
    const int before = made;
    auto answer = memo.FindOrMake(c, k.tenant, k.number, k.stamp, Counted(made, k.what));
    ASSERT_TRUE(answer);
    EXPECT_EQ(made, before + 1);
    EXPECT_EQ(**answer, k.what);
    EXPECT_EQ(memo.Find(k.tenant, k.number, k.stamp), *answer);
  }

  // A failed make keeps nothing: the next request makes again.
  const auto failing = [&]() -> errs::Result<std::shared_ptr<const std::string>> {
    ++made;
    return errs::Fail(apperr::New("resource.conflict"));
  };
  const int before = made;
  EXPECT_FALSE(memo.FindOrMake(c, Nord(), "A-3", StampOf(2, cache), failing));
  EXPECT_FALSE(memo.FindOrMake(c, Nord(), "A-3", StampOf(2, cache), failing));
  EXPECT_EQ(made, before + 2);
}

TEST(OrderDetailsMemoTest, TheOrdersAskedForLeastRecentlyGoFirst) {
  OrderDetailsMemo memo;
  const ord::DetailsStamp stamp = StampOf(1, std::make_shared<const int>(1));
  const auto number = [](std::size_t i) { return "A-" + std::to_string(i); };
  for (std::size_t i = 0; i < OrderDetailsMemo::kMaxOrders; ++i) {
    memo.Keep(Nord(), number(i), stamp, std::make_shared<const std::string>(number(i)));
  }
  // The first is asked again, so the second is the one asked least recently.
  ASSERT_NE(memo.Find(Nord(), number(0), stamp), nullptr);
  memo.Keep(Nord(), "B-1", stamp, std::make_shared<const std::string>("B-1"));
  EXPECT_NE(memo.Find(Nord(), number(0), stamp), nullptr);
  EXPECT_EQ(memo.Find(Nord(), number(1), stamp), nullptr);
  EXPECT_NE(memo.Find(Nord(), number(2), stamp), nullptr);
  EXPECT_NE(memo.Find(Nord(), "B-1", stamp), nullptr);
}

TEST(OrderDetailsMemoTest, RequestsThatMissTogetherMakeOnce) {
  OrderDetailsMemo memo;
  const ord::DetailsStamp stamp = StampOf(7, std::make_shared<const int>(1));
  // The first make waits until a second one starts (which a shared build
  // never lets happen) or a while has passed, so that the others meet it
  // while it runs.
  std::atomic<int> made{0};
  std::atomic<bool> holding{false};
  std::promise<void> second;
  const OrderDetailsMemo::Make make = [&]() -> errs::Result<std::shared_ptr<const std::string>> {
    if (made++ == 0) {
      holding = true;
      second.get_future().wait_for(300ms);
    } else if (holding.exchange(false)) {
      second.set_value();
    }
    return std::make_shared<const std::string>("made");
  };
  std::vector<std::shared_ptr<const std::string>> got(8);
  {
    std::vector<std::jthread> requests;
    for (std::size_t i = 0; i < got.size(); ++i) {
      requests.emplace_back([&, i] {
        if (auto answer = memo.FindOrMake(ctx::Background(), Nord(), "A-1", stamp, make)) {
          got[i] = *answer;
        }
      });
    }
  }
  EXPECT_EQ(made, 1);
  for (const auto& answer : got) {
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer, got.front());
  }
  // A request whose context has ended while it would wait makes nothing.
  auto [ended, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  EXPECT_FALSE(memo.FindOrMake(ended, Nord(), "A-2", stamp, make));
  EXPECT_EQ(made, 1);
}

// A details reader that offers stamps: its version is what the details are
// made of, as far as the route can tell.
class StampedDetails final : public ord::DetailsReader, public ord::StampedDetailsReader {
 public:
  errs::Result<ord::Details> OrderDetails(const ctx::Context&, const tenant::ID&,
                                          const ord::OrderNumber& number) override {
    ++calls;
    if (number.String() == "X-404") {
      return errs::Fail(errs::Errorf("shop: %w", ord::kErrNotFound));
    }
    ord::Details d;
    d.order_number = number.String();
    d.carrier = carrier;
    return d;
  }
  std::optional<ord::DetailsStamp> DetailsStampOf(const ctx::Context&, const tenant::ID&) override {
    return ord::DetailsStamp{.versions = {version}, .parts = {}};
  }
  std::atomic<int> calls{0};
  std::string carrier = "platform";
  std::uint64_t version = 1;
};

using ApiOrdersKeptDetailsTest = ApiOrdersTest;

TEST_F(ApiOrdersKeptDetailsTest, AStampedReaderIsAskedAgainOnlyWhenItsStampChanges) {
  auto stamped = std::make_shared<StampedDetails>();
  f_.options.orders.cached_details = stamped;
  const std::string target = "/api/v1/orders/details?local=1&orderNumber=A-1";
  const fixtures::Served first = Call("GET", target);
  ASSERT_EQ(first.status, 200) << first.body;
  // The same bytes as the reader without stamps answers for the same details.
  EXPECT_EQ(first.body, Call("GET", "/api/v1/orders/details?orderNumber=A-1").body);
  // What the reader would answer changes, its stamp does not: the kept
  // answer is sent.
  stamped->carrier = "second";
  const fixtures::Served kept = Call("GET", target);
  EXPECT_EQ(kept.status, 200);
  EXPECT_EQ(kept.body, first.body);
  EXPECT_EQ(kept.header.Get("Content-Type"), first.header.Get("Content-Type"));
  EXPECT_EQ(stamped->calls, 1);
  stamped->version = 2;
  EXPECT_THAT(Call("GET", target).body, ::testing::HasSubstr(R"("carrier":"second")"));
  EXPECT_EQ(stamped->calls, 2);

  // A failure is answered as before and never kept.
  for (int i = 0; i < 2; ++i) {
    const fixtures::Served unknown =
        Call("GET", "/api/v1/orders/details?local=1&orderNumber=X-404");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(fixtures::CodeIn(unknown.body), "order.not_found");
  }
  EXPECT_EQ(stamped->calls, 4);

  // A reader without stamps is asked on every request.
  for (int i = 0; i < 2; ++i) {
    EXPECT_THAT(Call("GET", "/api/v1/orders/details?orderNumber=A-1").body,
                ::testing::HasSubstr(R"("carrier":"platform")"));
  }
  EXPECT_EQ(details_->calls, 3);
}

TEST_F(ApiOrdersKeptDetailsTest, KeptDetailsAreTaggedAndNotSentAgainToAClientHoldingThem) {
  f_.options.orders.cached_details = std::make_shared<StampedDetails>();
  const std::string target = "/api/v1/orders/details?local=1&orderNumber=A-1";
  const fixtures::Served first = Call("GET", target);
  ASSERT_EQ(first.status, 200) << first.body;
  const std::string tag = first.header.Get("ETag");
  ASSERT_FALSE(tag.empty());
  const fixtures::Served held = Call("GET", target, {}, {{"If-None-Match", tag}});
  EXPECT_EQ(held.status, 304);
  EXPECT_EQ(held.body, "");
  // Another order's details are another answer.
  const fixtures::Served other =
      Call("GET", "/api/v1/orders/details?local=1&orderNumber=A-2", {}, {{"If-None-Match", tag}});
  EXPECT_EQ(other.status, 200);
  EXPECT_NE(other.header.Get("ETag"), tag);
}

}  // namespace
}  // namespace kalvento::httpapi
