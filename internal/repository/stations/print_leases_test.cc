// The print service's order leases over the print-lease records on
// PostgreSQL, each service with its own store handle as two processes hold
// them.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "internal/domain/printing/printing_test_support.h"
#include "internal/domain/printing/service.h"
#include "internal/domain/stations/lock_registry.h"
#include "internal/repository/stations/order_locks.h"
#include "internal/store/sealing/store_cipher.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::repository::stations {
namespace print_leases_test {

namespace printing = domain::printing;
namespace printtest = domain::printing::printtest;

// A device that runs a hook while it holds the job, between the lease's
// claim and its release.
class HookDevice final : public printing::Device {
 public:
  errs::Result<void> Send(const ctx::Context& ctx, const printing::DeviceJob&) override {
    if (hook) hook(ctx);
    return {};
  }
  std::function<void(const ctx::Context&)> hook;
};

class PrintLeasesTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto other = OpenOther();
    ASSERT_TRUE(other) << other.error().Message();
    here_ = ServiceOver(st_, here_device_);
    there_ = ServiceOver(other->app, there_device_);
  }

  std::optional<printing::Service> ServiceOver(std::shared_ptr<store::Store> st,
                                               std::shared_ptr<HookDevice> device) {
    auto registry = domain::stations::NewLockRegistry(NewPrintLeases(*st),
                                                      [] { return store::sealing::MintLeaseID(); });
    printing::Dependencies deps = rig_.Deps();
    deps.device = device.get();
    deps.companions = {};
    locks_.push_back(std::make_unique<printing::RegistryLocks>(std::move(registry)));
    deps.locks = locks_.back().get();
    deps.clock = [] { return clock::Now(); };
    return printing::New(deps).value();
  }

  printtest::Rig rig_;
  std::vector<std::unique_ptr<printing::RegistryLocks>> locks_;
  std::shared_ptr<HookDevice> here_device_ = std::make_shared<HookDevice>();
  std::shared_ptr<HookDevice> there_device_ = std::make_shared<HookDevice>();
  std::optional<printing::Service> here_;
  std::optional<printing::Service> there_;
};

TEST_F(PrintLeasesTest, SecondHandlePrintingTheOrderIsLocked) {
  const tenant::ID pharmacy = tenant::MustParse("nord");
  errs::Result<printing::Outcome> inner = errs::Fail(errs::New("not run"));
  here_device_->hook = [&](const ctx::Context&) {
    inner = there_->Do(ctx_, pharmacy, printtest::kPrint, printtest::LabelOf("A1", "s2"));
  };
  auto outer = here_->Do(ctx_, pharmacy, printtest::kPrint, printtest::LabelOf("A1"));
  ASSERT_TRUE(outer) << outer.error().Message();
  ASSERT_FALSE(inner);
  EXPECT_EQ(printtest::CodeOf(inner.error()), "resource.locked");

  // Once the first delivery is over, the order is free again.
  here_device_->hook = nullptr;
  auto after = there_->Do(ctx_, pharmacy, printtest::kPrint, printtest::LabelOf("A1", "s2"));
  EXPECT_TRUE(after) << after.error().Message();
}

TEST_F(PrintLeasesTest, CancelledRequestReleasesItsLease) {
  const tenant::ID pharmacy = tenant::MustParse("nord");
  auto [c, cancel] = ctx::WithCancel(ctx_);
  here_device_->hook = [&, cancel = cancel](const ctx::Context&) { cancel(); };
  auto outer = here_->Do(c, pharmacy, printtest::kPrint, printtest::LabelOf("B7"));
  EXPECT_TRUE(c.Done());
  errs::Discard(outer);
  auto after = there_->Do(ctx_, pharmacy, printtest::kPrint, printtest::LabelOf("B7", "s2"));
  EXPECT_TRUE(after) << after.error().Message();
}

}  // namespace print_leases_test
}  // namespace kalvento::repository::stations
