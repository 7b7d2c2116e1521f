#pragma once

// What the handler's tests share: a settable clock, recorders that keep what
// they are given, a handler built from test options, and requests served
// in-process.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "internal/domain/monitoring/error_ring.h"
#include "internal/httpapi/httpapi.h"
#include "internal/httpapi/options.h"
#include "internal/kernel/auth/activity.h"
#include "internal/kernel/auth/signer.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/httpx/recorder.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/platform/logx/logger.h"
#include "internal/platform/sync/sync.h"
#include "internal/webui/tree.h"

namespace kalvento::httpapi::fixtures {

inline constexpr std::string_view kSignerKey = "0123456789abcdef0123456789abcdef";
inline constexpr std::string_view kIndexPage = "<!doctype html><title>Kalvento</title>";

// A clock that stands still until a test moves it; safe from many threads.
class ManualClock {
 public:
  ManualClock() : ns_(std::make_shared<std::atomic<std::int64_t>>(Start())) {}
  clock::NowFunc Func() const {
    return [ns = ns_] { return clock::Instant(std::chrono::nanoseconds(ns->load())); };
  }
  void Advance(std::chrono::nanoseconds d) { ns_->fetch_add(d.count()); }

 private:
  static std::int64_t Start() {
    return clock::ParseRFC3339("2026-03-02T09:00:00Z")->time_since_epoch().count();
  }
  std::shared_ptr<std::atomic<std::int64_t>> ns_;
};

// Keeps every event; fails every Record while `fail` is set.
class KeptActivity final : public domain::monitoring::ActivityRecorder {
 public:
  errs::Result<void> Record(const domain::monitoring::ActivityEvent& event) override {
    sync::MutexLock lock(mu_);
    events_.push_back(event);
    if (fail_) return errs::Fail(errs::New("activity log closed"));
    return {};
  }
  std::vector<domain::monitoring::ActivityEvent> events() const {
    sync::MutexLock lock(mu_);
    return events_;
  }
  void set_fail(bool fail) {
    sync::MutexLock lock(mu_);
    fail_ = fail;
  }

 private:
  mutable sync::Mutex mu_;
  std::vector<domain::monitoring::ActivityEvent> events_ KV_GUARDED_BY(mu_);
  bool fail_ KV_GUARDED_BY(mu_) = false;
};

// The recent-fault ring of the monitoring domain behind the recorder
// interface, as the application runtime wires it.
class RingFaults final : public domain::monitoring::FaultRecorder {
 public:
  RingFaults() : ring_(clock::Now) {}
  std::vector<domain::monitoring::FaultEntry> Recent(const tenant::ID& t, int limit) override {
    std::vector<domain::monitoring::FaultEntry> out;
    for (const auto& e : ring_.Entries(t, limit)) {
      out.push_back(
          domain::monitoring::FaultEntry{clock::FormatRFC3339(e.at), e.method, e.path, e.error});
    }
    return out;
  }
  void Record(const tenant::ID& t, std::string_view method, std::string_view path,
              std::string_view code) override {
    ring_.Record(t, domain::monitoring::Fault{std::string(method), std::string(path),
                                              std::string(code), ""});
  }

 private:
  domain::monitoring::ErrorRing ring_;
};

class FixedSetup final : public setup::SetupState {
 public:
  explicit FixedSetup(errs::Result<bool> required) : required_(std::move(required)) {}
  errs::Result<bool> Required(const ctx::Context&) override { return required_; }

 private:
  errs::Result<bool> required_;
};

class FixedPolicy final : public sessionpolicy::SessionPolicy {
 public:
  explicit FixedPolicy(std::int64_t seconds) : seconds_(seconds) {}
  errs::Result<std::int64_t> Load(const ctx::Context&) override { return seconds_.load(); }
  errs::Result<void> Save(const ctx::Context&, std::int64_t seconds) override {
    seconds_ = seconds;
    return {};
  }

 private:
  std::atomic<std::int64_t> seconds_;
};

inline tenant::ID Pharmacy(std::string_view name) { return *tenant::Parse(name); }

// Options with a one-page bundle, sessions over the manual clock and the
// given recorders; tests change what they need before building.
struct Fixture {
  ManualClock clock;
  std::shared_ptr<logx::CaptureHandler> log = std::make_shared<logx::CaptureHandler>();
  std::shared_ptr<KeptActivity> activity = std::make_shared<KeptActivity>();
  std::shared_ptr<RingFaults> faults = std::make_shared<RingFaults>();
  kalvento::auth::Signer signer =
      *kalvento::auth::NewSigner(kSignerKey, {kalvento::auth::WithClock(clock.Func())});
  kalvento::auth::Activity idle =
      *kalvento::auth::NewActivity({kalvento::auth::WithActivityClock(clock.Func())});
  Options options = DefaultOptions();

  Options DefaultOptions() const {
    Options o;
    // The chain's tests stand in handlers of their own for the families.
    o.core_routes_only = true;
    o.web_fs = webui::Tree::FromFiles(
        {{"index.html", std::string(kIndexPage)}, {"app.js", "console.log(1)"}});
    o.logger = logx::Logger(log);
    o.activity = activity.get();
    o.faults = faults.get();
    o.sessions =
        chain::SessionOptions{.policy = nullptr, .signer = signer, .activity = idle, .cookie = {}};
    return o;
  }

  std::unique_ptr<API> Build() const {
    auto api = New(options);
    EXPECT_TRUE(api.has_value()) << (api ? "" : api.error().Message());
    return std::move(*api);
  }

  // A session token of the pharmacy "apo-1".
  std::string Token(authz::Role role = authz::Role::kAdmin,
                    tenant::ID pharmacy = Pharmacy("apo-1")) const {
    return *signer.Issue(kalvento::auth::Identity{.subject = "acct-1",
                                                  .scope = authz::Scope::kTenant,
                                                  .tenant = std::move(pharmacy),
                                                  .role = role,
                                                  .version = 1});
  }

  // A session token of a platform administrator, who reaches no
  // pharmacy's data.
  std::string PlatformToken() const {
    return *signer.Issue(kalvento::auth::Identity{.subject = "root",
                                                  .scope = authz::Scope::kPlatform,
                                                  .tenant = tenant::ID(),
                                                  .role = authz::Role::kAdmin,
                                                  .version = 1});
  }

  // The "request" lines logged so far.
  std::vector<std::string> RequestLines() const {
    std::vector<std::string> out;
    for (const std::string& line : log->Lines()) {
      if (line.find(" msg=request ") != std::string::npos) out.push_back(line);
    }
    return out;
  }
};

// A request as the server would hand it over, from a remote peer unless
// remote_addr is cleared.
inline httpx::Request MakeRequest(std::string method, std::string_view target,
                                  std::vector<std::pair<std::string, std::string>> headers = {},
                                  std::optional<std::string> body = std::nullopt) {
  httpx::Request r;
  r.method = std::move(method);
  r.target = std::string(target);
  r.url = *httpx::ParseTarget(target);
  r.host = "kalvento.example";
  r.remote_addr = "192.0.2.7:51000";
  for (auto& [name, value] : headers) r.header.Add(name, value);
  if (body) {
    r.content_length = static_cast<std::int64_t>(body->size());
    r.body = httpx::StringBody(std::move(*body));
  }
  return r;
}

struct Served {
  int status = 0;
  httpx::Header header;
  std::string body;
};

inline Served Serve(const API& api, httpx::Request r) {
  httpx::ResponseRecorder rec;
  api.ServeHTTP(rec, r);
  return Served{rec.code(), rec.result_header(), rec.body()};
}

}  // namespace kalvento::httpapi::fixtures
