/*
 * Checks how page calls reach native objects, how a backup bridge is tied to the window's hooks
 * and dialogs, and what the window logger writes. A bound object is a table of named methods that
 * take a JSON argument list and answer a text or an error, so the tests call the entries directly,
 * with no web view. The backup tests write bridge and hook calls into one shared event list, and
 * the order of that list is what they compare.
 */
#include <gtest/gtest.h>

#include "app/window/backup_binding.h"
#include "app/window/handoff_flag.h"
#include "app/window/window_logger.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/platform/logx/text_handler.h"

namespace kalvento::app::window {
namespace {

TEST(WindowHandoffFlagTest, ATakeAnswersTrueOncePerMark) {
  const BoundObject bound = BoundFlag(std::make_shared<Flag>());
  EXPECT_EQ(bound.package, "handoff");
  EXPECT_EQ(bound.type, "Flag");
  ASSERT_EQ(bound.methods.size(), 2u);
  // Methods are called by position, 0 for Mark and 1 for Take, so the order of the table is pinned
  // here too. The answers are JSON texts, hence "false" and not a bool.
  const auto call = [&](std::size_t method) { return bound.methods[method].call({}).value(); };
  EXPECT_EQ(call(1), "false") << "nothing marked";
  call(0);
  // The second mark adds nothing, since the flag is a bool and not a count: two marks give one
  // true, then false.
  call(0);
  EXPECT_EQ(call(1), "true");
  EXPECT_EQ(call(1), "false") << "taken already";
}

TEST(WindowBoundCallTest, OnlyWellFormedCallsReachTheOperationTheyName) {
  // Without the dot both names read handoffFlag. A lookup that compared the joined text would
  // confuse the two objects, so it has to respect where the package ends.
  const std::vector<BoundObject> bound = {
      BoundFlag(std::make_shared<Flag>()),
      {.package = "hand", .type = "offFlag", .methods = {{.name = "Take"}}},
  };
  struct Case {
    const char* name;
    std::string message;
    const char* finds;  // the object whose Take it finds; "" none; nullptr refused
  };
  // A well-formed call with an unknown name still decodes, and only the lookup comes back empty; a
  // malformed one is refused at decoding. The last message is valid JSON whose one argument has
  // kBoundCallLimit characters, so the text around it carries the whole past the limit and size is
  // the only ground for refusal.
  const Case cases[] = {
      {"a call", R"({"id":1,"object":"handoff.Flag","method":"Take","args":[]})", "handoff"},
      {"the dot splits package and type",
       R"({"id":1,"object":"hand.offFlag","method":"Take","args":[]})", "hand"},
      {"no such object", R"({"id":1,"object":"handoffFlag","method":"Take","args":[]})", ""},
      {"no such operation", R"({"id":1,"object":"handoff.Flag","method":"take","args":[]})", ""},
      {"no id", R"({"object":"handoff.Flag","method":"Take","args":[]})", nullptr},
      {"a fractional id", R"({"id":1.5,"object":"handoff.Flag","method":"Take","args":[]})",
       nullptr},
      {"arguments not a list", R"({"id":1,"object":"handoff.Flag","method":"Take","args":{}})",
       nullptr},
      {"not an object", "[1]", nullptr},
      {"not JSON", "{", nullptr},
      {"over the limit",
       R"({"id":1,"object":"handoff.Flag","method":"Take","args":[")" +
           std::string(kBoundCallLimit, 'x') + R"("]})",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = DecodeBoundCall(c.message);
    if (c.finds == nullptr) {
      ASSERT_FALSE(call);
      EXPECT_TRUE(apperr::HasCode(call.error(), "request.invalid_parameter"));
      continue;
    }
    ASSERT_TRUE(call) << call.error().Message();
    const BoundMethod* found = FindBoundMethod(bound, *call);
    if (*c.finds == '\0') {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      // Compares addresses, not names: both objects have a method called Take, at index 1 in the
      // first and index 0 in the second.
      EXPECT_EQ(found,
                c.finds == std::string("handoff") ? &bound[0].methods[1] : &bound[1].methods[0]);
    }
  }
}

// A backup bridge that answers each operation with its name and records
// what the window did with it.
class FakeBackupBridge final : public BackupBridge {
 public:
  explicit FakeBackupBridge(std::vector<std::string>& events) : events_(events) {}
  void Startup(const ctx::Context&) override { events_.push_back("bridge start"); }
  void Stop() override { events_.push_back("bridge stop"); }
  errs::Result<std::string> Close() override { return Answer("Close"); }
  errs::Result<std::string> Create() override { return Answer("Create"); }
  // The one operation that fails, so that the test can follow an error through the binding.
  errs::Result<std::string> Restore() override { return errs::Fail(errs::New("backup.busy")); }
  errs::Result<std::string> Select() override { return Answer("Select"); }
  errs::Result<std::string> Status() override { return Answer("Status"); }

 private:
  errs::Result<std::string> Answer(std::string_view op) {
    return R"({"phase":")" + std::string(op) + R"("})";
  }
  // Held by reference, so the list must outlive the bridge; the tests declare it before the
  // options that come to hold the bridge.
  std::vector<std::string>& events_;
};

