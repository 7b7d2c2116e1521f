// The window binding of the backups over a controller of the test's own:
// which context it works under, which dialogs it offers and when it quits.

#include "internal/services/server/nativebackups/bridge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/kernel/apperr/apperr.h"

namespace kalvento::nativebackups {
namespace {

// Logs each call in calls, with the path for Create and Select, so a test can see their order and
// that a refused request did not get this far.
class RecordingController final : public nativebackups::Controller {
 public:
  errs::Result<nativebackups::BackupStatus> Status(const ctx::Context& c) override {
    calls.push_back("status");
    last = c;
    if (refusal) return errs::Fail(refusal);
    return nativebackups::BackupStatus{.available = true};
  }
  errs::Result<nativebackups::BackupStatus> Create(const ctx::Context&,
                                                   const std::string& destination) override {
    calls.push_back("create " + destination);
    return nativebackups::BackupStatus{.available = true};
  }
  errs::Result<nativebackups::BackupStatus> Select(const ctx::Context&,
                                                   const std::string& chosen) override {
    calls.push_back("select " + chosen);
    return nativebackups::BackupStatus{.available = true, .phase = "selected"};
  }
  errs::Result<nativebackups::BackupStatus> Restore(const ctx::Context&) override {
    calls.push_back("restore");
    // Has no fault code of its own, which is what makes the bridge fall back to backup.failed.
    return errs::Fail(errs::New("the database server went away"));
  }
  errs::Result<void> Close(const ctx::Context&) override {
    calls.push_back("close");
    if (!may_close) return errs::Fail(apperr::New("backup.busy"));
    return {};
  }
  std::vector<std::string> calls;
  ctx::Context last;
  errs::Error refusal;
  bool may_close = true;
};

class BackupBindingTest : public ::testing::Test {
 protected:
  // Binds over fresh options whose hooks note that they ran.
  std::shared_ptr<NativeBackupBridge> Bind(const window::FileDialogFunc& save,
                                           const window::FileDialogFunc& open) {
    // A second Bind in one test starts from empty options, so the size check below still finds
    // exactly one bound object; hooks_ and quits_ keep counting across binds.
    options_ = window::ServerWindowOptions();
    // Set before the binding, so the tests can see that the binding keeps hooks which were there
    // already and runs them once each.
    options_.on_startup = [this](const ctx::Context&) { hooks_.push_back("startup"); };
    options_.on_shutdown = [this](const ctx::Context&) { hooks_.push_back("shutdown"); };
    stop_ = BindNativeBackups(options_, controller_, save, open,
                              [this](const ctx::Context&) { ++quits_; });
    EXPECT_EQ(options_.bound.size(), 1u);
    return std::dynamic_pointer_cast<NativeBackupBridge>(options_.bound.back());
  }

  std::shared_ptr<RecordingController> controller_ = std::make_shared<RecordingController>();
  window::ServerWindowOptions options_;
  std::function<void()> stop_;
  std::vector<std::string> hooks_;
  int quits_ = 0;
};

TEST_F(BackupBindingTest, TheBridgeWorksUnderTheWindowsContextWhileItRuns) {
  std::vector<window::FileDialogOptions> asked;
  auto bridge = Bind(
      [&](const ctx::Context&, const window::FileDialogOptions& o) -> errs::Result<std::string> {
        asked.push_back(o);
        return std::string("/exports/kalvento-backup.dump");
      },
      nullptr);
  ASSERT_NE(bridge, nullptr);
  EXPECT_EQ(bridge->Package(), "nativebackup");
  EXPECT_EQ(bridge->Type(), "Backups");
  // Before the window starts there is no context to work under.
  EXPECT_EQ(bridge->Status().error().Message(), "backup.failed");
  // The empty log shows that the bridge refused by itself, without asking the controller.
  EXPECT_TRUE(controller_->calls.empty());

  auto [window, end_window] = ctx::WithCancel(ctx::Background());
  options_.on_startup(window);
  EXPECT_EQ(hooks_, std::vector<std::string>{"startup"});
  ASSERT_TRUE(bridge->Create());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].default_file_name, "kalvento-backup.dump");
  EXPECT_EQ(asked[0].filter_display_name, "Kalvento (*.dump)");
  EXPECT_EQ(asked[0].filter_pattern, "*.dump");
  // Without an open dialog nothing can be chosen.
  EXPECT_EQ(bridge->Select().error().Message(), "backup.failed");
  // A failure the panel does not know reaches it as backup.failed.
  EXPECT_EQ(bridge->Restore().error().Message(), "backup.failed");
  // Select left no entry, not even a status: with no open dialog it gives up before it reaches the
  // controller. Restore needs no path and goes straight there.
  EXPECT_EQ(controller_->calls, (std::vector<std::string>{
                                    "status", "create /exports/kalvento-backup.dump", "restore"}));
  // The operations end with the window's context.
  end_window();
  // The call still gets through, since the controller here ignores cancellation; what counts is
  // that the context it received is done, so it must hang on the window's.
  ASSERT_TRUE(bridge->Status());
  EXPECT_TRUE(controller_->last.Done());

  // The same call passed with a cancelled context a moment ago, so the refusal after shutdown
  // shows that the bridge has dropped its context.
  options_.on_shutdown(ctx::Background());
  EXPECT_EQ(hooks_, (std::vector<std::string>{"startup", "shutdown"}));
  EXPECT_EQ(bridge->Status().error().Message(), "backup.failed");
  stop_();  // again, harmlessly
}

TEST_F(BackupBindingTest, AStoppedBridgeTakesNoContextAndNobodyUnsignedSeesADialog) {
  int dialogs = 0;
  const window::FileDialogFunc open =
      [&](const ctx::Context&, const window::FileDialogOptions&) -> errs::Result<std::string> {
    ++dialogs;
    return std::string();
  };
  auto bridge = Bind(nullptr, open);
  // Stopped before the window starts, so the startup hook must not give this bridge a context
  // afterwards.
  stop_();
  options_.on_startup(ctx::Background());
  EXPECT_EQ(bridge->Status().error().Message(), "backup.failed");

  auto again = Bind(nullptr, open);
  options_.on_startup(ctx::Background());
  // The refusal reaches the status that Select asks for before its dialog, so its code is passed
  // on and the count of dialogs stays at 0.
  controller_->refusal = apperr::New("auth.required");
  EXPECT_EQ(again->Select().error().Message(), "auth.required");
  EXPECT_EQ(dialogs, 0);
  // A cancelled dialog answers the status unchanged.
  controller_->refusal = errs::Error();
  auto unchanged = again->Select();
  ASSERT_TRUE(unchanged);
  // The phase is the default one of the status the controller returns; had Select gone on with the
  // empty path, it would be "selected".
  EXPECT_EQ(unchanged->phase, "idle");
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(again->Create().error().Message(), "backup.failed");
}

TEST_F(BackupBindingTest, ClosingQuitsOnlyWhenTheControllerAllowsIt) {
  auto bridge = Bind(nullptr, nullptr);
  options_.on_startup(ctx::Background());
  // A refused close must leave the count at 0, and the allowed one after it brings it to 1: the
  // quit function runs after the controller's answer, not before.
  controller_->may_close = false;
  EXPECT_EQ(bridge->Close().error().Message(), "backup.busy");
  EXPECT_EQ(quits_, 0);
  controller_->may_close = true;
  ASSERT_TRUE(bridge->Close());
  EXPECT_EQ(quits_, 1);
}

}  // namespace
}  // namespace kalvento::nativebackups
