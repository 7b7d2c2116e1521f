/*
 * Carries the window from a pending installation to a running server within one process. Start
 * settles on one of three states: the runtime, the installation flow or an explanation page.
 * Requests pass the gate into ServeGated, which may call Activate on a GET of the set-up state;
 * Activate builds the runtime, swaps handler_ and wakes Serve, which waits on activated_. mu_
 * guards the state they share. CloseOnce shuts the gate first, then the runtime or the
 * installation handler, then the log sink.
 */
#include "app/server/native_server_continuation.h"

#include <utility>

#include "app/server/native_server_unavailable.h"
#include "app/startup/load_config.h"
#include "internal/platform/logx/text_handler.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::app::server {
namespace {

constexpr std::string_view kContinuationSetupStatePath = "/api/v1/setup/state";
constexpr std::string_view kContinuationActivationFailed =
    "native server activation could not be completed";

logx::Logger ContinuationTextLogger(logx::WriteFunc write, logx::Level level) {
  return logx::Logger(std::make_shared<logx::TextHandler>(
      std::move(write), logx::TextHandlerOptions{.level = level}));
}

}  // namespace

NativeServerContinuation::NativeServerContinuation(NativeServerStartup startup)
    : start_(std::move(startup)),
      requests_(requestgate::NativeServerRequests::New(AnswerNativeServerUnavailable)) {
  if (!start_.Output) start_.Output = [](std::string_view) -> errs::Result<void> { return {}; };
  // activated_ is a context used as a one-time signal: cancelling it means that a runtime is in
  // place.
  std::tie(activated_, signal_activated_) = ctx::WithCancel(ctx::Background());
  log_ = start_.Diagnostics.Logger(ContinuationTextLogger(start_.Output, logx::Level::kInfo));
}

NativeServerContinuation::~NativeServerContinuation() { errs::Discard(CloseOnce()); }

errs::Result<std::shared_ptr<NativeServerContinuation>> NativeServerContinuation::New(
    NativeServerStartup startup) {
  // The object must be owned by a shared_ptr because Handler calls shared_from_this.
  std::shared_ptr<NativeServerContinuation> c(new NativeServerContinuation(std::move(startup)));
  if (auto started = c->Start(); !started) {
    errs::Discard(c->Close());  // the start's failure is the one to report
    return errs::Fail(started.error());
  }
  return c;
}

errs::Result<void> NativeServerContinuation::Start() {
  sync::MutexLock lock(mu_);
  if (!start_.LoadConfig) return errs::Fail(kErrNativeRuntimeUnavailable);
  errs::Result<startup::Config> loaded = start_.LoadConfig();
  if (!loaded) {
    // Only this error means that the installation is pending. Any other load failure ends the
    // start, and DatabaseFailure is not asked about it.
    if (!errs::Is(loaded.error(), startup::kErrNativeInstallationSetup)) {
      return errs::Fail(loaded.error());
    }
    if (!start_.BuildInstallationHandler) return errs::Fail(kErrNativeRuntimeUnavailable);
    KV_ASSIGN_OR_RETURN(installation_, start_.BuildInstallationHandler());
    handler_ = installation_.handler;
    pending_window_ = true;
    return {};
  }
  errs::Result<void> activated = Activate(*loaded);
  if (activated) return {};
  // With a page the start counts as a success: the cause is kept in start_failure_, and
  // unavailable_ keeps ServeGated from trying to activate again.
  if (start_.DatabaseFailure) {
    if (std::optional<httpx::Handler> page = start_.DatabaseFailure(activated.error())) {
      handler_ = std::move(*page);
      unavailable_ = true;
      start_failure_ = activated.error();
      return {};
    }
  }
  return activated;
}

