#pragma once

// What the tests of the server's start share: requests as the window hands
// them over, their recorded answers, and a runtime stand-in whose serving
// and closing the tests can watch.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/native_server.h"
#include "internal/platform/httpx/recorder.h"

namespace kalvento::app::fixtures {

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

// Whether an answer is the fault internal.unavailable.
inline bool NativeUnavailable(const NativeAnswer& a) {
  return a.code == 503 && a.body.find(R"("code":"internal.unavailable")") != std::string::npos;
}

// A runtime that answers "runtime <path>", serves until its context ends
// (or returns at once when told to), and closes with a given result.
class FakeNativeRuntime final : public NativeServerRuntime {
 public:
  explicit FakeNativeRuntime(errs::Error close_err = {}) : close_err_(std::move(close_err)) {}

  httpx::Handler Handler() override {
    return [](httpx::ResponseWriter& w, httpx::Request& r) {
      errs::Discard(w.Write("runtime " + r.url.path));  // recorders never fail
    };
  }
  errs::Result<void> Serve(const ctx::Context& c) override {
    {
      std::lock_guard lock(mu_);
      ++serves_;
      serving_ = true;
      changed_.notify_all();
    }
    if (!end_at_once_) c.Wait();
    std::lock_guard lock(mu_);
    serving_ = false;
    changed_.notify_all();
    return {};
  }
  errs::Result<void> Close() override {
    ++closes_;
    if (close_err_) return errs::Fail(close_err_);
    return {};
  }

  // Blocks until Serve has been entered (and is still running).
  void AwaitServing() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return serving_; });
  }
  int Serves() {
    std::lock_guard lock(mu_);
    return serves_;
  }
  int Closes() const { return closes_; }
  void EndServingAtOnce() { end_at_once_ = true; }

 private:
  errs::Error close_err_;
  std::mutex mu_;
  std::condition_variable changed_;
  int serves_ = 0;
  bool serving_ = false;
  std::atomic<int> closes_ = 0;
  std::atomic<bool> end_at_once_ = false;
};

}  // namespace kalvento::app::fixtures
