/*
 * Drives the real controller over a layered store and a runtime whose hooks count, hold or refuse
 * calls. The backups are saved to and selected from real files in a temporary folder, while no
 * database server is there to restore into. Tests steer the hooks through running_, hold_ and
 * refused_, and read the counters to see how far a request came. The controller is built at its
 * first use and keeps its state through the test, so the order of calls within one matters.
 */
#include "internal/services/server/nativebackups/controller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <string>
#include <thread>

#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/keyvault/keyvault_test_support.h"
#include "internal/platform/ossl/random.h"
#include "internal/services/bootstrap/activation.h"
#include "internal/services/bootstrap/bootstrap_test_support.h"
#include "internal/services/server/nativebackups/edits_test_support.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::nativebackups {
namespace {

const std::string kKey(32, 'k');

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An error without a fault code gives its message, so a failed comparison shows what went wrong.
std::string FaultCode(const errs::Error& err) {
  const auto fault = apperr::From(err);
  return fault ? std::string(fault->code().String()) : err.Message();
}

class NoTargets final : public TargetStores {
 public:
  errs::Result<std::shared_ptr<store::Store>> Open(const ctx::Context&,
                                                   const recoverytarget::TargetDSN&,
                                                   bool) override {
    return errs::Fail(errs::New("no database server here"));
  }
};

class BackupControllerTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    // A return in the base SetUp leaves only that function, so a skip or failure there has to be
    // noticed before the store is used.
    if (IsSkipped() || HasFatalFailure()) return;
    // Gives the dump a document line, which the test of edited backups takes out.
    PutRaw(*tenant::Parse("nord"), *store::ParseCollection("settings"), "settings", "{}");
    runtime_ = std::make_shared<Runtime>();
    runtime_->installation = {.backup_dir = dir_ + "/backups",
                              .bootstrap_dir = dir_ + "/install",
                              .master_key = std::make_shared<const ossl::SecretBytes>(kKey),
                              .database = recoverytarget::TargetDSN("postgres://a@b/c")};
    runtime_->store = st_;
    runtime_->scopes = [](const ctx::Context&) -> errs::Result<std::vector<tenant::ID>> {
      return std::vector<tenant::ID>{tenant::Platform(), *tenant::Parse("nord")};
    };
    runtime_->access = [this](const ctx::Context&, bool operation) -> errs::Result<void> {
      ++(operation ? operation_checks_ : status_checks_);
      if (operation && hold_) {
        // Cleared at once, so only the first operation waits; the latches work for a single use.
        hold_ = false;
        inside_.count_down();
        go_on_.wait();
      }
      if (refused_) return errs::Fail(*refused_);
      return {};
    };
    runtime_->drain = [this] { ++drains_; };
    runtime_->targets = std::make_shared<NoTargets>();
    runtime_->recovery_target =
        [](const ctx::Context&) -> errs::Result<std::optional<recoverytarget::TargetDSN>> {
      // Success with an empty optional: the question was answered and no target is recorded, which
      // differs from a failed lookup.
      return std::optional<recoverytarget::TargetDSN>();
    };
  }

  NativeBackups& Controller() {
    if (!controller_) {
      controller_ = std::make_unique<NativeBackups>(
          Options{.current = [this]() -> errs::Result<std::shared_ptr<Runtime>> {
                    // Read at each call, so a test can take the server away from a controller that
                    // already exists.
                    if (!running_) return errs::Fail(errs::New("no runtime"));
                    return runtime_;
                  },
                  .entropy = [](std::size_t n) { return ossl::RandomBytes(n); },
                  .now = {},
                  .initial = {}});
    }
    return *controller_;
  }

  keyvault::fixtures::TempDir root_;
  const std::string dir_ = root_.path();
  std::shared_ptr<Runtime> runtime_;
  std::unique_ptr<NativeBackups> controller_;
  // Atomic because a creating thread runs the hooks while the test's own thread uses them too.
  std::atomic<bool> running_ = true;
  std::atomic<bool> hold_ = false;
  std::latch inside_{1};
  std::latch go_on_{1};
  std::optional<errs::Error> refused_;
  std::atomic<int> status_checks_ = 0;
  std::atomic<int> operation_checks_ = 0;
  std::atomic<int> drains_ = 0;
};

TEST_F(BackupControllerTest, OneOperationAtATime) {
  // The file's own record of when it was taken is to the microsecond.
  const clock::Instant before = clock::Now() - std::chrono::microseconds(1);
  hold_ = true;
  errs::Result<BackupStatus> first = errs::Fail(errs::New("not run"));
  std::jthread creating([&] { first = Controller().Create(ctx_, dir_ + "/saved.dump"); });
  // Waits until the save is inside its access check, where it has claimed the controller; without
  // this the selection could come first.
  inside_.wait();
  // The file does not exist yet, but the claim is tested before the path, so the answer is
  // backup.busy.
  auto second = Controller().Select(ctx_, dir_ + "/saved.dump");
  ASSERT_FALSE(second);
  EXPECT_EQ(FaultCode(second.error()), "backup.busy");
  // Reading the status is no operation.
  auto status = Controller().Status(ctx_);
  ASSERT_TRUE(status) << status.error().Message();
  EXPECT_TRUE(status->available);
  go_on_.count_down();
  // The thread writes first, so it must have ended before first is read.
  creating.join();
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->phase, kPhaseIdle);
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/saved.dump"));
  // The saved backup is one this installation can restore.
  auto selected = Controller().Select(ctx_, dir_ + "/saved.dump");
  ASSERT_TRUE(selected) << selected.error().Message();
  EXPECT_EQ(selected->phase, kPhaseSelected);
  EXPECT_EQ(selected->file_name, "saved.dump");
  EXPECT_TRUE(selected->backup_id.starts_with("selected-")) << selected->backup_id;
  // When it was taken, as the restore's confirmation names it.
  ASSERT_TRUE(selected->created_at.has_value());
  EXPECT_GE(*selected->created_at, before);
  EXPECT_LE(*selected->created_at, clock::Now());
  EXPECT_NE(jsonx::Encode(*selected).value_or("").find(R"("createdAt":")"), std::string::npos);
}