errs::Result<void> NativeServerContinuation::Activate(const startup::Config& config) {
  logging::LogSink sink =
      start_.OpenLogSink
          ? start_.OpenLogSink(start_.Output, config)
          : logging::LogSink{.Writer = start_.Output, .Path = {}, .Notice = {}, .File = nullptr};
  const logx::Logger log = start_.Diagnostics.Logger(
      ContinuationTextLogger(sink.Writer, logx::Level(static_cast<int>(config.LogLevel()))));
  sink.Announce(&log);
  errs::Result<NativeServerBuilt> built =
      start_.NewServer ? start_.NewServer(wiring::Options{
                             .config = config, .logger = log, .diagnostics = start_.Diagnostics})
                       : errs::Result<NativeServerBuilt>(NativeServerBuilt{});
  // A missing NewServer yields an empty NativeServerBuilt, so it ends here with the same error as
  // a builder that returns a null runtime.
  if (built && built->runtime == nullptr) built = errs::Fail(kErrNativeRuntimeUnavailable);
  if (!built) {
    log.Error(kContinuationActivationFailed, "error", built.error());
    if (pending_window_) {
      // The installation flow goes on under the old logger; the new file is
      // given up.
      errs::Discard(sink.Close());  // the activation's failure is the one to report
      logx::SetDefault(log_);
    } else {
      // At the start there is no earlier flow to return to, so the new log stays: the page runs
      // under it, and if the start fails, Close still finds the sink and closes it.
      log_ = log;
      sink_ = std::move(sink);
    }
    return errs::Fail(built.error());
  }
  handler_ = built->runtime->Handler();
  server_ = std::move(built->runtime);
  // Both pointers lead into the object that server_ owns; they stay valid because server_ is not
  // reset while the continuation lives.
  online_clients_ = built->online_clients;
  backups_ = built->backups;
  cfg_ = config;
  log_ = log;
  sink_ = std::move(sink);
  // Wakes Serve, which must then take mu_ and so sees the fields above complete.
  signal_activated_();
  return {};
}

httpx::Handler NativeServerContinuation::Handler() {
  sync::MutexLock lock(mu_);
  if (pending_window_) {
    // The wrapper stays right after activation because ServeGated looks up handler_ on each
    // request; its shared pointer keeps the continuation alive as long as the window holds the
    // handler.
    return [self = shared_from_this()](httpx::ResponseWriter& w, httpx::Request& r) {
      self->ServeHTTP(w, r);
    };
  }
  return handler_;
}

logx::Logger NativeServerContinuation::Logger() {
  sync::MutexLock lock(mu_);
  return log_;
}

errs::Result<void> NativeServerContinuation::FlushLog() {
  std::shared_ptr<logging::LogFile> file;
  {
    sync::MutexLock lock(mu_);
    if (sink_) file = sink_->File;
  }
  if (!file) return {};
  return file->Flush();
}

bool NativeServerContinuation::Unavailable() {
  sync::MutexLock lock(mu_);
  return unavailable_;
}

bool NativeServerContinuation::Pending() {
  sync::MutexLock lock(mu_);
  return pending_window_;
}

errs::Error NativeServerContinuation::StartFailure() {
  sync::MutexLock lock(mu_);
  return start_failure_;
}

void NativeServerContinuation::ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r) {
  requests_->Serve(w, r,
                   [this](httpx::ResponseWriter& gw, httpx::Request& gr) { ServeGated(gw, gr); });
}

void NativeServerContinuation::ServeGated(httpx::ResponseWriter& w, httpx::Request& r) {
  sync::MutexLock lock(mu_);
  if (closed_ || r.context.Done()) {
    lock.Unlock();
    AnswerNativeServerUnavailable(w);
    return;
  }
  // The test for server_ is what makes activation happen once: of two set-up-state requests the
  // second waits for mu_, then finds server_ set and goes to the runtime.
  if (!server_ && !unavailable_ && r.method == "GET" && r.url.path == kContinuationSetupStatePath) {
    if (installation_.setup_state) {
      const installation::NativeActivation activate =
          // Called by the installation flow while this request holds the lock.
          [this](const startup::Config& config) KV_REQUIRES(mu_) -> errs::Result<httpx::Handler> {
        KV_TRY(Activate(config));
        return handler_;
      };
      installation_.setup_state(w, r, activate);
      return;
    }
    // Without the callback the configuration is loaded again. Still pending leaves failed empty,
    // and the request falls through to the installation handler.
    errs::Result<startup::Config> loaded = start_.LoadConfig();
    errs::Error failed;
    if (loaded) {
      if (auto activated = Activate(*loaded); !activated) failed = activated.error();
    } else if (!errs::Is(loaded.error(), startup::kErrNativeInstallationSetup)) {
      failed = loaded.error();
      // Activate logs its own failures, so only the load failure is logged here.
      log_.Error(kContinuationActivationFailed, "error", failed);
    }
    if (failed) {
      lock.Unlock();
      AnswerNativeServerUnavailable(w);
      return;
    }
  }
  if (server_) {
    // The handler is copied and the lock released, so runtime requests run side by side and a long
    // one does not keep the others waiting for mu_.
    httpx::Handler runtime = handler_;
    lock.Unlock();
    runtime(w, r);
    return;
  }
  // The installation flow (or the page) runs one request at a time, so
  // activation never races with it.
  handler_(w, r);
}

