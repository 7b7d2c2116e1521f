#include "internal/domain/approvals/approvals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace kalvento::domain::approvals {
namespace {

std::string CodeOfError(const errs::Error& err) {
  if (auto e = errs::As<Error>(err)) return e->code();
  return err.Message();
}

TEST(ApprovalsTest, NormalisesIdentifiers) {
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    const char* code;  // nullptr: accepted
    int max;
  };
  std::vector<std::string> twenty, twenty_one;
  for (int i = 0; i < 21; ++i) {
    (i < 20 ? twenty : twenty_one).push_back("K-" + std::to_string(i));
  }
  twenty_one.insert(twenty_one.begin(), twenty.begin(), twenty.end());
  const Case cases[] = {
      {"twenty", twenty, nullptr, 0},
      {"twenty-one", twenty_one, "approval.batch_size_invalid", 20},
      {"none", {}, "approval.batch_size_invalid", 20},
      {"duplicates after trimming", {"K-1", " K-1 "}, "approval.duplicate_identifier", 0},
      {"128 characters", {std::string(128, 'a')}, nullptr, 0},
      {"129 characters", {std::string(129, 'a')}, "approval.input_too_long", 128},
      {"zero-width space", {"K\u200b1"}, "approval.input_invalid", 0},
      {"tab inside", {"K\t1"}, "approval.input_invalid", 0},
      {"blank", {"  "}, "approval.input_invalid", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = NormaliseIdentifiers(c.ids, "batchNumbers");
    if (c.code == nullptr) {
      EXPECT_TRUE(got) << got.error().Message();
      continue;
    }
    ASSERT_FALSE(got);
    auto e = errs::As<Error>(got.error());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), c.code);
    EXPECT_EQ(e->max(), c.max);
    EXPECT_EQ(e->field(), "batchNumbers");
  }
  // 128 two-byte characters count as 128.
  std::string umlauts;
  for (int i = 0; i < 128; ++i) umlauts += "ä";
  EXPECT_TRUE(NormaliseIdentifier(umlauts, "x"));
  EXPECT_FALSE(NormaliseIdentifier(umlauts + "ä", "x"));
}

TEST(ApprovalsTest, ParseMethod) {
  EXPECT_EQ(ParseMethod(std::nullopt), Method::kInternal);
  EXPECT_EQ(ParseMethod("qes"), Method::kQES);
  EXPECT_EQ(ParseMethod("drawn"), Method::kDrawn);
  for (const char* bad : {"QES", "", " qes"}) {
    auto got = ParseMethod(std::string(bad));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "approvals: approval.method_invalid (method)");
  }
}

TEST(ApprovalsTest, RunGivesEveryIdentifierItsOutcome) {
  const auto result = approvals::Run(
      ctx::Background(), {"a", "b", "c", "d"},
      [](const ctx::Context&, const std::string& id) -> errs::Result<Approval> {
        if (id == "b") return errs::Fail(errs::New("refused"));
        if (id == "c") throw std::runtime_error("boom");
        return Approval{.code = " ok\u00ad\tdone ", .message = std::string(600, 'm')};
      });
  ASSERT_EQ(result.outcomes.size(), 4u);
  EXPECT_EQ(result.signed_count, 2);
  EXPECT_EQ(result.failed_count, 2);
  EXPECT_FALSE(result.OK());
  EXPECT_TRUE(result.Partial());
  EXPECT_EQ(result.outcomes[1].code, "approval.failed");
  EXPECT_TRUE(result.outcomes[1].error.empty());
  EXPECT_EQ(result.outcomes[2].code, "approval.failed");
  EXPECT_TRUE(result.outcomes[3].ok);
  EXPECT_EQ(result.outcomes[3].code, "ok done");
  EXPECT_EQ(result.outcomes[3].error.size(), 500u);
  EXPECT_EQ(approvals::Run(ctx::Background(), {"a"}, nullptr).failed_count, 1);
}

TEST(QueueTest, OneWorkPerPharmacyAtATime) {
  Queue queue;
  const auto nord = tenant::Parse("nord").value();
  const auto sued = tenant::Parse("sued").value();
  std::atomic<int> running_nord{0}, max_nord{0};
  std::atomic<bool> sued_running{false}, overlap{false};
  // Waits until `ready` holds, at most a few seconds: a queue that ran the
  // two pharmacies one after the other would never let both hold at once.
  auto await = [](auto ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!ready() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  auto work_nord = [&]() -> errs::Result<void> {
    const int now = ++running_nord;
    max_nord = std::max(max_nord.load(), now);
    // The first work of "nord" stays until "sued" is running too.
    if (!overlap) await([&] { return sued_running.load(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    --running_nord;
    return {};
  };
  std::vector<std::jthread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] { EXPECT_TRUE(queue.Do(ctx::Background(), nord, work_nord)); });
  }
  threads.emplace_back([&] {
    EXPECT_TRUE(queue.Do(ctx::Background(), sued, [&]() -> errs::Result<void> {
      await([&] { return running_nord.load() > 0; });
      sued_running = true;
      overlap = running_nord.load() > 0;
      // Stays until the "nord" work in flight saw it.
      await([&] { return running_nord.load() == 0; });
      sued_running = false;
      return {};
    }));
  });
  threads.clear();
  EXPECT_EQ(max_nord.load(), 1);
  EXPECT_TRUE(overlap.load());
}

TEST(QueueTest, AWaiterWhoseContextEndsNeverRuns) {
  Queue queue;
  const auto nord = tenant::Parse("nord").value();
  std::atomic<bool> release{false}, started{false};
  std::jthread holder([&] {
    errs::Discard(queue.Do(ctx::Background(), nord, [&]() -> errs::Result<void> {
      started = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return {};
    }));
  });
  while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto [c, cancel] = ctx::WithTimeout(ctx::Background(), std::chrono::milliseconds(30));
  bool ran = false;
  auto waited = queue.Do(c, nord, [&]() -> errs::Result<void> {
    ran = true;
    return {};
  });
  cancel();
  ASSERT_FALSE(waited);
  EXPECT_FALSE(ran);
  release = true;
  holder.join();
  // The slot is still usable, and a failing or throwing work frees it too.
  EXPECT_EQ(CodeOfError(queue
                            .Do(ctx::Background(), nord,
                                []() -> errs::Result<void> { return errs::Fail(errs::New("x")); })
                            .error()),
            "x");
  EXPECT_THROW(
      errs::Discard(queue.Do(ctx::Background(), nord,
                             []() -> errs::Result<void> { throw std::runtime_error("t"); })),
      std::runtime_error);
  EXPECT_TRUE(queue.Do(ctx::Background(), nord, []() -> errs::Result<void> { return {}; }));
  EXPECT_FALSE(queue.Do(ctx::Background(), nord, nullptr));
  EXPECT_FALSE(queue.Do(ctx::Background(), tenant::ID(), [] { return errs::Result<void>(); }));
}

}  // namespace
}  // namespace kalvento::domain::approvals