TEST_F(BackupControllerTest, TheConsoleDecidesWhoMayUseTheBackups) {
  refused_ = apperr::New("auth.required");
  EXPECT_EQ(FaultCode(Controller().Status(ctx_).error()), "auth.required");
  EXPECT_EQ(FaultCode(Controller().Create(ctx_, dir_ + "/saved.dump").error()), "auth.required");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/saved.dump"));
  // One count each shows that Status asks for access with operation false and Create with true,
  // and that neither asks twice.
  EXPECT_EQ(status_checks_, 1);
  EXPECT_EQ(operation_checks_, 1);
  // Without a running server there is nothing to offer.
  running_ = false;
  auto status = Controller().Status(ctx_);
  ASSERT_TRUE(status) << status.error().Message();
  EXPECT_FALSE(status->available);
  EXPECT_EQ(FaultCode(Controller().Select(ctx_, dir_ + "/saved.dump").error()), "backup.failed");
  // Closing quits only after a restore.
  EXPECT_EQ(FaultCode(Controller().Close(ctx_).error()), "backup.failed");
}

TEST_F(BackupControllerTest, ARestoreThatCannotBeginKeepsTheChoiceAndTheServer) {
  bootstrap::Profile profile = bootstrap::fixtures::ServerProfile();
  ASSERT_TRUE(bootstrap::PrepareActivation(runtime_->installation.bootstrap_dir, kKey, profile));
  ASSERT_TRUE(bootstrap::CommitActivation(runtime_->installation.bootstrap_dir, kKey, "server"));
  // The save's answer names the file it wrote, so the window can confirm it;
  // the status itself keeps no such name.
  auto saved = Controller().Create(ctx_, dir_ + "/saved.dump");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->saved_file_name, "saved.dump");
  EXPECT_EQ(Controller().Status(ctx_)->saved_file_name, "");
  EXPECT_EQ(FaultCode(Controller().Restore(ctx_).error()), "backup.failed");  // nothing chosen
  // Also clears the backup.failed that the refused restore above left in error_code.
  ASSERT_TRUE(Controller().Select(ctx_, dir_ + "/saved.dump"));
  // No recovery target is recorded.
  auto restored = Controller().Restore(ctx_);
  ASSERT_FALSE(restored);
  EXPECT_EQ(FaultCode(restored.error()), "backup.target_unavailable");
  auto status = Controller().Status(ctx_);
  ASSERT_TRUE(status) << status.error().Message();
  // The restore had set the phase to running; since nothing was drained it is put back.
  EXPECT_EQ(status->phase, kPhaseSelected);
  EXPECT_EQ(status->error_code, "backup.target_unavailable");
  EXPECT_FALSE(status->restart_required);
  EXPECT_EQ(drains_, 0);
}

// A saved backup with a line taken out and its digest computed again is
// refused when it is chosen, with its mac or without, whatever format its
// head then names, so no restore of it begins and the server is never
// drained.
TEST_F(BackupControllerTest, ABackupEditedWithoutTheKeyIsRefusedBeforeAnythingIsDrained) {
  const std::string saved = dir_ + "/saved.dump";
  ASSERT_TRUE(Controller().Create(ctx_, saved));
  std::vector<std::string> lines = fixtures::Lines(Slurp(saved));
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(fixtures::Find(lines, R"({"t":"doc")")));
  // Copied after the removal, so both versions lack the line and differ only in the head's format.
  std::vector<std::string> earlier = lines;
  earlier[0] = fixtures::WithMember(earlier[0], "format", "1");
  struct Case {
    const char* name;
    const std::vector<std::string>& lines;
    fixtures::Mac mac;
  };
  const Case cases[] = {
      {"the mac kept", lines, fixtures::Mac::kKept},
      {"the mac removed", lines, fixtures::Mac::kRemoved},
      {"the mac removed, the earlier format named", earlier, fixtures::Mac::kRemoved},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string edited = dir_ + "/edited.dump";
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // when Select opens it.
    std::ofstream(edited, std::ios::binary) << fixtures::Retrailed(c.lines, c.mac);
    auto selected = Controller().Select(ctx_, edited);
    ASSERT_FALSE(selected);
    EXPECT_EQ(FaultCode(selected.error()), "backup.invalid_file");
    // The refused selection staged nothing, so Restore stops before it reaches the part that could
    // drain the server.
    EXPECT_EQ(FaultCode(Controller().Restore(ctx_).error()), "backup.failed");  // nothing chosen
    EXPECT_EQ(drains_, 0);
  }
}

}  // namespace
}  // namespace kalvento::nativebackups
