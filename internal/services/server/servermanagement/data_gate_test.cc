// The data gate on real threads, each order forced through the gate's wait
// hook (no sleeps): the binding writer interrupts registered retrievals and
// waits for plain readers, a waiting writer holds back new readers until it
// gives up, and a missing gate grants at once. Then the move of the staged
// partner caches over PostgreSQL.

#include "internal/services/server/servermanagement/data_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/ctx/signal.h"
#include "internal/services/server/servermanagement/state.h"
#include "internal/store/errors.h"
#include "internal/store/storetest/hooked.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::servermanagement {
namespace gate_fixtures {

// Bounds waits that should end promptly; reached only when something hangs.
constexpr std::chrono::seconds kPatience{10};

const errs::Error kSecondRun = errs::New("test: second run");

bool Fired(ctx::Signal& signal) {
  auto [bounded, cancel] = ctx::WithTimeout(ctx::Background(), kPatience);
  const bool fired = !signal.Wait(bounded);
  cancel();
  return fired;
}

// Counts the callers that went to wait for the gate, by kind.
class Waits {
 public:
  DataGate::WaitHook Hook() {
    return [this](bool writer) {
      sync::MutexLock lock(mu_);
      ++(writer ? writers_ : readers_);
      cv_.NotifyAll();
    };
  }
  // Until at least n writers (or readers) have gone to wait.
  bool Writers(int n) { return Await(true, n); }
  bool Readers(int n) { return Await(false, n); }

 private:
  bool Await(bool writer, int n) {
    sync::MutexLock lock(mu_);
    return cv_.WaitFor(lock, kPatience,
                       [&]() KV_REQUIRES(mu_) { return (writer ? writers_ : readers_) >= n; });
  }

  sync::Mutex mu_;
  sync::CondVar cv_;
  int writers_ KV_GUARDED_BY(mu_) = 0;
  int readers_ KV_GUARDED_BY(mu_) = 0;
};

}  // namespace gate_fixtures

