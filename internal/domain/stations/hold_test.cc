/*
 * Exercises Hold against a real LockRegistry over an in-memory store, looking at both the outcome
 * and the lock left behind. The fixture shares one store, one registry and a run counter within a
 * test, and each test starts with fresh ones. Claims, holds and lookups all use the instant T0, so
 * no lock lapses during a test.
 */
#include "internal/domain/stations/hold.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "internal/domain/stations/lock_test_support.h"
#include "internal/domain/stations/stations_test_support.h"

namespace kalvento::domain::stations {
namespace {

using fixtures::HolderAt;
using fixtures::T0;

class HoldTest : public ::testing::Test {
 protected:
  // Tests that look at the lock through IsHeld must keep the default order, since IsHeld asks for
  // "A1" alone.
  HoldRequest Request(const Holder& holder, std::string order = "A1") const {
    return {.tenant = fixtures::Pharmacy(),
            .order = std::move(order),
            .holder = holder,
            .locks = &locks_,
            .now = T0()};
  }
  // A fault of the lookup also reads as not held.
  bool IsHeld() {
    auto held = locks_.Held(bg_, fixtures::Pharmacy(), "A1", T0());
    return held && held->first;
  }

  const ctx::Context bg_ = ctx::Background();
  std::shared_ptr<fixtures::MemoryLocks> store_ = std::make_shared<fixtures::MemoryLocks>();
  // Declared after store_, because members are initialised in declaration order and the registry
  // takes a copy of that pointer.
  LockRegistry locks_{store_, fixtures::CountingMint()};
  int runs_ = 0;
};

TEST_F(HoldTest, WithoutRegistryOrClockNothingRuns) {
  auto work = [&](const ctx::Context&) -> errs::Result<void> {
    ++runs_;
    return {};
  };
  // Each request breaks one precondition and keeps the other intact, so each half of the check is
  // proved by itself.
  HoldRequest no_clock = Request(HolderAt("a"));
  no_clock.now = {};
  HoldRequest no_registry = Request(HolderAt("a"));
  no_registry.locks = nullptr;
  for (const HoldRequest& r : {no_clock, no_registry}) {
    auto held = Hold(bg_, work, r);
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().Message(),
              "stations: holding an order needs a lock registry and a clock");
  }
  EXPECT_EQ(runs_, 0);
  // No write means that the requests were turned away before a claim was stored.
  EXPECT_EQ(store_->writes, 0);
}

TEST_F(HoldTest, ARefusalIsAnOutcomeAndTheWorkDoesNotRun) {
  // Station b claims first; at the same instant its lock has age zero and is live, so the claim by
  // a must be refused.
  ASSERT_TRUE(locks_.Claim(bg_, fixtures::Pharmacy(), "A1", HolderAt("b"), T0()));
  auto held = Hold(
      bg_,
      [&](const ctx::Context&) -> errs::Result<void> {
        ++runs_;
        return {};
      },
      Request(HolderAt("a")));
  ASSERT_TRUE(held) << held.error().Message();
  EXPECT_TRUE(held->refused);
  EXPECT_EQ(held->held_by, HolderAt("b"));
  EXPECT_EQ(held->since, T0());
  EXPECT_FALSE(held->Held());
  EXPECT_EQ(runs_, 0);

  // Other claim faults are faults.
  auto bad = Hold(
      bg_, [&](const ctx::Context&) -> errs::Result<void> { return {}; },
      Request(HolderAt("a"), ""));
  // The empty order number fails the claim with something other than a LockError, so Hold returns
  // an error and not a refused outcome.
  EXPECT_FALSE(bad);
}

TEST_F(HoldTest, TheLockIsGoneAfterWorkThatSucceedsFailsThrowsOrIsCancelled) {
  const errs::Error failed = errs::New("status write failed");
  auto [cancellable, cancel] = ctx::WithCancel(bg_);
  struct Case {
    const char* name;
    ctx::Context ctx;
    std::function<errs::Result<void>(const ctx::Context&)> work;
  };
  const Case cases[] = {
      {"succeeds", bg_, [](const ctx::Context&) -> errs::Result<void> { return {}; }},
      {"fails", bg_, [&](const ctx::Context&) -> errs::Result<void> { return errs::Fail(failed); }},
      {"cancelled", cancellable,
       [&](const ctx::Context& c) -> errs::Result<void> {
         // Cancels the context that Hold itself was given, while the lock is held; the release has
         // to get through all the same.
         cancel();
         return errs::Fail(c.Err());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto held = Hold(
        c.ctx,
        [&](const ctx::Context& inner) {
          // Looked up from inside the work, which proves that the claim comes before the work and
          // the release after it.
          EXPECT_TRUE(IsHeld());
          return c.work(inner);
        },
        Request(HolderAt("a")));
    EXPECT_FALSE(IsHeld());
    // The failing and cancelled cases return an error and have no outcome to look at.
    if (held) {
      EXPECT_TRUE(held->Held());
    }
  }
  auto throwing = [&] {
    errs::Discard(Hold(
        bg_,
        [&](const ctx::Context&) -> errs::Result<void> {
          throw std::runtime_error("printer on fire");
        },
        Request(HolderAt("a"))));
  };
  // The exception must come out of Hold unchanged in type, with the lock already released by the
  // unwinding.
  EXPECT_THROW(throwing(), std::runtime_error);
  EXPECT_FALSE(IsHeld());

  auto failing = Hold(
      bg_, [&](const ctx::Context&) -> errs::Result<void> { return errs::Fail(failed); },
      Request(HolderAt("a")));
  ASSERT_FALSE(failing);
  // The work's own error comes back as it was, not wrapped.
  EXPECT_EQ(failing.error(), failed);
}

TEST_F(HoldTest, AProcessLockOfTheStationSurvives) {
  // The claim inside Hold finds this live process lock of the same station and returns it without
  // writing. The release then finds no order lock and writes nothing either, so the record is
  // still a process lock at the end.
  auto process = locks_.Acquire(bg_, fixtures::Pharmacy(), "A1", HolderAt("a", "filling"), T0());
  ASSERT_TRUE(process);
  auto held = Hold(
      bg_,
      [&](const ctx::Context&) -> errs::Result<void> {
        ++runs_;
        return {};
      },
      Request(HolderAt("a")));
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->Held());
  EXPECT_EQ(runs_, 1);
  auto after = locks_.Held(bg_, fixtures::Pharmacy(), "A1", T0());
  ASSERT_TRUE(after && after->first);
  EXPECT_TRUE(after->second.process);
}

}  // namespace
}  // namespace kalvento::domain::stations
