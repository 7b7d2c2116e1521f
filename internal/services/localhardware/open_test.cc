#include "internal/services/localhardware/open.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/keyvault/errors.h"
#include "internal/platform/instancelock/instance_lock.h"
#include "internal/services/localhardware/hardware_test_support.h"
#include "internal/services/localhardware/localhardware_test_support.h"

namespace kalvento::services::localhardware {
namespace {

using apperr::HasCode;
namespace wg = domain::weighing;

class WorkstationHardwareOpening : public ::testing::Test {
 protected:
  WorkstationHardwareOpening() {
    config_.master_key = ossl::SecretBytes(fixtures::kMasterKey);
    config_.data_dir = tmp_ / "data";
  }
  errs::Result<std::unique_ptr<LocalHardware>> Open() {
    return OpenNetworkLocalHardware(
        ctx::Background(),
        [this](const ctx::Context&, const setup::Devices& stored,
               bool demo) -> errs::Result<std::shared_ptr<RunningBalance>> {
          ++balances_;
          opened_with_ = stored;
          opened_demo_ = demo;
          if (balance_error_) return errs::Fail(*balance_error_);
          balance_ = std::make_shared<fixtures::SetBalance>(stored, demo);
          balance_->port_in_use = stored.scale;
          return balance_;
        },
        [this]() -> errs::Result<std::shared_ptr<LocalPrintersRuntime>> {
          printers_ = std::make_shared<fixtures::SimulatedPrinters>();
          return printers_;
        },
        [this](std::function<std::string()> in_use)
            -> errs::Result<scalecontrol::ScaleCommissionSeam> {
          in_use_ = std::move(in_use);
          if (commission_error_) return errs::Fail(*commission_error_);
          return DemoScaleCommission();
        },
        config_);
  }
  std::string HardwareDir() const { return config_.data_dir + "/local-hardware"; }
  // Stores content in the record before the hardware is opened.
  void Store(const std::optional<LocalCaptureState>& capture, const setup::Devices& devices,
             const std::optional<LocalPrintProfileRecord>& profile = std::nullopt) {
    ASSERT_TRUE(keyvault::EnsurePrivateDirectory(HardwareDir()));
    NetworkHardwareRecord record =
        OpenNetworkHardwareRecord(HardwareDir() + "/devices.sealed", fixtures::kMasterKey).value();
    ASSERT_TRUE(record.SaveWorkflowState(capture, profile, std::nullopt, std::nullopt, devices));
  }