namespace {

using gate_fixtures::Fired;
using gate_fixtures::kPatience;
using gate_fixtures::kSecondRun;
using gate_fixtures::Waits;

TEST(DataGateTest, BindingWriterInterruptsARetrievalThatRunsAgainBehindIt) {
  Waits waits;
  DataGate gate(waits.Hook());
  ctx::Signal first_started;
  std::atomic<int> runs{0};
  std::atomic<bool> second_ran{false};
  errs::Error first_cause;
  errs::Result<void> retrieved;
  std::jthread retriever([&] {
    retrieved =
        gate.Retrieve(ctx::Background(), [&](const ctx::Context& run) -> errs::Result<void> {
          if (runs.fetch_add(1) == 0) {
            first_started.Fire();
            run.WaitFor(kPatience);
            first_cause = ctx::Cause(run);
            return {};  // a success of an interrupted run, to be dropped
          }
          second_ran = true;
          return errs::Fail(kSecondRun);
        });
  });
  ASSERT_TRUE(Fired(first_started));

  auto release = gate.AcquireBinding(ctx::Background());
  ASSERT_TRUE(release);
  EXPECT_TRUE(errs::Is(first_cause, kErrRetrievalInterrupted));
  // The second attempt waits behind the writer.
  ASSERT_TRUE(waits.Readers(1));
  EXPECT_FALSE(second_ran);
  (*release)();
  retriever.join();
  EXPECT_EQ(runs, 2);
  ASSERT_FALSE(retrieved);
  EXPECT_EQ(retrieved.error(), kSecondRun);
}

TEST(DataGateTest, WritersWaitForHoldersTheyDoNotInterrupt) {
  // The binding writer and a plain reader.
  {
    Waits waits;
    DataGate gate(waits.Hook());
    auto read = gate.Read(ctx::Background());
    ASSERT_TRUE(read);
    std::atomic<bool> granted{false};
    errs::Result<ReleaseFunc> written;
    std::jthread writer([&] {
      written = gate.AcquireBinding(ctx::Background());
      granted = true;
    });
    ASSERT_TRUE(waits.Writers(1));
    EXPECT_FALSE(granted);
    (*read)();
    writer.join();
    ASSERT_TRUE(written);
    (*written)();
  }
  // Another writer and a registered retrieval.
  {
    Waits waits;
    DataGate gate(waits.Hook());
    ctx::Signal retrieving;
    ctx::Signal finish;
    std::atomic<int> runs{0};
    errs::Error run_end;
    std::jthread retriever([&] {
      errs::Discard(gate.Retrieve(ctx::Background(), [&](const ctx::Context& run) {
        ++runs;
        retrieving.Fire();
        Fired(finish);
        run_end = run.Err();
        return errs::Result<void>();
      }));
    });
    ASSERT_TRUE(Fired(retrieving));
    std::atomic<bool> granted{false};
    errs::Result<ReleaseFunc> written;
    std::jthread writer([&] {
      written = gate.Acquire(ctx::Background());
      granted = true;
    });
    ASSERT_TRUE(waits.Writers(1));
    EXPECT_FALSE(granted);
    finish.Fire();
    retriever.join();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(run_end) << run_end.Message();
    writer.join();
    ASSERT_TRUE(written);
    (*written)();
  }
}

TEST(DataGateTest, AWaitingWriterHoldsBackNewReadersUntilItGivesUp) {
  Waits waits;
  DataGate gate(waits.Hook());
  auto first = gate.Read(ctx::Background());
  ASSERT_TRUE(first);
  auto [one_ctx, one_gives_up] = ctx::WithCancel(ctx::Background());
  auto [two_ctx, two_gives_up] = ctx::WithCancel(ctx::Background());
  errs::Result<ReleaseFunc> one, two, late;
  std::jthread writer_one([&, c = one_ctx] { one = gate.Acquire(c); });
  std::jthread writer_two([&, c = two_ctx] { two = gate.AcquireBinding(c); });
  ASSERT_TRUE(waits.Writers(2));
  std::atomic<bool> granted{false};
  std::jthread reader([&] {
    late = gate.Read(ctx::Background());
    granted = true;
  });
  ASSERT_TRUE(waits.Readers(1));

  // One writer gives up: the reader re-checks and waits again for the other.
  one_gives_up();
  writer_one.join();
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error(), ctx::kCanceled);
  ASSERT_TRUE(waits.Readers(2));
  EXPECT_FALSE(granted);

  // The last one gives up: granted beside the first reader.
  two_gives_up();
  writer_two.join();
  EXPECT_EQ(two.error(), ctx::kCanceled);
  reader.join();
  ASSERT_TRUE(late);
  (*late)();
  (*first)();
  // Idle again: a writer is granted at once.
  auto alone = gate.Acquire(ctx::Background());
  ASSERT_TRUE(alone);
  (*alone)();
}

