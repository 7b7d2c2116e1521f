#include "internal/protocols/window/native_server_quit.h"

#include <algorithm>
#include <tuple>

#include "internal/platform/format/format.h"
#include "internal/platform/jsonx/writer.h"

namespace kalvento::window {
namespace {

// How many names the native question lists before it counts the rest.
constexpr std::size_t kListedNames = 10;

// A context that ends with either of two; the link goes with it.
class EitherContext {
 public:
  EitherContext(const ctx::Context& a, const ctx::Context& b) {
    std::tie(context_, cancel_) = ctx::WithCancel(a);
    unlink_ = ctx::AfterFunc(b, cancel_);
  }
  ~EitherContext() {
    unlink_();
    cancel_();
  }
  EitherContext(const EitherContext&) = delete;
  EitherContext& operator=(const EitherContext&) = delete;

  const ctx::Context& get() const { return context_; }

 private:
  ctx::Context context_;
  ctx::CancelFunc cancel_;
  ctx::StopFunc unlink_;
};

}  // namespace

NativeServerQuitPrompt NativeServerQuitPromptFor(const std::vector<std::string>& names,
                                                 bool known) {
  std::string message =
      "Dadurch wird der Kalvento Server beendet. Alle Clients verlieren die Verbindung; nicht "
      "gespeicherter Fortschritt kann verloren gehen.\n\n";
  if (!known) {
    message += "Die verbundenen Clients konnten nicht ermittelt werden.\n";
  } else if (names.empty()) {
    message += "Aktuell ist kein Client online.\n";
  } else {
    message += "Aktuell online:\n";
    for (std::size_t i = 0; i < names.size() && i < kListedNames; ++i) {
      message += format::Sprintf("• %s\n", names[i]);
    }
    if (names.size() > kListedNames) {
      message += format::Sprintf("… und %d weitere\n", names.size() - kListedNames);
    }
  }
  message += "\nKalvento Server jetzt beenden?";
  return NativeServerQuitPrompt{
      .Title = "Kalvento Server beenden?",
      .Message = std::move(message),
      .Cancel = "Abbrechen",
      .Confirm = "Server beenden",
      .Default = "Abbrechen",
      .Buttons = {"Abbrechen", "Server beenden"},
  };
}

std::string NativeServerQuitRequestJSON(const NativeServerQuitRequest& request) {
  jsonx::Writer w;
  w.BeginObject().Key("id").Int(request.id).Key("clients").BeginArray();
  for (const std::string& name : request.clients) w.String(name);
  w.EndArray().Key("clientsKnown").Bool(request.clients_known).EndObject();
  // Integers, texts and a bool always have a JSON form.
  return std::move(w).Finish().value();
}

NativeServerQuit::NativeServerQuit(NativeServerQuitShell shell)
    : shell_(std::move(shell)),
      tasks_(workers::PoolOptions{.name = "server quit", .workers = 2, .queue_limit = 8}) {}

NativeServerQuit::~NativeServerQuit() { Close(); }

void NativeServerQuit::Close() { tasks_.Close(); }

std::pair<ctx::Context, ctx::CancelFunc> NativeServerQuit::After(const ctx::Context& parent,
                                                                 std::chrono::nanoseconds d) const {
  if (shell_.After) return shell_.After(parent, d);
  return ctx::WithTimeout(parent, d);
}

void NativeServerQuit::Start(std::function<void(const ctx::Context& task)> work) {
  auto submitted =
      tasks_.Submit([work = std::move(work)](const ctx::Context& task) { work(task); });
  // Nothing asks now; the next close attempt starts over.
  if (!submitted) request_.reset();
}

bool NativeServerQuit::BeforeClose(const ctx::Context& c) {
  sync::MutexLock lock(mu_);
  if (allowed_) return false;
  ctx_ = c;
  if (request_) {
    // The web dialog is open: the page is told again and has its time
    // again. While asking, waiting or in the native dialog nothing changes.
    if (request_->web && !request_->native) {
      Start([this, c, req = request_](const ctx::Context& task) { Offer(c, task, req); });
    }
    return true;
  }
  auto req = std::make_shared<Pending>();
  req->payload.id = ++next_;
  request_ = req;
  Start([this, c, req](const ctx::Context& task) { Ask(c, task, req); });
  return true;
}

void NativeServerQuit::Exit(const ctx::Context& c) {
  {
    sync::MutexLock lock(mu_);
    allowed_ = true;
  }
  if (shell_.Quit) shell_.Quit(c);
}

void NativeServerQuit::Ask(const ctx::Context& c, const ctx::Context& task,
                           const std::shared_ptr<Pending>& req) {
  errs::Result<std::vector<std::string>> names = errs::Fail(kErrNativeOnlineClientsUnavailable);
  {
    const EitherContext asking(c, task);
    auto [deadline, stop] = After(asking.get(), shell_.ClientsTimeout);
    if (shell_.OnlineClients) names = shell_.OnlineClients(deadline);
    stop();
  }
  if (!names && errs::Is(names.error(), kErrNativeRuntimeNotActive)) {
    Finish(c, req, /*confirmed=*/true);
    return;
  }
  std::vector<std::string> sorted = names ? *names : std::vector<std::string>{};
  std::sort(sorted.begin(), sorted.end());
  {
    sync::MutexLock lock(mu_);
    req->payload.clients = std::move(sorted);
    req->payload.clients_known = names.has_value();
  }
  Offer(c, task, req);
}

void NativeServerQuit::Offer(const ctx::Context& c, const ctx::Context& task,
                             const std::shared_ptr<Pending>& req) {
  ctx::Context ack;
  NativeServerQuitRequest payload;
  {
    sync::MutexLock lock(mu_);
    req->ack = ctx::WithCancel(ctx::Background());
    req->web = false;
    ack = req->ack->first;
    payload = req->payload;
  }
  if (shell_.Emit) shell_.Emit(c, kServerQuitRequested, NativeServerQuitRequestJSON(payload));

  auto [timer, stop_timer] = After(task, shell_.WebTimeout);
  {
    const EitherContext closing(timer, c);
    const EitherContext waiting(closing.get(), ack);
    waiting.get().Wait();
  }
  const bool timed_out = timer.Done() && !task.Done() && !c.Done() && !ack.Done();
  stop_timer();
  // An acknowledgement leaves the answer to the web dialog.
  if (!timed_out) return;

  std::vector<std::string> names;
  bool known = false;
  {
    sync::MutexLock lock(mu_);
    const bool replaced = !req->ack || req->ack->first.node() != ack.node();
    if (request_ != req || req->web || req->native || replaced) return;
    req->native = true;
    names = req->payload.clients;
    known = req->payload.clients_known;
  }
  const NativeServerQuitPrompt prompt = NativeServerQuitPromptFor(names, known);
  bool confirmed = false;
  if (shell_.Confirm) {
    const EitherContext asking(c, task);
    auto chosen = shell_.Confirm(asking.get(), prompt);
    confirmed = chosen && (*chosen == prompt.Confirm || *chosen == "Yes");
  }
  Finish(c, req, confirmed);
}

void NativeServerQuit::Finish(const ctx::Context& c, const std::shared_ptr<Pending>& req,
                              bool confirmed) {
  {
    sync::MutexLock lock(mu_);
    if (request_ != req) return;
    request_.reset();
    if (confirmed) allowed_ = true;
  }
  if (confirmed && shell_.Quit) shell_.Quit(c);
}

bool NativeServerQuit::Acknowledge(std::int64_t id) {
  ctx::CancelFunc close;
  {
    sync::MutexLock lock(mu_);
    if (!request_ || request_->payload.id != id || request_->native || !request_->ack) {
      return false;
    }
    if (!request_->web) {
      request_->web = true;
      close = request_->ack->second;
    }
  }
  // Ended outside the lock: the offer waiting on it wakes up.
  if (close) close();
  return true;
}

bool NativeServerQuit::Answer(std::int64_t id, bool confirmed) {
  std::shared_ptr<Pending> req;
  ctx::Context c;
  {
    sync::MutexLock lock(mu_);
    if (!request_ || request_->payload.id != id || request_->native) return false;
    req = request_;
    c = ctx_;
  }
  Finish(c, req, confirmed);
  return true;
}

bool NativeServerQuit::Confirm(std::int64_t id) { return Answer(id, true); }
bool NativeServerQuit::Cancel(std::int64_t id) { return Answer(id, false); }

BoundObject BoundNativeServerQuit(std::shared_ptr<NativeServerQuit> quit) {
  const auto answer = [quit](bool (NativeServerQuit::*op)(std::int64_t)) {
    return [quit, op](const jsonx::Value::Array& args) -> errs::Result<std::string> {
      KV_ASSIGN_OR_RETURN(const std::int64_t id, IntArgument(args, 0));
      return JSONBool(((*quit).*op)(id));
    };
  };
  return BoundObject{
      .package = "app",
      .type = "NativeServerQuit",
      .methods = {{"Acknowledge", answer(&NativeServerQuit::Acknowledge)},
                  {"Confirm", answer(&NativeServerQuit::Confirm)},
                  {"Cancel", answer(&NativeServerQuit::Cancel)}},
  };
}

}  // namespace kalvento::window
