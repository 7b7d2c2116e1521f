#include "internal/repository/answercache/office_inbox_memo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kalvento::repository::answercache {

using domain::orders::OfficeInboxRow;
using domain::orders::OfficeInboxView;
namespace {

namespace ord = domain::orders;
using namespace std::chrono_literals;

OfficeInboxMemo::Inputs InputsOf(std::shared_ptr<const std::vector<ord::OfficeRow>> rows,
                                 std::string query) {
  OfficeInboxMemo::Inputs inputs;
  inputs.tenant = tenant::MustParse("nord");
  inputs.rows = std::move(rows);
  inputs.query = std::move(query);
  return inputs;
}

// Builds that count themselves; the first one, once held, waits until a
// second one starts or a while has passed, so that requests that should
// wait for it get their chance to build on their own instead.
struct CountedBuilds {
  std::atomic<int> builds{0};
  std::atomic<bool> held{false};
  std::atomic<bool> holding{false};
  std::promise<void> second;

  OfficeInboxMemo::Make Make(std::string text) {
    return [this, text](clock::Instant at) -> errs::Result<OfficeInboxMemo::Made> {
      ++builds;
      if (held.exchange(false)) {
        holding = true;
        second.get_future().wait_for(300ms);
        holding = false;
      } else if (holding.exchange(false)) {
        second.set_value();
      }
      return OfficeInboxMemo::Made{.body = std::make_shared<const std::string>(text),
                                   .until = at + 1h};
    };
  }
};

TEST(OfficeInboxMemoTest, RequestsThatMissTogetherWaitForOneBuildAndNewRowsBuildAgain) {
  OfficeInboxMemo memo;
  clock::Instant now = clock::Now();
  // Later requests read a later clock than the one the build was made at.
  std::atomic<int> reads{0};
  const clock::NowFunc later = [&] { return now + reads++ * 1ms; };
  auto rows = std::make_shared<const std::vector<ord::OfficeRow>>(1);
  const OfficeInboxMemo::Inputs inputs = InputsOf(rows, "");
  CountedBuilds counted;
  counted.held = true;
  std::vector<std::future<std::string>> requests;
  for (int i = 0; i < 8; ++i) {
    requests.push_back(std::async(std::launch::async, [&] {
      auto body = memo.FindOrMake(ctx::Background(), inputs, later, counted.Make("first"));
      return body ? **body : body.error().Message();
    }));
  }
  for (auto& request : requests) EXPECT_EQ(request.get(), "first");
  EXPECT_EQ(counted.builds, 1);

  // Another query of the same rows has answers of its own; the rows of a
  // new document miss.
  auto searched =
      memo.FindOrMake(ctx::Background(), InputsOf(rows, "q=A"), later, counted.Make("searched"));
  ASSERT_TRUE(searched);
  EXPECT_EQ(**searched, "searched");
  auto replaced = std::make_shared<const std::vector<ord::OfficeRow>>(1);
  auto rebuilt =
      memo.FindOrMake(ctx::Background(), InputsOf(replaced, ""), later, counted.Make("rebuilt"));
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(**rebuilt, "rebuilt");
  EXPECT_EQ(counted.builds, 3);
}

TEST(OfficeInboxMemoTest, AWaitEndsWithTheRequestsContextAndAFailedBuildKeepsNothing) {
  OfficeInboxMemo memo;
  const clock::NowFunc now = clock::Now;
  const OfficeInboxMemo::Inputs inputs =
      InputsOf(std::make_shared<const std::vector<ord::OfficeRow>>(1), "");
  std::promise<void> building, done;
  std::shared_future<void> finish = done.get_future().share();
  auto slow = std::async(std::launch::async, [&] {
    return memo.FindOrMake(ctx::Background(), inputs, now,
                           [&](clock::Instant) -> errs::Result<OfficeInboxMemo::Made> {
                             building.set_value();
                             finish.wait();
                             return errs::Fail(errs::New("cannot encode"));
                           });
  });
  building.get_future().wait();
  auto [waiting, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  auto abandoned = memo.FindOrMake(waiting, inputs, now,
                                   [](clock::Instant) -> errs::Result<OfficeInboxMemo::Made> {
                                     ADD_FAILURE() << "built while another build held the turn";
                                     return errs::Fail(errs::New("unreachable"));
                                   });
  EXPECT_FALSE(abandoned);
  done.set_value();
  EXPECT_FALSE(slow.get());
  CountedBuilds counted;
  auto next = memo.FindOrMake(ctx::Background(), inputs, now, counted.Make("next"));
  ASSERT_TRUE(next);
  EXPECT_EQ(**next, "next");
}

TEST(OfficeInboxMemoTest, AnswersOfRowsThatAreNotSharedAreBuiltSideBySide) {
  // Such answers are never kept, so a request has no build to wait for: the
  // first build ends only once a second one has started beside it.
  OfficeInboxMemo memo;
  const OfficeInboxMemo::Inputs inputs = InputsOf(nullptr, "");
  std::promise<void> first_started, second_started;
  std::shared_future<void> second = second_started.get_future().share();
  errs::Result<std::shared_ptr<const std::string>> made = errs::Fail(errs::New("not built"));
  std::jthread first([&] {
    made = memo.FindOrMake(ctx::Background(), inputs, clock::Now,
                           [&](clock::Instant at) -> errs::Result<OfficeInboxMemo::Made> {
                             first_started.set_value();
                             if (second.wait_for(10s) != std::future_status::ready) {
                               return errs::Fail(errs::New("the second build waited"));
                             }
                             return OfficeInboxMemo::Made{
                                 .body = std::make_shared<const std::string>("first"),
                                 .until = at + 1h};
                           });
  });
  first_started.get_future().wait();
  auto other = memo.FindOrMake(ctx::Background(), inputs, clock::Now,
                               [&](clock::Instant at) -> errs::Result<OfficeInboxMemo::Made> {
                                 second_started.set_value();
                                 return OfficeInboxMemo::Made{
                                     .body = std::make_shared<const std::string>("second"),
                                     .until = at + 1h};
                               });
  ASSERT_TRUE(other);
  EXPECT_EQ(**other, "second");
  first.join();
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_EQ(**made, "first");
}

// The view is made once for each rows object and policy, and its maker is
// handed the view made last: the same rows under another policy and new
// rows each make a new one; a copy of the same policy is the same policy.
TEST(OfficeInboxMemoTest, AViewIsMadeAgainForNewRowsOrAnotherPolicyAndSeesTheOneBefore) {
  const ctx::Context c = ctx::Background();
  OfficeInboxMemo memo;
  auto rows = std::make_shared<const std::vector<ord::OfficeRow>>(2);
  auto policy = std::make_shared<const domain::workflow::Policy>();
  std::vector<const OfficeInboxView*> earlier;
  const OfficeInboxMemo::MakeView make = [&](const OfficeInboxView* before) {
    earlier.push_back(before);
    return OfficeInboxView{.rows = rows, .policy = policy, .by_row = {}, .visible = {}};
  };
  const std::shared_ptr<const OfficeInboxView> first = memo.View(c, rows, policy, make).value();
  EXPECT_EQ(memo.View(c, rows, policy, make).value(), first);
  EXPECT_EQ(
      memo.View(c, rows, std::make_shared<const domain::workflow::Policy>(*policy), make).value(),
      first);
  domain::workflow::Policy narrower = *policy;
  narrower.pickup.statuses = {"pickupReady"};
  policy = std::make_shared<const domain::workflow::Policy>(narrower);
  const std::shared_ptr<const OfficeInboxView> narrowed = memo.View(c, rows, policy, make).value();
  EXPECT_NE(narrowed, first);
  rows = std::make_shared<const std::vector<ord::OfficeRow>>(2);
  const std::shared_ptr<const OfficeInboxView> replaced = memo.View(c, rows, policy, make).value();
  EXPECT_NE(replaced, narrowed);
  EXPECT_EQ(earlier, (std::vector<const OfficeInboxView*>{nullptr, first.get(), narrowed.get()}));
}

// A replaced document's rows are kept until the memo is told to let go of
// what was replaced, and not past it.
TEST(OfficeInboxMemoTest, TheRowsOfAReplacedViewAreFreedWhenTheMemoLetsGo) {
  const ctx::Context c = ctx::Background();
  OfficeInboxMemo memo;
  auto policy = std::make_shared<const domain::workflow::Policy>();
  const auto view_of = [&](std::shared_ptr<const std::vector<ord::OfficeRow>> rows) {
    return memo
        .View(c, rows, policy,
              [&](const OfficeInboxView*) {
                return OfficeInboxView{.rows = rows, .policy = policy, .by_row = {}, .visible = {}};
              })
        .value();
  };
  auto old_rows = std::make_shared<const std::vector<ord::OfficeRow>>(2);
  const std::weak_ptr<const std::vector<ord::OfficeRow>> old = old_rows;
  ASSERT_TRUE(view_of(std::move(old_rows)));
  auto rows = std::make_shared<const std::vector<ord::OfficeRow>>(2);
  ASSERT_TRUE(view_of(rows));
  EXPECT_FALSE(old.expired());
  CountedBuilds builds;
  const clock::Instant now = clock::Now();
  ASSERT_TRUE(memo.FindOrMake(
      c, InputsOf(rows, ""), [&] { return now; }, builds.Make("a")));
  memo.LetGoOfRetired();
  EXPECT_TRUE(old.expired());
}

TEST(OfficeInboxMemoTest, ApprovalsAreAskedForAgainOnlyForAnotherViewOrState) {
  const ctx::Context c = ctx::Background();
  OfficeInboxMemo memo;
  int asked = 0;
  std::vector<const OfficeInboxView*> given_views;
  const OfficeInboxMemo::MakeApprovals make =
      [&](const ord::EarlierApprovals* earlier) -> errs::Result<std::vector<ord::IntakeApproval>> {
    ++asked;
    given_views.push_back(earlier != nullptr ? earlier->view : nullptr);
    ord::IntakeApproval approval;
    approval.approved = asked > 1;
    return std::vector<ord::IntakeApproval>(1, approval);
  };
  auto view = std::make_shared<const OfficeInboxView>();
  std::shared_ptr<const void> state = std::make_shared<const int>(1);
  const auto first = memo.Approvals(c, view, state, make);
  ASSERT_TRUE(first);
  EXPECT_EQ(memo.Approvals(c, view, state, make).value(), *first);
  EXPECT_EQ(asked, 1);
  // An approval written: the records answer from another state.
  state = std::make_shared<const int>(2);
  const auto after = memo.Approvals(c, view, state, make);
  ASSERT_TRUE(after);
  EXPECT_TRUE((*after)->front().approved);
  EXPECT_EQ(asked, 2);
  // New rows or another policy make another view, whose approvals may take
  // those of the view before under the same state (never under another).
  ASSERT_TRUE(memo.Approvals(c, std::make_shared<const OfficeInboxView>(), state, make));
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(given_views, (std::vector<const OfficeInboxView*>{nullptr, nullptr, view.get()}));
  // A state that cannot be told is no state: asked each time.
  ASSERT_TRUE(memo.Approvals(c, view, nullptr, make));
  ASSERT_TRUE(memo.Approvals(c, view, nullptr, make));
  EXPECT_EQ(asked, 5);
}

// After a change every screen misses at once: the view, the approvals and
// the folds are each made by one request while the others wait and take
// what it made. The first make, once held, waits for a second one to start
// (or a while), so that requests that should wait get their chance to make
// their own instead.
TEST(OfficeInboxMemoTest, PartsThatMissTogetherAreMadeOnce) {
  OfficeInboxMemo memo;
  auto rows = std::make_shared<const std::vector<ord::OfficeRow>>(3);
  auto policy = std::make_shared<const domain::workflow::Policy>();
  std::shared_ptr<const void> state = std::make_shared<const int>(1);
  // One for each part: the first make waits for a second one.
  struct Held {
    std::atomic<int> made{0};
    std::atomic<bool> holding{false};
    std::promise<void> second;
    void Make() {
      if (made++ == 0) {
        holding = true;
        second.get_future().wait_for(300ms);
      } else if (holding.exchange(false)) {
        second.set_value();
      }
    }
  } views, approvals;
  const OfficeInboxMemo::MakeView make_view = [&](const OfficeInboxView*) {
    views.Make();
    return OfficeInboxView{.rows = rows, .policy = policy, .by_row = {}, .visible = {}};
  };
  const OfficeInboxMemo::MakeApprovals make_approvals =
      [&](const ord::EarlierApprovals*) -> errs::Result<std::vector<ord::IntakeApproval>> {
    approvals.Make();
    return std::vector<ord::IntakeApproval>(1);
  };
  std::vector<std::shared_ptr<const OfficeInboxView>> seen(8);
  std::vector<std::shared_ptr<const std::vector<ord::IntakeApproval>>> read(8);
  std::vector<std::shared_ptr<const std::vector<ord::FoldedOfficeRow>>> folded(8);
  {
    std::vector<std::jthread> requests;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      requests.emplace_back([&, i] {
        const ctx::Context c = ctx::Background();
        auto view = memo.View(c, rows, policy, make_view);
        if (!view) return;
        seen[i] = *view;
        if (auto got = memo.Approvals(c, seen[i], state, make_approvals)) read[i] = *got;
        if (auto got = memo.Folds(c, rows)) folded[i] = *got;
      });
    }
  }
  EXPECT_EQ(views.made, 1);
  EXPECT_EQ(approvals.made, 1);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    ASSERT_NE(seen[i], nullptr);
    EXPECT_EQ(seen[i], seen.front());
    EXPECT_EQ(read[i], read.front());
    ASSERT_NE(folded[i], nullptr);
    EXPECT_EQ(folded[i], folded.front());
  }
  // A request whose context has ended makes nothing and gets its fault.
  auto [ended, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  auto fresh = std::make_shared<const std::vector<ord::OfficeRow>>(3);
  EXPECT_FALSE(memo.View(ended, fresh, policy, make_view));
  EXPECT_EQ(views.made, 1);
}

}  // namespace
}  // namespace kalvento::repository::answercache
