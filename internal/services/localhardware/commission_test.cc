/*
 * Drives the commissioning adapter through a complete LocalHardware whose seam and running balance
 * the tests control. Scripted seams count the sniffs that reach them, so a test can tell a refusal
 * made before the seam from one made by it. The cases go from request validation and the port in
 * use, through missing sniffers and the demonstration, to closing the hardware during a sniff. The
 * last one runs the real serial seam against a simulated balance on a pty.
 */
#include "internal/services/localhardware/commission.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "devices/scale/scale_test_support.h"
#include "devices/scale/simulator.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/keyvault/errors.h"
#include "internal/services/balance/scale_commission.h"
#include "internal/services/localhardware/hardware_test_support.h"
#include "internal/services/localhardware/local_hardware.h"
#include "internal/services/localhardware/localhardware_test_support.h"

namespace kalvento::services::localhardware {
namespace {

using apperr::HasCode;
namespace sc = scalecommission;

// A seam whose sniff the test scripts; the SBI and PNJ variants only when
// asked for.
class ScriptedSeam : public scalecontrol::ScaleCommission {
 public:
  using SniffFunc = std::function<errs::Result<scalecontrol::ScaleSniffReport>(const ctx::Context&,
                                                                               std::string_view)>;
  explicit ScriptedSeam(SniffFunc sniff) : sniff_(std::move(sniff)) {}
  errs::Result<std::vector<scalecontrol::ScalePort>> Ports(const ctx::Context&) override {
    return std::vector<scalecontrol::ScalePort>{};
  }
  errs::Result<scalecontrol::ScaleSniffReport> Sniff(const ctx::Context& c,
                                                     std::string_view port) override {
    // Counted before the script runs, so a sniff that fails or blocks is counted too. The counter
    // is atomic because a test may sniff on a second thread.
    ++sniffs;
    return sniff_(c, port);
  }
  std::atomic<int> sniffs{0};

 private:
  SniffFunc sniff_;
};

// Port and outcome are enough for the contract to accept the report, which suits tests that only
// ask where a sniff was routed.
scalecontrol::ScaleSniffReport Silent(std::string_view port) {
  return scalecontrol::ScaleSniffReport{.port = std::string(port), .outcome = "silent"};
}

// A seam whose sniff says it has begun and then runs until its context
// ends.
std::shared_ptr<ScriptedSeam> BlockingSeam(std::promise<void>& entered) {
  // The seam keeps a reference to the promise, which must therefore outlive it. A promise can be
  // set only once, so such a seam serves a single sniff.
  return std::make_shared<ScriptedSeam>(
      [&entered](const ctx::Context& c,
                 std::string_view) -> errs::Result<scalecontrol::ScaleSniffReport> {
        entered.set_value();
        c.Wait();
        return errs::Fail(c.Err());
      });
}

namespace fx = devices::scale::fixtures;

// Each Build makes a new fake balance and opens the record at the same path. A test may call it
// repeatedly: hardware built earlier keeps its own balance through the shared pointer, while
// balance_ points to the latest.
class WorkstationCommissioning : public ::testing::Test {
 protected:
  // A seam without SBI and PNJ sniffers.
  std::unique_ptr<LocalHardware> Build(std::shared_ptr<scalecontrol::ScaleCommission> seam,
                                       std::string port_in_use = "") {
    return Build(scalecontrol::ScaleCommissionSeam{.commission = std::move(seam)},
                 std::move(port_in_use));
  }
  std::unique_ptr<LocalHardware> Build(scalecontrol::ScaleCommissionSeam seam,
                                       std::string port_in_use = "") {
    balance_ = std::make_shared<fixtures::SetBalance>(setup::Devices{});
    balance_->port_in_use = std::move(port_in_use);
    // The lock, the printers and the demonstration flag keep their defaults; closing the hardware
    // skips the parts that are absent.
    return std::make_unique<LocalHardware>(LocalHardwareParts{
        .record = OpenNetworkHardwareRecord(dir_.record_path(), fixtures::kMasterKey).value(),
        .scale = balance_,
        .commission = std::move(seam)});
  }

