#pragma once

// What the tests of the server's start share: requests as the window hands
// them over, their recorded answers, a runtime stand-in whose serving and
// closing the tests can watch, and start functions around it.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/apptest/test_support.h"
#include "app/server/native_server.h"
#include "app/server/native_server_continuation.h"
#include "app/startup/load_config.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/httpx/recorder.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::app::apptest {

// The window shell hands requests over with a placeholder client address.
inline constexpr std::string_view kWindowPlaceholderAddr = "192.0.2.1:0";

inline httpx::Request NativeRequest(std::string method, std::string_view target) {
  httpx::Request r;
  r.method = std::move(method);
  r.target = std::string(target);
  r.url = *httpx::ParseTarget(target);
  r.host = "wails.localhost";
  r.remote_addr = std::string(kWindowPlaceholderAddr);
  return r;
}

struct NativeAnswer {
  int code = 0;
  std::string body;
  httpx::Header header;
};

inline NativeAnswer NativeServe(const httpx::Handler& handler, httpx::Request& r) {
  httpx::ResponseRecorder rec;
  handler(rec, r);
  return NativeAnswer{rec.code(), rec.body(), rec.result_header()};
}

inline NativeAnswer NativeServe(const httpx::Handler& handler, std::string method,
                                std::string_view target) {
  httpx::Request r = NativeRequest(std::move(method), target);
  return NativeServe(handler, r);
}

// One window request, with a JSON body when one is given.
inline NativeAnswer NativeCall(const httpx::Handler& window, std::string method,
                               std::string_view target,
                               std::optional<std::string> body = std::nullopt) {
  httpx::Request r = NativeRequest(std::move(method), target);
  if (body) {
    r.header.Set("Content-Type", "application/json");
    r.content_length = static_cast<std::int64_t>(body->size());
    r.body = httpx::StringBody(std::move(*body));
  }
  return NativeServe(window, r);
}

// The text of the first string member of that name in a JSON body; empty
// without one.
inline std::string JsonText(const std::string& body, const std::string& name) {
  const std::string marker = "\"" + name + "\":\"";
  const auto at = body.find(marker);
  if (at == std::string::npos) return "";
  return body.substr(at + marker.size(), body.find('"', at + marker.size()) - at - marker.size());
}

// Whether an answer is the fault internal.unavailable.
inline bool NativeUnavailable(const NativeAnswer& a) {
  return a.code == 503 && a.body.find(R"("code":"internal.unavailable")") != std::string::npos;
}

// A runtime that answers "runtime <path>", serves until its context ends
// (or returns at once when told to), and closes with a given result. It
// offers one online workstation, "kasse-1", and backups that always fail
// with kErrFakeBackups; either is used only where its builder names it.
class FakeNativeRuntime final : public server::NativeServerRuntime,
                                public server::NativeServerOnlineClients,
                                public server::NativeServerBackups {
 public:
  static inline const errs::Error kErrFakeBackups = errs::New("fake: the backups were asked");

  explicit FakeNativeRuntime(errs::Error close_err = {}) : close_err_(std::move(close_err)) {}

  httpx::Handler Handler() override {
    return [](httpx::ResponseWriter& w, httpx::Request& r) {
      errs::Discard(w.Write("runtime " + r.url.path));  // recorders never fail
    };
  }
  errs::Result<void> Serve(const ctx::Context& c) override {
    {
      sync::MutexLock lock(mu_);
      ++serves_;
      serving_ = true;
      changed_.NotifyAll();
    }
    if (!end_at_once_) c.Wait();
    sync::MutexLock lock(mu_);
    serving_ = false;
    changed_.NotifyAll();
    return {};
  }
  errs::Result<void> Close() override {
    ++closes_;
    if (close_err_) return errs::Fail(close_err_);
    return {};
  }
  errs::Result<std::vector<std::string>> OnlineClients(const ctx::Context&) override {
    return std::vector<std::string>{"kasse-1"};
  }
  errs::Result<std::shared_ptr<nativebackups::Runtime>> CurrentBackupRuntime(
      const startup::Config&) override {
    return errs::Fail(kErrFakeBackups);
  }

  // Blocks until Serve has been entered (and is still running).
  void AwaitServing() {
    sync::MutexLock lock(mu_);
    changed_.Wait(lock, [&]() KV_REQUIRES(mu_) { return serving_; });
  }
  int Serves() {
    sync::MutexLock lock(mu_);
    return serves_;
  }
  int Closes() const { return closes_; }
  void EndServingAtOnce() { end_at_once_ = true; }

 private:
  errs::Error close_err_;
  sync::Mutex mu_;
  sync::CondVar changed_;
  int serves_ KV_GUARDED_BY(mu_) = 0;
  bool serving_ KV_GUARDED_BY(mu_) = false;
  std::atomic<int> closes_ = 0;
  std::atomic<bool> end_at_once_ = false;
};

