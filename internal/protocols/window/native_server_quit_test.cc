#include "internal/protocols/window/native_server_quit.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/jsonx/value.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::window {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The window as the quit object sees it, with a clock the test moves: each
// wait the quit object starts is a timer the test fires by its duration.
class FakeQuitShell {
 public:
  struct Emitted {
    std::string name;
    std::string value;
  };

  NativeServerQuitShell Shell() {
    return NativeServerQuitShell{
        .OnlineClients = [this](const ctx::Context& c) -> errs::Result<std::vector<std::string>> {
          {
            sync::MutexLock lock(mu_);
            ++asked_;
            changed_.NotifyAll();
          }
          if (clients_block) {
            c.Wait();
            return errs::Fail(c.Err());
          }
          return clients;
        },
        .Emit =
            [this](const ctx::Context&, std::string_view name, const std::string& value) {
              sync::MutexLock lock(mu_);
              emitted_.push_back({std::string(name), value});
              changed_.NotifyAll();
            },
        .Confirm = [this](const ctx::Context&,
                          const NativeServerQuitPrompt& prompt) -> errs::Result<std::string> {
          sync::MutexLock lock(mu_);
          prompts_.push_back(prompt);
          changed_.NotifyAll();
          return native_answer;
        },
        .Quit =
            [this](const ctx::Context&) {
              sync::MutexLock lock(mu_);
              ++quits_;
              changed_.NotifyAll();
            },
        .WebTimeout = milliseconds(1500),
        .ClientsTimeout = seconds(2),
        .After =
            [this](const ctx::Context& parent, std::chrono::nanoseconds d) {
              auto timer = ctx::WithCancel(parent);
              sync::MutexLock lock(mu_);
              timers_.push_back({d, timer.second});
              changed_.NotifyAll();
              return timer;
            },
    };
  }

  // Fires the oldest timer of that duration once it exists.
  void Fire(std::chrono::nanoseconds d) {
    ctx::CancelFunc fire;
    {
      sync::MutexLock lock(mu_);
      changed_.Wait(lock, [&]() KV_REQUIRES(mu_) { return FindTimer(d) != timers_.end(); });
      auto it = FindTimer(d);
      fire = it->fire;
      timers_.erase(it);
    }
    fire();
  }

  // Waits until the page has been sent that many events; answers the last.
  jsonx::Value AwaitEvent(std::size_t count) {
    sync::MutexLock lock(mu_);
    changed_.Wait(lock, [&]() KV_REQUIRES(mu_) { return emitted_.size() >= count; });
    EXPECT_EQ(emitted_.back().name, "kalvento:server-quit-requested");
    return jsonx::Parse(emitted_.back().value).value();
  }
  NativeServerQuitPrompt AwaitPrompt() {
    sync::MutexLock lock(mu_);
    changed_.Wait(lock, [&]() KV_REQUIRES(mu_) { return !prompts_.empty(); });
    return prompts_.back();
  }
  void AwaitQuit() {
    sync::MutexLock lock(mu_);
    changed_.Wait(lock, [&]() KV_REQUIRES(mu_) { return quits_ > 0; });
  }
  int Quits() {
    sync::MutexLock lock(mu_);
    return quits_;
  }
  std::size_t Events() {
    sync::MutexLock lock(mu_);
    return emitted_.size();
  }
  std::size_t Prompts() {
    sync::MutexLock lock(mu_);
    return prompts_.size();
  }

  errs::Result<std::vector<std::string>> clients = std::vector<std::string>{};
  bool clients_block = false;
  std::string native_answer = "Abbrechen";

 private:
  struct Timer {
    std::chrono::nanoseconds duration;
    ctx::CancelFunc fire;
  };
  std::deque<Timer>::iterator FindTimer(std::chrono::nanoseconds d) KV_REQUIRES(mu_) {
    return std::find_if(timers_.begin(), timers_.end(),
                        [&](const Timer& t) { return t.duration == d; });
  }

  sync::Mutex mu_;
  sync::CondVar changed_;
  std::vector<Emitted> emitted_ KV_GUARDED_BY(mu_);
  std::vector<NativeServerQuitPrompt> prompts_ KV_GUARDED_BY(mu_);
  std::deque<Timer> timers_ KV_GUARDED_BY(mu_);
  int asked_ KV_GUARDED_BY(mu_) = 0;
  int quits_ KV_GUARDED_BY(mu_) = 0;
};

std::int64_t IdOf(const jsonx::Value& event) { return std::stoll(event.Find("id")->text()); }

TEST(WindowQuitPromptTest, AnAcknowledgedRequestIsAnsweredByTheWebDialog) {
  FakeQuitShell shell;
  shell.clients = std::vector<std::string>{"Rezeptur", "Kasse"};
  NativeServerQuit quit(shell.Shell());
  const ctx::Context window = ctx::Background();

  EXPECT_TRUE(quit.BeforeClose(window));
  const jsonx::Value event = shell.AwaitEvent(1);
  EXPECT_EQ(jsonx::Value(event), jsonx::Parse(R"({"id":1,"clients":["Kasse","Rezeptur"],)"
                                              R"("clientsKnown":true})")
                                     .value());
  EXPECT_FALSE(quit.Acknowledge(2)) << "another id";
  EXPECT_TRUE(quit.Acknowledge(1));
  EXPECT_TRUE(quit.Acknowledge(1)) << "acknowledged already";

  // A close attempt while the web dialog is open tells the page again,
  // with the same request.
  EXPECT_TRUE(quit.BeforeClose(window));
  EXPECT_EQ(IdOf(shell.AwaitEvent(2)), 1);
  EXPECT_TRUE(quit.Acknowledge(1));

  EXPECT_TRUE(quit.Cancel(1));
  EXPECT_FALSE(quit.Confirm(1)) << "the request is over";
  EXPECT_EQ(shell.Quits(), 0);

  // The next close attempt is a new request.
  EXPECT_TRUE(quit.BeforeClose(window));
  EXPECT_EQ(IdOf(shell.AwaitEvent(3)), 2);
  EXPECT_TRUE(quit.Acknowledge(2));
  EXPECT_TRUE(quit.Confirm(2));
  shell.AwaitQuit();
  EXPECT_FALSE(quit.BeforeClose(window)) << "confirmed: the window may close";
  quit.Close();
  EXPECT_EQ(shell.Prompts(), 0u) << "acknowledged requests never reach the native dialog";
}