TEST(WindowBackupBindingTest, TheBridgeGetsTheBackupDialogsAndFollowsTheWindowsHooks) {
  std::vector<std::string> events;
  std::vector<SaveDialogOptions> saves;
  std::vector<OpenDialogOptions> opens;
  int quits = 0;
  BackupDialogs given;
  WindowOptions options;
  // Both hooks are set before the binding, which must wrap them and not replace them.
  options.on_startup = [&](const ctx::Context&) { events.push_back("serving start"); };
  options.on_shutdown = [&](const ctx::Context&) { events.push_back("serving stop"); };
  const std::function<void()> stop = BindBackups(
      options,
      [&](BackupDialogs dialogs) {
        given = std::move(dialogs);
        return std::make_shared<FakeBackupBridge>(events);
      },
      [&](const ctx::Context&, const SaveDialogOptions& o) -> errs::Result<std::string> {
        saves.push_back(o);
        return std::string("/chosen/kalvento-backup.dump");
      },
      [&](const ctx::Context&, const OpenDialogOptions& o) -> errs::Result<std::string> {
        opens.push_back(o);
        return std::string();
      },
      [&](const ctx::Context&) { ++quits; });

  ASSERT_EQ(options.bind.size(), 1u);
  const BoundObject& bound = options.bind[0];
  EXPECT_EQ(bound.package + "." + bound.type, "nativebackup.Backups");
  std::vector<std::string> names;
  for (const BoundMethod& m : bound.methods) names.push_back(m.name);
  // The order matters below, where index 4 is Status and index 2 is Restore.
  EXPECT_EQ(names, (std::vector<std::string>{"Close", "Create", "Restore", "Select", "Status"}));
  EXPECT_EQ(bound.methods[4].call({}).value_or(""), R"({"phase":"Status"})");
  auto busy = bound.methods[2].call({});
  ASSERT_FALSE(busy);
  EXPECT_EQ(PageErrorText(busy.error()), "backup.busy");

  ASSERT_TRUE(given.Save && given.Open && given.Quit);
  EXPECT_EQ(given.Save(ctx::Background()).value_or(""), "/chosen/kalvento-backup.dump");
  // The fallback "x" tells the outcomes apart: a cancelled dialog is a success with an empty path
  // and stays "", while an error would come out as "x".
  EXPECT_EQ(given.Open(ctx::Background()).value_or("x"), "") << "cancelled";
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0].default_filename, "kalvento-backup.dump");
  // Here at(0) throws if the open dialog was never reached, where an index would read past the end
  // of an empty vector.
  for (const std::vector<FileFilter>* filters : {&saves[0].filters, &opens.at(0).filters}) {
    ASSERT_EQ(filters->size(), 1u);
    EXPECT_EQ((*filters)[0].display_name, "Kalvento (*.dump)");
    EXPECT_EQ((*filters)[0].pattern, "*.dump");
  }
  given.Quit(ctx::Background());
  EXPECT_EQ(quits, 1);

  // In both hooks the bridge goes before the window's own function. The returned stop then reaches
  // the bridge again after the shutdown has stopped it, so a bridge must bear being stopped twice.
  options.on_startup(ctx::Background());
  options.on_shutdown(ctx::Background());
  stop();
  EXPECT_EQ(events, (std::vector<std::string>{"bridge start", "serving start", "bridge stop",
                                              "serving stop", "bridge stop"}));
}

TEST(WindowBackupBindingTest, WithoutAnOpenDialogTheBridgeIsOfferedNone) {
  std::vector<std::string> events;
  BackupDialogs given;
  WindowOptions options;
  // The returned stop is dropped here, so the single "bridge stop" expected below comes from the
  // shutdown hook.
  BindBackups(
      options,
      [&](BackupDialogs dialogs) {
        given = std::move(dialogs);
        return std::make_shared<FakeBackupBridge>(events);
      },
      nullptr, nullptr, nullptr);
  // A null dialog function must arrive as an empty one, not as a wrapper around nothing, so that
  // the bridge can test for it before use.
  EXPECT_FALSE(given.Save);
  EXPECT_FALSE(given.Open);
  // Hooks that were absent stay harmless.
  options.on_startup(ctx::Background());
  options.on_shutdown(ctx::Background());
  EXPECT_EQ(events, (std::vector<std::string>{"bridge start", "bridge stop"}));
}

TEST(WindowLoggerTest, EachMethodLogsAtItsLevel) {
  auto capture = std::make_shared<logx::CaptureHandler>();
  int ended = 0;
  // The third argument stands in for ending the process, which lets the test go on after Fatal and
  // count the call.
  const Logger log(logx::Logger(capture), nullptr, [&] { ++ended; });
  log.Print("print");
  log.Trace("trace");
  log.Debug("debug");
  log.Info("info");
  log.Warning("warning");
  log.Error("error");
  log.Fatal("fatal");
  // Trace shares DEBUG and fatal shares ERROR, so in the log a fatal line looks like any error;
  // the ended count is what sets it apart.
  EXPECT_EQ(capture->Lines(),
            (std::vector<std::string>{"level=INFO msg=print", "level=DEBUG msg=trace",
                                      "level=DEBUG msg=debug", "level=INFO msg=info",
                                      "level=WARN msg=warning", "level=ERROR msg=error",
                                      "level=ERROR msg=fatal"}));
  EXPECT_EQ(ended, 1);
}

TEST(WindowLoggerTest, FatalEndsTheProcessWithStatusOneAfterTheLine) {
  // This style runs the test binary anew for the child instead of going on from a bare fork, which
  // could hang on a lock held by another thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in a child process, so its flushed count cannot be seen here. The parent
  // checks only the exit status and the child's stderr.
  EXPECT_EXIT(
      {
        int flushed = 0;
        const Logger log(logx::Logger(std::make_shared<logx::TextHandler>(logx::StderrWriter())),
                         [&] { ++flushed; });
        log.Fatal("the web view is gone");
      },
      testing::ExitedWithCode(1), "level=ERROR msg=\"the web view is gone\"");
}

}  // namespace
}  // namespace kalvento::app::window