// The start functions with a switchable installation state: LoadConfig
// answers the set-up error until `active` is set, an installation handler
// answers "installation <path>", and NewServer builds fake runtimes.
struct NativeStartupProbe {
  NativeStartupProbe() {
    config::Config inner;
    inner.log_dir = dir.Join("log");
    config = startup::Config(std::move(inner));
  }

  server::NativeServerStartup Startup() {
    server::NativeServerStartup s;
    s.LoadConfig = [this]() -> errs::Result<startup::Config> {
      ++loads;
      if (load_err) return errs::Fail(load_err);
      if (!active) return errs::Fail(errs::Errorf("app: loading: %w", setup_required));
      return config;
    };
    s.BuildInstallationHandler = [this]() -> errs::Result<server::NativeInstallationWindow> {
      server::NativeInstallationWindow window;
      window.handler = [](httpx::ResponseWriter& w, httpx::Request& r) {
        errs::Discard(w.Write("installation " + r.method + " " + r.url.path));  // in memory
      };
      window.close = [this]() -> errs::Result<void> {
        ++installation_closes;
        return {};
      };
      if (offer_setup_state) {
        window.setup_state = [this](httpx::ResponseWriter& w, httpx::Request& r,
                                    const installation::NativeActivation& activate) {
          ++setup_state_calls;
          auto handler = activate(config);
          if (!handler) {
            errs::Discard(w.Write("still installing"));  // in memory
            return;
          }
          (*handler)(w, r);
        };
      }
      return window;
    };
    s.NewServer = [this](wiring::Options options) -> errs::Result<server::NativeServerBuilt> {
      ++builds;
      EXPECT_TRUE(options.logger.has_value());
      if (build_err) return errs::Fail(build_err);
      runtime = std::make_shared<FakeNativeRuntime>(runtime_close_err);
      return server::NativeServerBuilt{
          .runtime = runtime,
          .online_clients = name_offers ? runtime.get() : nullptr,
          .backups = name_offers ? runtime.get() : nullptr,
      };
    };
    s.DatabaseFailure = [this](const errs::Error& err) -> std::optional<httpx::Handler> {
      if (!apperr::HasCode(err, "database.unreachable")) return std::nullopt;
      return httpx::Handler([](httpx::ResponseWriter& w, httpx::Request&) {
        errs::Discard(w.Write("page"));  // in memory
      });
    };
    s.OpenLogSink = [this](logx::WriteFunc console, const startup::Config& c) {
      logging::LogSink sink = logging::OpenLogSink(std::move(console), c);
      sinks.push_back(sink);
      return sink;
    };
    s.Output = [this](std::string_view line) -> errs::Result<void> {
      sync::MutexLock lock(mu);
      console += line;
      return {};
    };
    return s;
  }

  std::string Console() {
    sync::MutexLock lock(mu);
    return console;
  }

  TempDir dir;
  startup::Config config;
  const errs::Error setup_required = startup::kErrNativeInstallationSetup;
  std::atomic<bool> active = false;
  bool offer_setup_state = false;
  // Whether NewServer names the fake runtime's workstations and backups.
  bool name_offers = false;
  errs::Error load_err;
  errs::Error build_err;
  errs::Error runtime_close_err;
  std::atomic<int> loads = 0;
  std::atomic<int> builds = 0;
  std::atomic<int> installation_closes = 0;
  std::atomic<int> setup_state_calls = 0;
  std::shared_ptr<FakeNativeRuntime> runtime;
  std::vector<logging::LogSink> sinks;
  sync::Mutex mu;
  std::string console KV_GUARDED_BY(mu);
};

}  // namespace kalvento::app::apptest
