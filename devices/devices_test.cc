#include "devices/devices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "devices/guard.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::devices {
namespace {

using namespace std::chrono_literals;

Descriptor Desc(std::string id, Kind kind, Mode mode) {
  Descriptor d;
  d.id = std::move(id);
  d.kind = kind;
  d.mode = mode;
  return d;
}

TEST(Descriptor, ValidatesIdThenKindThenMode) {
  struct Case {
    const char* name;
    Descriptor d;
    const char* want;  // nullptr: valid
  };
  const Case cases[] = {
      {"all empty", Descriptor{}, "devices: invalid descriptor: empty id"},
      {"kind 0", Desc("a", Kind::kUnknown, Mode::kHardware),
       "devices: invalid descriptor: no device kind"},
      {"kind 4", Desc("a", static_cast<Kind>(4), Mode::kHardware),
       "devices: invalid descriptor: no device kind"},
      {"mode 0", Desc("a", Kind::kPrinter, Mode::kUnknown), "devices: invalid descriptor: no mode"},
      {"valid", Desc("a", Kind::kSmartcard, Mode::kFake), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.d.Validate();
    if (c.want == nullptr) {
      EXPECT_TRUE(r.has_value());
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), c.want);
    EXPECT_TRUE(errs::Is(r.error(), kErrInvalidDescriptor));
  }
}

TEST(Descriptor, NamesKindsModesAndDisclosure) {
  EXPECT_EQ(String(Kind::kSmartcard), "smartcard");
  EXPECT_EQ(String(static_cast<Kind>(9)), "unknown");
  EXPECT_EQ(String(Mode::kSimulator), "simulator");
  EXPECT_EQ(String(static_cast<Mode>(-1)), "unknown");
  for (Mode m : {Mode::kUnknown, Mode::kHardware, Mode::kSimulator, Mode::kFake}) {
    const Descriptor d = Desc("", Kind::kUnknown, m);
    EXPECT_EQ(d.IsHardware(), m == Mode::kHardware);
    EXPECT_EQ(d.RequiresDisclosure(), m != Mode::kHardware);
  }
}

TEST(Media, PrintsSizesOnlyWhenBothAreKnown) {
  EXPECT_EQ((Media{"iso_a4_210x297mm", 210, 297}).String(), "210 \u00d7 297 mm");
  EXPECT_EQ((Media{"x", 62, 101.6}).String(), "62 \u00d7 101.6 mm");
  EXPECT_EQ((Media{"roll", 0, 0}).String(), "roll");
  EXPECT_EQ((Media{"", 62, 0}).String(), "");
  EXPECT_TRUE(Media{}.IsZero());
}

TEST(Guard, GivesTheOperationsOwnResult) {
  Guard guard;
  auto ok = guard.Run(ctx::Background(), 1s,
                      [](const ctx::Context&) -> errs::Result<void> { return {}; });
  EXPECT_TRUE(ok.has_value());
  const errs::Error mine = errs::New("mine");
  auto failed = guard.Run(ctx::Background(), 1s, [&](const ctx::Context&) -> errs::Result<void> {
    return errs::Fail(mine);
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), mine);
}

TEST(Guard, AnEndedCallerNeverStartsTheOperation) {
  Guard guard;
  auto [c, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  bool called = false;
  auto r = guard.Run(c, 1s, [&](const ctx::Context&) -> errs::Result<void> {
    called = true;
    return {};
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), ctx::kCanceled);
  EXPECT_FALSE(called);
}

TEST(Guard, TimesOutWithItsOwnTimeoutAndLetsTheTaskFinish) {
  Guard guard;
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto r =
      guard.Run(ctx::Background(), 150ms, [finished](const ctx::Context& c) -> errs::Result<void> {
        c.Wait();
        finished->store(true);
        return {};
      });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "devices: operation timed out after 150ms");
  EXPECT_TRUE(errs::Is(r.error(), kErrTimeout));
  EXPECT_FALSE(errs::Is(r.error(), ctx::kDeadlineExceeded));
  // The operation saw its context end and returns on its own.
  for (int i = 0; i < 200 && !finished->load(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(finished->load());

  // A caller deadline earlier than the timeout still reports the guard's.
  auto [short_ctx, cancel] = ctx::WithTimeout(ctx::Background(), 50ms);
  auto early = guard.Run(short_ctx, 2s, [](const ctx::Context& c) -> errs::Result<void> {
    c.Wait();
    return {};
  });
  cancel();
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error().Message(), "devices: operation timed out after 2s");
}

TEST(Guard, DestroyingItWaitsForTheOperationsItGaveUpOn) {
  std::promise<void> go;
  std::shared_future<void> gate = go.get_future().share();
  std::atomic<bool> finished{false};
  std::jthread releaser;
  {
    Guard guard;
    auto r = guard.Run(ctx::Background(), 20ms, [gate, &finished](const ctx::Context&) {
      gate.wait();  // deaf to its context, as a hung driver call is
      finished.store(true);
      return errs::Result<void>();
    });
    EXPECT_FALSE(r.has_value());
    EXPECT_FALSE(finished.load());
    releaser = std::jthread([&go] {
      std::this_thread::sleep_for(50ms);
      go.set_value();
    });
  }
  EXPECT_TRUE(finished.load());
}

// Holds back the operations that wait on it, as a driver call the device
// never answers does, until it opens (at the latest when it goes, before a
// guard declared ahead of it waits for them).
class Gate {
 public:
  ~Gate() { Open(); }
  void Open() {
    if (!open_.exchange(true)) go_.set_value();
  }
  Operation Hung() const {
    return [wait = wait_](const ctx::Context&) {
      wait.wait();  // deaf to its context
      return errs::Result<void>();
    };
  }

 private:
  std::promise<void> go_;
  std::shared_future<void> wait_ = go_.get_future().share();
  std::atomic<bool> open_{false};
};

errs::Result<void> Answered(const ctx::Context&) { return {}; }

TEST(Guard, CallsTheDeviceNeverAnswersDoNotHoldTheNextCall) {
  Guard guard;
  Gate gate;
  // Every worker abandoned to a call that never returns.
  for (int i = 0; i < Guard::kWorkers; ++i) {
    auto r = guard.Run(ctx::Background(), 20ms, gate.Hung());
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(errs::Is(r.error(), kErrTimeout));
  }
  auto next = guard.Run(ctx::Background(), 2s, Answered);
  EXPECT_TRUE(next.has_value()) << next.error().Message();

  // Each abandoned call gets a thread in its place up to the bound; past it
  // a call is refused at once instead of waiting out its timeout.
  for (int i = Guard::kWorkers; i < Guard::kWorkers + Guard::kAbandoned; ++i) {
    auto r = guard.Run(ctx::Background(), 20ms, gate.Hung());
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(errs::Is(r.error(), kErrTimeout));
  }
  auto refused = guard.Run(ctx::Background(), 30s, Answered);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(errs::Is(refused.error(), kErrDeviceFailure));
  EXPECT_EQ(refused.error().Message(),
            "devices: device failure: the device has not answered 20 earlier calls");

  // Once the device answers them, the guard serves again.
  gate.Open();
  errs::Result<void> again = errs::Fail(kErrDeviceFailure);
  for (int tries = 0; !again && tries < 500; ++tries) {
    again = guard.Run(ctx::Background(), 2s, Answered);
    if (!again) std::this_thread::sleep_for(5ms);  // the threads are still coming back
  }
  EXPECT_TRUE(again.has_value()) << again.error().Message();
}

TEST(Guard, ACallThatWaitedOutItsTimeoutInTheQueueNeverRuns) {
  Guard guard;
  Gate gate;
  // Calls that still run (their timeout is far) take every thread.
  std::vector<std::jthread> busy;
  std::atomic<int> started{0};
  for (int i = 0; i < Guard::kWorkers; ++i) {
    busy.emplace_back([&] {
      errs::Discard(guard.Run(ctx::Background(), 30s, [&](const ctx::Context& c) {
        ++started;
        return gate.Hung()(c);
      }));
    });
  }
  while (started.load() < Guard::kWorkers) std::this_thread::yield();
  std::atomic<bool> ran{false};
  auto waited = guard.Run(ctx::Background(), 20ms, [&](const ctx::Context&) {
    ran.store(true);
    return errs::Result<void>();
  });
  ASSERT_FALSE(waited.has_value());
  EXPECT_TRUE(errs::Is(waited.error(), kErrTimeout));
  gate.Open();
  busy.clear();
  EXPECT_FALSE(ran.load());
}

TEST(Guard, CancellationAndFaultsAreReportedAsSuch) {
  Guard guard;
  auto [c, cancel] = ctx::WithCancel(ctx::Background());
  // The caller gives up while the operation runs.
  std::promise<void> running;
  std::jthread canceller([&, started = running.get_future()] {
    started.wait();
    cancel();
  });
  auto r = guard.Run(c, 5s, [&running](const ctx::Context& inner) -> errs::Result<void> {
    running.set_value();
    inner.Wait();
    return {};
  });
  canceller.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), ctx::kCanceled);

  auto panicked = guard.Run(ctx::Background(), 1s, [](const ctx::Context&) -> errs::Result<void> {
    throw errs::Panic("bad state");
  });
  ASSERT_FALSE(panicked.has_value());
  EXPECT_EQ(panicked.error().Message(), "devices: device failure: driver panicked: bad state");
  EXPECT_TRUE(errs::Is(panicked.error(), kErrDeviceFailure));
}

}  // namespace
}  // namespace kalvento::devices