  keyvault::fixtures::TempDir tmp_;
  LocalHardwareConfig config_;
  int balances_ = 0;
  setup::Devices opened_with_;
  bool opened_demo_ = false;
  std::optional<errs::Error> balance_error_;
  std::optional<errs::Error> commission_error_;
  std::shared_ptr<fixtures::SetBalance> balance_;
  std::shared_ptr<fixtures::SimulatedPrinters> printers_;
  std::function<std::string()> in_use_;
};

TEST_F(WorkstationHardwareOpening, OneInstanceHoldsThePrivateDirectory) {
  auto first = Open();
  ASSERT_TRUE(first) << first.error().Message();
  struct stat st {};
  ASSERT_EQ(::stat(HardwareDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((HardwareDir() + "/kalvento.lock").c_str(), &st), 0);

  const auto second = Open();
  ASSERT_FALSE(second);
  EXPECT_TRUE(errs::Is(second.error(), instancelock::kErrAlreadyRunning));
  EXPECT_EQ(balances_, 1);

  ASSERT_TRUE((*first)->hardware.Close());
  EXPECT_TRUE(Open());
}

TEST_F(WorkstationHardwareOpening, TheStoredAssignmentStartsTheBalance) {
  const setup::Devices stored{.printer = "Zebra", .scale = "/dev/ttyUSB0", .scale_baud = 9600};
  Store(std::nullopt, stored);
  auto hw = Open().value();
  EXPECT_EQ(opened_with_, stored);
  EXPECT_FALSE(opened_demo_);
  ASSERT_TRUE(in_use_);
  EXPECT_EQ(in_use_(), "/dev/ttyUSB0");
  EXPECT_TRUE(hw->devices.Devices(ctx::Background())->scale_running);
  ASSERT_TRUE(hw->hardware.Close());
  EXPECT_EQ(balance_->closes, 1);
  EXPECT_EQ(printers_->closes, 1);
}

TEST_F(WorkstationHardwareOpening, ACommittedCaptureStillOnThePanIsHandedBack) {
  const wg::Measurement weighed = fixtures::PendingCapture().value.Measurement();
  struct Case {
    const char* name;
    LocalCaptureState capture;
    bool handed_back;
  };
  LocalCaptureState seen = fixtures::Committed(fixtures::PendingCapture());
  seen.empty_seen = true;
  LocalCaptureState behind = fixtures::PendingCapture(fixtures::kOtherCaptureID, "20");
  behind.previous =
      std::make_shared<LocalCaptureState>(fixtures::Committed(fixtures::PendingCapture()));
  const Case cases[] = {
      {"committed", fixtures::Committed(fixtures::PendingCapture()), true},
      {"committed and taken off", seen, false},
      {"pending", fixtures::PendingCapture(), false},
      {"pending behind a committed one", behind, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove((HardwareDir() + "/devices.sealed").c_str());
    Store(c.capture, setup::Devices{.scale = "/dev/ttyUSB0"});
    auto hw = Open().value();
    if (c.handed_back) {
      ASSERT_EQ(balance_->accepted.size(), 1u);
      EXPECT_EQ(balance_->accepted[0], weighed);
    } else {
      EXPECT_TRUE(balance_->accepted.empty());
    }
  }
}

TEST_F(WorkstationHardwareOpening, ADemonstrationRefusesRealDevicesAndSniffsNothing) {
  config_.demo = true;
  auto profile = [](std::string printer, std::string media) {
    LocalPrintProfileRecord p{.tenant = "demo", .station = "desk-1"};
    p.default_config = {.device_media = std::move(media),
                        .printer = std::move(printer),
                        .scale = "printerDefault",
                        .orientation = "auto"};
    return p;
  };
  struct Case {
    const char* name;
    setup::Devices devices;
    std::optional<LocalPrintProfileRecord> profile;
  };
  const Case cases[] = {
      {"a real printer", {.printer = "Zebra"}, std::nullopt},
      {"a real balance", {.scale = "/dev/ttyUSB0"}, std::nullopt},
      {"a profile with a real printer", {}, profile("Zebra", "")},
      {"a profile with a device media", {}, profile("Kalvento Simulator", "roll")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store(std::nullopt, c.devices, c.profile);
    EXPECT_TRUE(HasCode(Open().error(), "authz.forbidden"));
    EXPECT_EQ(balances_, 0);
  }

  Store(std::nullopt,
        setup::Devices{.printer = "Kalvento Simulator", .scale = "Kalvento Waagensimulator"},
        profile("Kalvento Simulator", ""));
  auto hw = Open().value();
  EXPECT_TRUE(opened_demo_);
  EXPECT_FALSE(in_use_);
  EXPECT_TRUE(hw->commission.Ports(ctx::Background())->empty());
  EXPECT_TRUE(
      HasCode(hw->commission.Sniff(ctx::Background(), "/dev/ttyUSB0").error(), "authz.forbidden"));
}

TEST_F(WorkstationHardwareOpening, AFailedStepClosesWhatWasAcquired) {
  commission_error_ = errs::New("no sniffer");
  const auto failed = Open();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "no sniffer");
  EXPECT_EQ(balance_->closes, 1);
  commission_error_.reset();
  // The lock was released with the rest.
  auto hw = Open();
  ASSERT_TRUE(hw) << hw.error().Message();
}

TEST_F(WorkstationHardwareOpening, WhatIsNotThePairedDesktopConfiguration) {
  struct Case {
    const char* name;
    std::function<void(LocalHardwareConfig&)> change;
  };
  const Case cases[] = {
      {"a short master key",
       [](LocalHardwareConfig& c) { c.master_key = ossl::SecretBytes(std::string(31, 'k')); }},
      {"a relative data directory", [](LocalHardwareConfig& c) { c.data_dir = "data"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalHardwareConfig saved = config_;
    c.change(config_);
    EXPECT_TRUE(errs::Is(Open().error(), keyvault::kErrStorageUnavailable));
    config_ = saved;
  }
  EXPECT_TRUE(errs::Is(
      OpenNetworkLocalHardware(ctx::Background(), nullptr, nullptr, nullptr, config_).error(),
      keyvault::kErrStorageUnavailable));
  EXPECT_EQ(balances_, 0);
}

TEST_F(WorkstationHardwareOpening, ARecordThatDoesNotDecodeFailsTheOpening) {
  ASSERT_TRUE(keyvault::EnsurePrivateDirectory(HardwareDir()));
  ASSERT_TRUE(keyvault::CreateCiphertext(HardwareDir() + "/devices.sealed", "KVE2:broken",
                                         kMaxRecordBytes));
  EXPECT_TRUE(errs::Is(Open().error(), keyvault::kErrKeyInvalid));
  EXPECT_EQ(balances_, 0);
}

}  // namespace
}  // namespace kalvento::services::localhardware
