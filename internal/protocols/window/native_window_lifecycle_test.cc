#include "internal/protocols/window/native_window_lifecycle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/apptest/native_server_test_support.h"

namespace kalvento::window {
namespace {

namespace apptest = ::kalvento::app::apptest;

struct LifecycleProbe {
  apptest::FakeNativeRuntime runtime;
  std::atomic<int> exits = 0;
  NativeWindowLifecycle Make() {
    return NativeServerWindowLifecycle([this](const ctx::Context& c) { return runtime.Serve(c); },
                                       [this](const ctx::Context&) { ++exits; });
  }
};

TEST(StartupWindowLifecycleTest, ServesOnceFromStartUntilShutdown) {
  LifecycleProbe probe;
  NativeWindowLifecycle lifecycle = probe.Make();
  lifecycle.start(ctx::Background());
  lifecycle.start(ctx::Background());
  probe.runtime.AwaitServing();
  lifecycle.shutdown(ctx::Background());
  const errs::Error window_err = errs::New("window failed");
  auto finished = lifecycle.finish(window_err);
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().Message(), "window failed");
  EXPECT_EQ(probe.runtime.Serves(), 1);
  EXPECT_EQ(probe.exits, 0);
}

TEST(StartupWindowLifecycleTest, ServingThatEndsOnItsOwnClosesTheWindow) {
  LifecycleProbe probe;
  probe.runtime.EndServingAtOnce();
  NativeWindowLifecycle lifecycle = probe.Make();
  lifecycle.start(ctx::Background());
  // The window closes because it was told to; only then does it finish.
  while (probe.exits == 0) std::this_thread::yield();
  auto finished = lifecycle.finish(errs::Error());
  ASSERT_FALSE(finished);
  EXPECT_TRUE(errs::Is(finished.error(), kErrNativeServerStoppedEarly));
  EXPECT_EQ(probe.exits, 1);
}

TEST(StartupWindowLifecycleTest, AWindowThatNeverStartedServesNothing) {
  LifecycleProbe probe;
  NativeWindowLifecycle lifecycle = probe.Make();
  EXPECT_TRUE(lifecycle.finish(errs::Error()));
  lifecycle.start(ctx::Background());  // too late: finish has cancelled serving
  EXPECT_TRUE(lifecycle.finish(errs::Error()));
  EXPECT_EQ(probe.exits, 0);
}

}  // namespace
}  // namespace kalvento::window