errs::Result<void> NativeServerContinuation::Serve(const ctx::Context& c) {
  const ctx::Context& gate = requests_->Context();
  // The end of c reaches the wait below by way of the gate: Cancel ends the gate's context, from
  // which first is derived.
  const ctx::StopFunc unlink = ctx::AfterFunc(c, [requests = requests_] { requests->Cancel(); });
  struct ServeEnd {
    const ctx::StopFunc& unlink;
    requestgate::NativeServerRequests& requests;
    ~ServeEnd() {
      unlink();
      requests.Cancel();
    }
  } serve_end{unlink, *requests_};

  auto [first, end_first] = ctx::WithCancel(gate);
  const ctx::StopFunc on_activation = ctx::AfterFunc(activated_, end_first);
  first.Wait();
  on_activation();
  end_first();
  if (!activated_.Done()) return {};

  std::shared_ptr<NativeServerRuntime> server;
  {
    sync::MutexLock lock(mu_);
    // Activation and closing can both have happened by now; without this check a runtime that is
    // being closed could still be served.
    if (closed_ || gate.Done() || c.Done()) return {};
    server = server_;
  }
  // The serving context derives from c, and the gate is linked to it by hand, so the end of either
  // stops the runtime.
  auto [serving, end_serving] = ctx::WithCancel(c);
  const ctx::StopFunc on_gate = ctx::AfterFunc(gate, end_serving);
  errs::Result<void> served = server->Serve(serving);
  on_gate();
  end_serving();
  return served;
}

errs::Result<void> NativeServerContinuation::Close() { return CloseOnce(); }

errs::Result<void> NativeServerContinuation::CloseOnce() {
  // Comes before mu_ is taken: the gate waits for the requests in flight, and one in the
  // installation flow needs that lock to finish. It lies outside the once and so runs on each
  // call.
  requests_->Close();
  std::call_once(close_once_, [&] {
    std::shared_ptr<NativeServerRuntime> server;
    std::function<errs::Result<void>()> close_handler;
    std::optional<logging::LogSink> sink;
    {
      sync::MutexLock lock(mu_);
      closed_ = true;
      server = server_;
      close_handler = installation_.close;
      sink = sink_;
    }
    errs::Error first;
    if (server) {
      if (auto closed = server->Close(); !closed) first = closed.error();
    } else if (close_handler) {
      if (auto closed = close_handler(); !closed) first = closed.error();
    }
    errs::Error second;
    // Closed last, so the runtime can log until its end, and closed even when the runtime's own
    // close failed; both errors are reported.
    if (sink) {
      if (auto closed = sink->Close(); !closed) second = closed.error();
    }
    close_err_ = errs::Join({first, second});
  });
  if (close_err_) return errs::Fail(close_err_);
  return {};
}

errs::Result<std::vector<std::string>> NativeServerContinuation::OnlineClients(
    const ctx::Context& c) {
  // The runtime is held while its workstations are asked for: clients
  // points into its object.
  std::shared_ptr<NativeServerRuntime> server;
  NativeServerOnlineClients* clients = nullptr;
  {
    sync::MutexLock lock(mu_);
    server = server_;
    clients = online_clients_;
  }
  if (!server) return errs::Fail(kErrNativeRuntimeNotActive);
  if (clients == nullptr) return errs::Fail(kErrNativeOnlineClientsUnavailable);
  return clients->OnlineClients(c);
}

errs::Result<std::shared_ptr<NativeBackupRuntime>> NativeServerContinuation::Backups() {
  sync::MutexLock lock(mu_);
  // Before activation and after Close the answer is the pending installation's error; a running
  // server without backups gets backup.failed below.
  if (!server_ || closed_) {
    return errs::Fail(startup::kErrNativeInstallationSetup);
  }
  if (backups_ == nullptr) return errs::Fail(errs::New("backup.failed"));
  return backups_->CurrentBackupRuntime(cfg_);
}

}  // namespace kalvento::app::server
