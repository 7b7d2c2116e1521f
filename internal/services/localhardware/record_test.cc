#include "internal/services/localhardware/record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "internal/kernel/crypto/purpose.h"
#include "internal/kernel/keyvault/errors.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/services/bootstrap/sealed_record.h"
#include "internal/services/localhardware/localhardware_test_support.h"

namespace kalvento::services::localhardware {
namespace {

using keyvault::fixtures::ReadFile;

struct FileStamp {
  ino_t inode = 0;
  timespec mtime{};
  bool operator==(const FileStamp& o) const {
    return inode == o.inode && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

FileStamp Stamp(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return FileStamp{st.st_ino, st.st_mtim};
}

std::string Seal(std::string_view plaintext, std::string_view context = kRecordSealingContext) {
  const crypto::Keyring ring = bootstrap::ProfileKeyring(fixtures::kMasterKey).value();
  return ring.SealIn(tenant::Platform(), crypto::kPurposeDocument, context, plaintext).value();
}

std::string Plaintext(const std::string& path) {
  const crypto::Keyring ring = bootstrap::ProfileKeyring(fixtures::kMasterKey).value();
  return ring
      .OpenIn(tenant::Platform(), crypto::kPurposeDocument, kRecordSealingContext, ReadFile(path))
      .value();
}

class WorkstationHardwareRecord : public ::testing::Test {
 protected:
  errs::Result<NetworkHardwareRecord> Open(
      keyvault::ReplaceStep replace = keyvault::ReplacePrivateFile) {
    return OpenNetworkHardwareRecord(dir_.record_path(), fixtures::kMasterKey, std::move(replace));
  }
  // Writes content as the record file, created once like the record does.
  void Place(std::string_view content) {
    ASSERT_TRUE(keyvault::CreateCiphertext(path(), content, kMaxRecordBytes));
  }
  // Replaces the record file with content the way another writer would.
  void Replace(std::string_view content) {
    const std::string other = dir_.hardware() + "/foreign";
    ASSERT_TRUE(keyvault::CreateCiphertext(other, content, kMaxRecordBytes));
    ASSERT_EQ(std::rename(other.c_str(), path().c_str()), 0);
  }
  std::string path() const { return dir_.record_path(); }

  fixtures::DataDir dir_;
};

TEST_F(WorkstationHardwareRecord, FirstSaveCreatesAndAnEqualSaveWritesNothing) {
  NetworkHardwareRecord record = Open().value();
  ASSERT_TRUE(record.Check());

  const setup::Devices devices{.printer = "Zebra", .scale = "/dev/ttyUSB0", .scale_baud = 9600};
  ASSERT_TRUE(record.SaveState(std::nullopt, devices));
  EXPECT_EQ(keyvault::fixtures::Mode(path()) & 0777, 0600);
  EXPECT_EQ(
      Plaintext(path()),
      R"({"version":1,"devices":{"printer":"Zebra","scale":"/dev/ttyUSB0","scaleBaud":9600}})");
  const FileStamp first = Stamp(path());
  ASSERT_TRUE(record.SaveState(std::nullopt, devices));
  EXPECT_EQ(Stamp(path()), first);
  EXPECT_EQ(record.devices(), devices);

  // The full content survives a reopening.
  LocalCaptureState capture = fixtures::PendingCapture();
  LocalPrintProfileRecord profile{.tenant = "demo", .station = "desk-1"};
  profile.default_config = {.printer = "Zebra", .scale = "printerDefault", .orientation = "auto"};
  ASSERT_TRUE(record.SaveWorkflowState(capture, profile, fixtures::PrintState(),
                                       fixtures::RunningFlow(), devices));
  NetworkHardwareRecord reopened = Open().value();
  EXPECT_TRUE(reopened.Check());
  EXPECT_TRUE(SameCapture(reopened.capture(), capture));
  EXPECT_TRUE(SameProfile(reopened.profile(), profile));
  EXPECT_TRUE(SameLocalPrint(reopened.print(), fixtures::PrintState()));
  EXPECT_EQ(reopened.flow(), fixtures::RunningFlow());
  const FileStamp full = Stamp(path());
  ASSERT_TRUE(reopened.SaveState(capture, devices));
  EXPECT_EQ(Stamp(path()), full);

  // Dropping the capture keeps the other parts.
  ASSERT_TRUE(reopened.SaveState(std::nullopt, devices));
  EXPECT_FALSE(Open()->capture().has_value());
  EXPECT_TRUE(Open()->profile().has_value());
}

TEST_F(WorkstationHardwareRecord, AnEmptyAssignmentIsAnEmptyObject) {
  NetworkHardwareRecord record = Open().value();
  ASSERT_TRUE(record.SaveState(std::nullopt, setup::Devices{.printer = "Zebra"}));
  ASSERT_TRUE(record.SaveState(std::nullopt, setup::Devices{}));
  EXPECT_EQ(Plaintext(path()), R"({"version":1,"devices":{}})");
  EXPECT_TRUE(Open()->devices().IsZero());
}

TEST_F(WorkstationHardwareRecord, AFileThatAppearedAfterOpeningIsNeverOverwritten) {
  NetworkHardwareRecord record = Open().value();
  const std::string foreign = Seal(R"({"version":1,"devices":{"printer":"Other"}})");
  Place(foreign);
  EXPECT_TRUE(errs::Is(record.Check().error(), keyvault::kErrReadbackMismatch));
  const auto saved = record.SaveState(std::nullopt, setup::Devices{.printer = "Zebra"});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(errs::Is(saved.error(), keyvault::kErrReadbackMismatch));
  EXPECT_EQ(ReadFile(path()), foreign);
  EXPECT_EQ(Open()->devices().printer, "Other");
}

TEST_F(WorkstationHardwareRecord, OpeningRefusesWhatDoesNotDecode) {
  struct Case {
    const char* name;
    std::string file;
  };
  const Case cases[] = {
      {"version 2", Seal(R"({"version":2,"devices":{}})")},
      {"an extra member", Seal(R"({"version":1,"devices":{},"extra":1})")},
      {"an extra device member", Seal(R"({"version":1,"devices":{"fax":"x"}})")},
      {"two JSON values", Seal(R"({"version":1,"devices":{}}{})")},
      {"a device with a trailing blank", Seal(R"({"version":1,"devices":{"printer":"Zebra "}})")},
      {"an invalid assignment", Seal(R"({"version":1,"devices":{"scaleDialect":"sbi"}})")},
      {"an invalid capture",
       Seal(R"({"version":1,"devices":{},"capture":{"value":{"id":"x"},"tenant":"demo"}})")},
      {"a bad paper name",
       Seal(R"({"version":1,"devices":{},"profile":{"tenant":"demo","station":"desk-1",)"
            R"("default":{"printer":"Zebra","paper":"A3","scale":"fit","orientation":"auto"}}})")},
      {"another sealing context", Seal(R"({"version":1,"devices":{}})", "another.record")},
      {"no envelope", "plain text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(path().c_str());
    Place(c.file);
    const auto opened = Open();
    ASSERT_FALSE(opened);
    EXPECT_TRUE(errs::Is(opened.error(), keyvault::kErrKeyInvalid)) << opened.error().Message();
  }
  // Trailing white space after the one value is in order.
  std::remove(path().c_str());
  Place(Seal("{\"version\":1,\"devices\":{}}\n "));
  EXPECT_TRUE(Open());
}

TEST_F(WorkstationHardwareRecord, AFileOverFourMebibytesIsRefusedByTheRead) {
  Place(std::string(kMaxRecordBytes, 'x'));
  const auto at_limit = Open();
  ASSERT_FALSE(at_limit);
  EXPECT_TRUE(errs::Is(at_limit.error(), keyvault::kErrKeyInvalid));
  std::remove(path().c_str());
  keyvault::fixtures::WriteFile(path(), std::string(kMaxRecordBytes + 1, 'x'));
  const auto over = Open();
  ASSERT_FALSE(over);
  EXPECT_TRUE(errs::Is(over.error(), keyvault::kErrKeyInvalid));
}

TEST_F(WorkstationHardwareRecord, AnInvalidPartLeavesFileAndStateUntouched) {
  NetworkHardwareRecord record = Open().value();
  ASSERT_TRUE(record.SaveState(fixtures::PendingCapture(), setup::Devices{.printer = "Zebra"}));
  const std::string before = ReadFile(path());
  LocalCaptureState bad = fixtures::PendingCapture();
  bad.user_id = "user-1 ";
  struct Case {
    const char* name;
    std::function<errs::Result<void>()> save;
  };
  LocalPrintState acknowledged = fixtures::PrintState();
  acknowledged.acknowledged = true;
  LocalPrintFlow flow = fixtures::RunningFlow();
  flow.plans.assign(101, fixtures::FlowPlan());
  LocalPrintProfileRecord profile{.tenant = "demo", .station = "desk-1"};
  profile.default_config = {.paper = "A3", .scale = "fit", .orientation = "auto"};
  const Case cases[] = {
      {"capture", [&] { return record.SaveState(bad, record.devices()); }},
      {"untrimmed devices",
       [&] { return record.SaveState(std::nullopt, setup::Devices{.printer = " Zebra"}); }},
      {"print state",
       [&] {
         return record.SaveWorkflowState(std::nullopt, std::nullopt, acknowledged, std::nullopt,
                                         record.devices());
       }},
      {"flow",
       [&] {
         return record.SaveWorkflowState(std::nullopt, std::nullopt, std::nullopt, flow,
                                         record.devices());
       }},
      {"profile",
       [&] {
         return record.SaveWorkflowState(std::nullopt, profile, std::nullopt, std::nullopt,
                                         record.devices());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto saved = c.save();
    ASSERT_FALSE(saved);
    EXPECT_TRUE(errs::Is(saved.error(), keyvault::kErrKeyInvalid));
    EXPECT_EQ(ReadFile(path()), before);
    EXPECT_TRUE(SameCapture(record.capture(), fixtures::PendingCapture()));
    EXPECT_EQ(record.devices().printer, "Zebra");
    EXPECT_TRUE(record.Check());
  }
}

TEST_F(WorkstationHardwareRecord, AnotherWriterBeforeTheWriteIsRefusedAndKept) {
  NetworkHardwareRecord record = Open().value();
  ASSERT_TRUE(record.SaveState(std::nullopt, setup::Devices{.printer = "Zebra"}));
  const std::string foreign = Seal(R"({"version":1,"devices":{"printer":"Other"}})");
  Replace(foreign);
  const auto saved = record.SaveState(std::nullopt, setup::Devices{.printer = "Laser"});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(errs::Is(saved.error(), keyvault::kErrReadbackMismatch));
  EXPECT_EQ(ReadFile(path()), foreign);
  EXPECT_EQ(record.devices().printer, "Zebra");
}

TEST_F(WorkstationHardwareRecord, AForeignReplaceDuringTheWriteFailsTheReadBackForGood) {
  const std::string foreign = Seal(R"({"version":1,"devices":{"printer":"Other"}})");
  bool intrude = false;
  // The rename puts another writer's file in place of the flushed one.
  auto replace = [&](const std::string& temp, const std::string& final) -> errs::Result<void> {
    if (!intrude) return keyvault::ReplacePrivateFile(temp, final);
    std::remove(temp.c_str());
    const std::string other = dir_.hardware() + "/foreign";
    if (!keyvault::CreateCiphertext(other, foreign, kMaxRecordBytes)) {
      return errs::Fail(keyvault::kErrStorageUnavailable);
    }
    return keyvault::ReplacePrivateFile(other, final);
  };
  NetworkHardwareRecord record = Open(replace).value();
  ASSERT_TRUE(record.SaveState(std::nullopt, setup::Devices{.printer = "Zebra"}));
  ASSERT_TRUE(record.SaveState(std::nullopt, setup::Devices{.printer = "Laser"}));

  intrude = true;
  const auto saved = record.SaveState(std::nullopt, setup::Devices{.printer = "Ink"});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(errs::Is(saved.error(), keyvault::kErrKeyInvalid));
  EXPECT_EQ(ReadFile(path()), foreign);
  EXPECT_EQ(record.devices().printer, "Laser");

  intrude = false;
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(errs::Is(record.Check().error(), keyvault::kErrReadbackMismatch));
    const auto again = record.SaveState(std::nullopt, setup::Devices{.printer = "Ink"});
    ASSERT_FALSE(again);
    EXPECT_TRUE(errs::Is(again.error(), keyvault::kErrReadbackMismatch));
  }
  EXPECT_EQ(ReadFile(path()), foreign);
  // Opened again, the record holds what the file holds.
  NetworkHardwareRecord reopened = Open().value();
  EXPECT_EQ(reopened.devices().printer, "Other");
  EXPECT_TRUE(reopened.SaveState(std::nullopt, setup::Devices{.printer = "Ink"}));
}

TEST_F(WorkstationHardwareRecord, ClearForgetsEverythingButThePath) {
  NetworkHardwareRecord record = Open().value();
  ASSERT_TRUE(record.SaveState(fixtures::PendingCapture(), setup::Devices{.printer = "Zebra"}));
  record.Clear();
  EXPECT_EQ(record.path(), path());
  EXPECT_TRUE(record.devices().IsZero());
  EXPECT_FALSE(record.capture().has_value());
  EXPECT_TRUE(errs::Is(record.Check().error(), keyvault::kErrReadbackMismatch));
  EXPECT_FALSE(record.SaveState(std::nullopt, setup::Devices{}));
}

}  // namespace
}  // namespace kalvento::services::localhardware