TEST(WindowQuitPromptTest, WithoutAnAcknowledgementTheNativeDialogDecides) {
  struct Case {
    const char* answer;
    int quits;
  };
  for (const Case& c : {Case{"Abbrechen", 0}, Case{"Server beenden", 1}, Case{"Yes", 1}}) {
    SCOPED_TRACE(c.answer);
    FakeQuitShell shell;
    shell.native_answer = c.answer;
    NativeServerQuit quit(shell.Shell());
    EXPECT_TRUE(quit.BeforeClose(ctx::Background()));
    shell.AwaitEvent(1);
    shell.Fire(milliseconds(1500));
    const NativeServerQuitPrompt prompt = shell.AwaitPrompt();
    EXPECT_EQ(prompt.Buttons, (std::vector<std::string>{"Abbrechen", "Server beenden"}));
    EXPECT_EQ(prompt.Default, "Abbrechen");
    quit.Close();
    for (bool answered : {quit.Acknowledge(1), quit.Confirm(1), quit.Cancel(1)}) {
      EXPECT_FALSE(answered) << "the native dialog has taken over";
    }
    EXPECT_EQ(shell.Quits(), c.quits);
    EXPECT_EQ(!quit.BeforeClose(ctx::Background()), c.quits == 1);
  }
}

TEST(WindowQuitPromptTest, TheNativeQuestionNamesWhoIsOnline) {
  std::vector<std::string> twelve;
  for (int i = 12; i >= 1; --i)
    twelve.push_back("Platz " + std::string(i < 10 ? "0" : "") + std::to_string(i));
  struct Case {
    const char* name;
    errs::Result<std::vector<std::string>> clients;
    bool block;
    std::string listed;
    bool known;
  };
  const Case cases[] = {
      {"twelve online", twelve, false,
       "Aktuell online:\n• Platz 01\n• Platz 02\n• Platz 03\n• Platz 04\n• Platz 05\n• Platz 06\n"
       "• Platz 07\n• Platz 08\n• Platz 09\n• Platz 10\n… und 2 weitere\n",
       true},
      {"nobody online", std::vector<std::string>{}, false, "Aktuell ist kein Client online.\n",
       true},
      {"names not read within two seconds", std::vector<std::string>{}, true,
       "Die verbundenen Clients konnten nicht ermittelt werden.\n", false},
      {"names unavailable", errs::Fail(kErrNativeOnlineClientsUnavailable), false,
       "Die verbundenen Clients konnten nicht ermittelt werden.\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeQuitShell shell;
    shell.clients = c.clients;
    shell.clients_block = c.block;
    NativeServerQuit quit(shell.Shell());
    EXPECT_TRUE(quit.BeforeClose(ctx::Background()));
    if (c.block) shell.Fire(seconds(2));
    const jsonx::Value event = shell.AwaitEvent(1);
    EXPECT_EQ(event.Find("clientsKnown")->bool_value(), c.known);
    EXPECT_EQ(event.Find("clients")->array().size(), c.known ? c.clients->size() : 0u);
    shell.Fire(milliseconds(1500));
    const NativeServerQuitPrompt prompt = shell.AwaitPrompt();
    EXPECT_EQ(prompt.Title, "Kalvento Server beenden?");
    EXPECT_EQ(prompt.Message,
              "Dadurch wird der Kalvento Server beendet. Alle Clients verlieren die Verbindung; "
              "nicht gespeicherter Fortschritt kann verloren gehen.\n\n" +
                  c.listed + "\nKalvento Server jetzt beenden?");
  }
}

TEST(WindowQuitPromptTest, WithoutARunningServerTheWindowQuitsAtOnce) {
  FakeQuitShell shell;
  shell.clients = errs::Fail(kErrNativeRuntimeNotActive);
  NativeServerQuit quit(shell.Shell());
  EXPECT_TRUE(quit.BeforeClose(ctx::Background()));
  shell.AwaitQuit();
  EXPECT_FALSE(quit.BeforeClose(ctx::Background()));
  quit.Close();
  EXPECT_EQ(shell.Events(), 0u);
}

TEST(WindowQuitPromptTest, ExitAllowsTheCloseAndTheBoundObjectAnswersByJSON) {
  FakeQuitShell shell;
  auto quit = std::make_shared<NativeServerQuit>(shell.Shell());
  const BoundObject bound = BoundNativeServerQuit(quit);
  EXPECT_EQ(bound.package, "app");
  EXPECT_EQ(bound.type, "NativeServerQuit");
  ASSERT_EQ(bound.methods.size(), 3u);
  EXPECT_EQ(bound.methods[0].name, "Acknowledge");
  EXPECT_EQ(bound.methods[0].call({jsonx::Value::Int(1)}).value(), "false");
  auto wrong = bound.methods[1].call({jsonx::Value::String("1")});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(PageErrorText(wrong.error()), "request.invalid_parameter");

  quit->Exit(ctx::Background());
  EXPECT_EQ(shell.Quits(), 1);
  EXPECT_FALSE(quit->BeforeClose(ctx::Background()));
}

}  // namespace
}  // namespace kalvento::window
