#include "internal/protocols/window/native_window_lifecycle.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "internal/platform/sync/sync.h"

namespace kalvento::window {
namespace {

class NativeLifecycleState {
 public:
  NativeLifecycleState(std::function<errs::Result<void>(const ctx::Context&)> serve,
                       std::function<void(const ctx::Context&)> exit)
      : serve_(std::move(serve)), exit_(std::move(exit)) {
    std::tie(serving_, cancel_) = ctx::WithCancel(ctx::Background());
  }
  // The serving task is joined, whoever drops the last hook.
  ~NativeLifecycleState() {
    cancel_();
    if (task_.joinable()) task_.join();
  }

  void Start(const ctx::Context& window) {
    sync::MutexLock lock(mu_);
    if (started_) return;
    started_ = true;
    task_ = std::jthread([this, window] { Run(window); });
  }

  void Shutdown() { cancel_(); }

  errs::Result<void> Finish(const errs::Error& window_err) {
    cancel_();
    sync::MutexLock lock(mu_);
    if (!started_) {
      if (window_err) return errs::Fail(window_err);
      return {};
    }
    done_.Wait(lock, [&]() KV_REQUIRES(mu_) { return result_.has_value(); });
    const errs::Error joined = errs::Join({window_err, *result_});
    if (joined) return errs::Fail(joined);
    return {};
  }

 private:
  void Run(const ctx::Context& window) {
    errs::Error err;
    try {
      if (auto served = serve_(serving_); !served) err = served.error();
    } catch (...) {
      err = errs::FromCurrentException();
    }
    if (!serving_.Done()) {
      if (!err) err = kErrNativeServerStoppedEarly;
      try {
        if (exit_) exit_(window);
      } catch (...) {
        err = errs::Join({err, errs::FromCurrentException()});
      }
    }
    sync::MutexLock lock(mu_);
    result_ = err;
    done_.NotifyAll();
  }

  std::function<errs::Result<void>(const ctx::Context&)> serve_;
  std::function<void(const ctx::Context&)> exit_;
  ctx::Context serving_;
  ctx::CancelFunc cancel_;
  sync::Mutex mu_;
  sync::CondVar done_;
  bool started_ KV_GUARDED_BY(mu_) = false;
  std::optional<errs::Error> result_ KV_GUARDED_BY(mu_);
  std::jthread task_;
};

}  // namespace

NativeWindowLifecycle NativeServerWindowLifecycle(
    std::function<errs::Result<void>(const ctx::Context&)> serve,
    std::function<void(const ctx::Context&)> exit) {
  auto state = std::make_shared<NativeLifecycleState>(std::move(serve), std::move(exit));
  return NativeWindowLifecycle{
      .start = [state](const ctx::Context& window) { state->Start(window); },
      .shutdown = [state](const ctx::Context&) { state->Shutdown(); },
      .finish = [state](const errs::Error& window_err) { return state->Finish(window_err); },
  };
}

}  // namespace kalvento::window