  fixtures::DataDir dir_;
  std::shared_ptr<fixtures::SetBalance> balance_;
};

// The hardware is closed first, so a request that got as far as the guard would fail with the
// storage-unavailable sentinel. Getting request.invalid_parameter instead proves the order of the
// checks, and the Ports call at the end proves that the guard does refuse.
TEST_F(WorkstationCommissioning, AnInvalidRequestIsRefusedBeforeTheGuard) {
  auto hw = Build(std::make_shared<ScriptedSeam>(
      [](const ctx::Context&, std::string_view p) { return Silent(p); }));
  ASSERT_TRUE(hw->hardware.Close());
  // One broken rule each: SBI only together with the pnj dialect, a blank after the port, a port
  // given to a listing, and an unknown action.
  const sc::Request requests[] = {
      {.action = "sniff", .port = "/dev/ttyUSB0", .sbi_only = true, .dialect = "pnj"},
      {.action = "sniff", .port = "/dev/ttyUSB0 "},
      {.action = "ports", .port = "/dev/ttyUSB0"},
      {.action = "listen"},
  };
  for (const sc::Request& r : requests) {
    SCOPED_TRACE(r.port + r.action);
    EXPECT_TRUE(HasCode(hw->commission.CommissionScale(ctx::Background(), r).error(),
                        "request.invalid_parameter"));
  }
  EXPECT_TRUE(
      errs::Is(hw->commission.Ports(ctx::Background()).error(), keyvault::kErrStorageUnavailable));
}

TEST_F(WorkstationCommissioning, TheRunningBalancesPortIsNeverSniffed) {
  fx::TempDir dev;
  fx::Bridge bridge(fx::SettledSimulator("mtsics", fx::G("3.5")), dev.path() + "/ttyUSB0");
  // Resolves the bridge's path to the device behind it, which gives two names for one port. The
  // two link cases use them in both directions, since either the running or the requested name may
  // be the link.
  const std::string device = std::filesystem::canonical(bridge.path()).string();
  struct Case {
    const char* name;
    std::string running;
    std::string sniffed;
    bool refused;
  };
  // On macOS the cu and tty files are two names of one serial port, so a comparison of the bare
  // strings would miss the first case.
  const Case cases[] = {
      {"the other device file", "/dev/cu.usbserial-1", "/dev/tty.usbserial-1", true},
      {"other letter case", "/dev/cu.usbserial-1", "/DEV/CU.USBSERIAL-1", true},
      {"a link to the running port", device, bridge.path(), true},
      {"the port behind the running link", bridge.path(), device, true},
      {"another port", "/dev/cu.usbserial-1", "/dev/cu.usbserial-2", false},
      {"no serial balance", "", "/dev/cu.usbserial-1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto seam = std::make_shared<ScriptedSeam>(
        [](const ctx::Context&, std::string_view p) { return Silent(p); });
    auto hw = Build(seam, c.running);
    const auto report = hw->commission.Sniff(ctx::Background(), c.sniffed);
    if (c.refused) {
      EXPECT_TRUE(HasCode(report.error(), "scale.port_in_use"));
      // The error code alone would not show that the port was left untouched; the zero count does.
      EXPECT_EQ(seam->sniffs, 0);
    } else {
      ASSERT_TRUE(report);
      EXPECT_EQ(report->port, c.sniffed);
    }
  }
}

TEST_F(WorkstationCommissioning, WhatTheSeamCannotAnswer) {
  // A report the contract refuses.
  auto hw = Build(std::make_shared<ScriptedSeam>([](const ctx::Context&, std::string_view p) {
    scalecontrol::ScaleSniffReport bogus = Silent(p);
    bogus.outcome = "loud";
    return bogus;
  }));
  EXPECT_TRUE(HasCode(hw->commission.Sniff(ctx::Background(), "/dev/ttyUSB0").error(),
                      "internal.unavailable"));
  // A seam without the SBI and PNJ sniffers, and none at all.
  EXPECT_TRUE(HasCode(hw->commission.SniffSBI(ctx::Background(), "/dev/ttyUSB0").error(),
                      "internal.unavailable"));
  EXPECT_TRUE(HasCode(hw->commission.SniffPNJ(ctx::Background(), "/dev/ttyUSB0").error(),
                      "internal.unavailable"));
  // A null pointer selects the overload that takes a shared pointer, so the hardware has no
  // commission at all. Even a listing then fails, rather than passing for a workstation without
  // ports.
  auto bare = Build(nullptr);
  EXPECT_TRUE(HasCode(bare->commission.Ports(ctx::Background()).error(), "internal.unavailable"));
}

// A seam that also sniffs SBI, counting those sniffs.
class SBISeam final : public ScriptedSeam, public scalecontrol::ScaleSBICommission {
 public:
  SBISeam() : ScriptedSeam([](const ctx::Context&, std::string_view p) { return Silent(p); }) {}
  errs::Result<scalecontrol::ScaleSniffReport> SniffSBI(const ctx::Context&,
                                                        std::string_view p) override {
    ++sbi_sniffs;
    return Silent(p);
  }
  std::atomic<int> sbi_sniffs{0};
};

// SBISeam implements the SBI interface, but the first Build passes it as the commission alone and
// leaves sbi null. The hardware does not discover the interface by a cast, so SniffSBI answers
// internal.unavailable and the count stays 0. Naming the same object in sbi brings the count to 1.
TEST_F(WorkstationCommissioning, OnlyASnifferNamedBesideTheSeamIsUsed) {
  auto seam = std::make_shared<SBISeam>();
  EXPECT_TRUE(HasCode(Build(seam)->commission.SniffSBI(ctx::Background(), "/dev/ttyUSB0").error(),
                      "internal.unavailable"));
  EXPECT_EQ(seam->sbi_sniffs, 0);
  // The sbi pointer does not own the seam; commission, set to the same object, keeps it alive.
  auto named = Build(scalecontrol::ScaleCommissionSeam{.commission = seam, .sbi = seam.get()});
  const auto report = named->commission.SniffSBI(ctx::Background(), "/dev/ttyUSB0");
  ASSERT_TRUE(report) << report.error().Message();
  EXPECT_EQ(seam->sbi_sniffs, 1);
}

TEST_F(WorkstationCommissioning, ADemonstrationListsNothingAndSniffsNothing) {
  // Build leaves the hardware's own demo flag false, so the refusals below come from the seam
  // itself.
  auto hw = Build(DemoScaleCommission());
  EXPECT_TRUE(hw->commission.Ports(ctx::Background())->empty());
  EXPECT_TRUE(
      HasCode(hw->commission.Sniff(ctx::Background(), "/dev/ttyUSB0").error(), "authz.forbidden"));
  EXPECT_TRUE(HasCode(hw->commission.SniffSBI(ctx::Background(), "/dev/ttyUSB0").error(),
                      "authz.forbidden"));
  EXPECT_TRUE(HasCode(hw->commission.SniffPNJ(ctx::Background(), "/dev/ttyUSB0").error(),
                      "authz.forbidden"));
}

TEST_F(WorkstationCommissioning, AScaleQueryWaitsBehindASniffAndCloseEndsBoth) {
  // Declared before the hardware, so that it is destroyed after the seam that refers to it.
  std::promise<void> entered;
  auto hw = Build(BlockingSeam(entered));
  auto sniffed = std::async(
      std::launch::async, [&] { return hw->commission.Sniff(ctx::Background(), "/dev/ttyUSB0"); });
  // From here on the sniff is known to be running under the exclusive access lock. Without this
  // wait the query or the close could come first and nothing would be tested behind a sniff.
  entered.get_future().wait();
  // Nothing waits for this thread to start, so its query may reach the guard before or after the
  // close. The last expectation accepts both outcomes.
  auto queried = std::async(std::launch::async, [&] {
    return hw->scale.QueryScale(ctx::Background(), {.action = "weight", .wait_millis = 0});
  });
  // Returns only when the admitted operations have ended, so it would hang here if the sniff's
  // context were not cancelled by the close.
  ASSERT_TRUE(hw->hardware.Close());
  // The sniff ends without a report.
  const auto report = sniffed.get();
  ASSERT_FALSE(report);
  EXPECT_TRUE(errs::Is(report.error(), ctx::kCanceled));
  // Admitted before the close, the query finds its context ended once the
  // sniff lets go; admitted after it, it is refused at the guard.
  const auto snapshot = queried.get();
  ASSERT_FALSE(snapshot);
  EXPECT_TRUE(errs::Is(snapshot.error(), ctx::kCanceled) ||
              errs::Is(snapshot.error(), keyvault::kErrStorageUnavailable))
      << snapshot.error().Message();
}

TEST_F(WorkstationCommissioning, TheSerialSeamFindsABalanceOnThePtyBridge) {
  fx::TempDir dev;
  // The bridge is set to 2400 baud, and the report must name that same speed further down.
  fx::Bridge pnj(fx::SettledSimulator("pnj", fx::G("3.5")), dev.path() + "/ttyUSB0",
                 {.baud_rate = 2400});
  // The listing is confined to the temporary directory, so serial ports of the machine running the
  // test cannot change the count of one.
  auto seam = kalvento::balance::OpenScaleCommissionSeam(
                  nullptr, {.list = [&] { return devices::scale::ListSerialPorts(dev.path()); },
                            .dwell = std::chrono::milliseconds(150)})
                  .value();
  // The fake balance holds no port by default, so the bridge's port is free to be sniffed.
  auto hw = Build(seam);
  const auto ports = hw->commission.Ports(ctx::Background()).value();
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0].device, pnj.path());
  const auto report = hw->commission.SniffPNJ(ctx::Background(), pnj.path());
  ASSERT_TRUE(report) << report.error().Message();
  EXPECT_EQ(report->outcome, "matched");
  EXPECT_EQ(report->baud_rate, 2400);
  EXPECT_EQ(report->dialect, "pnj");
  // A port the listing does not offer is never opened.
  EXPECT_TRUE(HasCode(hw->commission.Sniff(ctx::Background(), dev.path() + "/ttyUSB9").error(),
                      "request.invalid_parameter"));

  // A listing that finds nothing is a success with an empty list, not an error.
  auto empty = kalvento::balance::OpenScaleCommission(
                   nullptr, {.list = []() -> errs::Result<std::vector<devices::scale::SerialPort>> {
                     return std::vector<devices::scale::SerialPort>{};
                   }})
                   .value();
  EXPECT_TRUE(Build(empty)->commission.Ports(ctx::Background())->empty());
}

}  // namespace
}  // namespace kalvento::services::localhardware
