#include "internal/repository/answercache/order_details_memo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/singleflight/singleflight_test_support.h"

namespace kalvento::repository::answercache {

// Blocks until `holders` requests (the builder and its waiters) hold the
// running build of key ("tenant/number"); fails after ten seconds.
struct OrderDetailsMemoProbe {
  static void AwaitHolders(const OrderDetailsMemo& memo, const std::string& key, long holders) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (singleflight::internal::GroupProbe::Holders(memo.builds_, key) < holders) {
      if (std::chrono::steady_clock::now() > give_up) {
        ADD_FAILURE() << "the requests did not meet at the build of " << key;
        return;
      }
      std::this_thread::yield();
    }
  }
};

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

TEST(OrderDetailsMemoTest, AWaiterGivenNoAnswerUnderItsStampMakesItsOwn) {
  const auto cache = std::make_shared<const int>(1);
  struct Case {
    const char* what;
    bool build_fails;
    std::uint64_t waiter_version;  // the builder's is 1
    const char* answer;            // the waiter's
    int made;
  };
  const Case cases[] = {
      {"the build it waited for failed", true, 1, "waiter's", 2},
      {"the build was made under another stamp", false, 2, "waiter's", 2},
      {"the build was made under its stamp", false, 1, "builder's", 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    OrderDetailsMemo memo;
    std::atomic<int> made{0};
    std::latch started{1};
    std::latch release{1};
    const OrderDetailsMemo::Make build = [&]() -> errs::Result<std::shared_ptr<const std::string>> {
      started.count_down();
      release.wait();
      ++made;
      if (k.build_fails) return errs::Fail(apperr::New("resource.conflict"));
      return std::make_shared<const std::string>("builder's");
    };
    errs::Result<std::shared_ptr<const std::string>> built = nullptr;
    errs::Result<std::shared_ptr<const std::string>> waited = nullptr;
    {
      std::jthread builder([&] {
        built = memo.FindOrMake(ctx::Background(), Nord(), "A-1", StampOf(1, cache), build);
      });
      started.wait();
      std::jthread waiter([&] {
        waited = memo.FindOrMake(ctx::Background(), Nord(), "A-1", StampOf(k.waiter_version, cache),
                                 Counted(made, "waiter's"));
      });
      OrderDetailsMemoProbe::AwaitHolders(memo, "nord/A-1", 2);
      release.count_down();
    }
    EXPECT_EQ(static_cast<bool>(built), !k.build_fails);
    ASSERT_TRUE(waited) << waited.error().Message();
    EXPECT_EQ(**waited, k.answer);
    EXPECT_EQ(made, k.made);
    EXPECT_EQ(memo.Find(Nord(), "A-1", StampOf(k.waiter_version, cache)), *waited);
  }
}

}  // namespace
}  // namespace kalvento::repository::answercache