TEST(DataGateTest, AnEndedCallerGetsItsOwnError) {
  auto [ended, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  DataGate gate;
  for (DataGate* g : {&gate, static_cast<DataGate*>(nullptr)}) {
    SCOPED_TRACE(g == nullptr ? "no gate" : "gate");
    EXPECT_EQ(Read(g, ended).error(), ctx::kCanceled);
    EXPECT_EQ(Acquire(g, ended).error(), ctx::kCanceled);
    EXPECT_EQ(AcquireBinding(g, ended).error(), ctx::kCanceled);
    int runs = 0;
    EXPECT_EQ(Retrieve(g, ended,
                       [&](const ctx::Context&) {
                         ++runs;
                         return errs::Result<void>();
                       })
                  .error(),
              ctx::kCanceled);
    EXPECT_EQ(runs, 0);

    // A caller that gives up while its retrieval runs gets its own error,
    // although the retrieval succeeded.
    auto [c, give_up] = ctx::WithCancel(ctx::Background());
    auto retrieved = Retrieve(g, c, [&, stop = give_up](const ctx::Context&) {
      stop();
      return errs::Result<void>();
    });
    EXPECT_EQ(retrieved.error(), ctx::kCanceled);

    // Otherwise everything is granted, at once without a gate.
    auto writer = Acquire(g, ctx::Background());
    ASSERT_TRUE(writer);
    (*writer)();
    auto reader = Read(g, ctx::Background());
    ASSERT_TRUE(reader);
    auto other = Read(g, ctx::Background());
    ASSERT_TRUE(other);
    (*reader)();
    (*other)();
    EXPECT_EQ(
        Retrieve(g, ctx::Background(),
                 [](const ctx::Context&) { return errs::Result<void>(errs::Fail(kSecondRun)); })
            .error(),
        kSecondRun);
  }
}

class StagedCachesTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  static store::Collection Named(std::string_view name) { return *store::ParseCollection(name); }
  static tenant::ID Staging() { return *tenant::ParseScope(kStagingScope); }

  void Stage(std::string_view collection, int count) {
    for (int i = 0; i < count; ++i) {
      PutRaw(Staging(), Named(collection), "r-" + std::to_string(i),
             R"({"n":)" + std::to_string(i) + "}");
    }
  }
  // Every document of the scope's collection, id to payload.
  std::map<std::string, std::string> All(const tenant::ID& scope, std::string_view collection) {
    std::map<std::string, std::string> out;
    store::ListQuery query{.limit = 100};
    for (;;) {
      auto page = st_->Documents().List(ctx_, scope, Named(collection), query);
      if (!page) {
        ADD_FAILURE() << page.error().Message();
        return out;
      }
      for (const store::Record& r : page->records) out[r.id] = r.payload;
      if (page->next_cursor.empty()) return out;
      query.after = page->next_cursor;
    }
  }
  errs::Result<void> Transfer(store::Store& st, std::string_view tenant) {
    return st.InTx(ctx_, [&](store::Store& tx) { return TransferStagedCaches(ctx_, tx, tenant); });
  }
};

TEST_F(StagedCachesTest, MovesEveryStagedRecordPageByPage) {
  Stage("order-cache", 250);
  const auto staged = All(Staging(), "order-cache");
  // The listing pages: how many records were put after each listing.
  std::vector<std::string> steps;
  auto hooked = store::storetest::Hooked::Over(
      st_,
      [&](std::string_view op, const tenant::ID&, std::string_view collection,
          std::string_view) -> std::optional<errs::Error> {
        if (op == "list") steps.push_back(std::string(collection) + " 0");
        if (op == "put" && !steps.empty()) {
          std::string& last = steps.back();
          const std::size_t space = last.rfind(' ');
          last = last.substr(0, space + 1) + std::to_string(std::stoi(last.substr(space + 1)) + 1);
        }
        return std::nullopt;
      });
  ASSERT_TRUE(Transfer(*hooked, "nord"));
  EXPECT_EQ(steps, (std::vector<std::string>{"order-cache 100", "order-cache 100", "order-cache 50",
                                             "order-cache 0", "office-cache 0"}));
  EXPECT_EQ(All(*tenant::Parse("nord"), "order-cache"), staged);
  EXPECT_TRUE(All(Staging(), "order-cache").empty());
}

TEST_F(StagedCachesTest, AnIdTakenInTheTenantMovesNothing) {
  Stage("order-cache", 3);
  Stage("office-cache", 2);
  const tenant::ID nord = *tenant::Parse("nord");
  PutRaw(nord, Named("office-cache"), "r-1", "{}");
  auto moved = Transfer(*st_, "nord");
  ASSERT_FALSE(moved);
  EXPECT_TRUE(errs::Is(moved.error(), store::kErrAlreadyExists)) << moved.error().Message();
  EXPECT_EQ(All(Staging(), "order-cache").size(), 3u);
  EXPECT_EQ(All(Staging(), "office-cache").size(), 2u);
  EXPECT_TRUE(All(nord, "order-cache").empty());
  EXPECT_EQ(All(nord, "office-cache"), (std::map<std::string, std::string>{{"r-1", "{}"}}));

  // Without a tenant the staged records are discarded; a reserved name
  // receives nothing.
  EXPECT_FALSE(Transfer(*st_, "vododedi-staging"));
  ASSERT_TRUE(Transfer(*st_, ""));
  EXPECT_TRUE(All(Staging(), "order-cache").empty());
  EXPECT_TRUE(All(Staging(), "office-cache").empty());
  EXPECT_TRUE(All(nord, "order-cache").empty());
}

}  // namespace
}  // namespace kalvento::servermanagement
