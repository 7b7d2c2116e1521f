/*
 * Gates requests so that serving can be closed underneath them. Serve either refuses a request or
 * counts it in under the lock, runs the handler under a context that also ends with the gate's
 * own, and counts it out again. Close shuts the gate first, then cancels what is running, then
 * waits until the count is zero; a handler that called Close on its own gate would wait for
 * itself.
 */
#include "app/server/native_server_requests.h"

#include "internal/httpapi/response/problem.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::app::server {

std::shared_ptr<NativeServerRequests> NativeServerRequests::New() {
  return std::shared_ptr<NativeServerRequests>(new NativeServerRequests());
}

NativeServerRequests::NativeServerRequests() {
  std::tie(ctx_, cancel_) = ctx::WithCancel(ctx::Background());
}

void AnswerNativeServerUnavailable(httpx::ResponseWriter& w) {
  httpapi::response::Error(w, apperr::New("internal.unavailable"));
}

void NativeServerRequests::Serve(httpx::ResponseWriter& w, httpx::Request& r,
                                 const httpx::Handler& next) {
  {
    sync::MutexLock lock(mu_);
    if (closed_) {
      AnswerNativeServerUnavailable(w);
      return;
    }
    ++active_;
  }
  // Counted out on every way out, also when the handler throws.
  struct CountOut {
    NativeServerRequests* gate;
    ~CountOut() {
      sync::MutexLock lock(gate->mu_);
      if (--gate->active_ == 0) gate->idle_.NotifyAll();
    }
  } count_out{this};

  const ctx::Context outer = r.context;
  auto [inner, cancel] = ctx::WithCancel(outer);
  const ctx::StopFunc unlink = ctx::AfterFunc(ctx_, cancel);
  // Destroyed before count_out, so the request's context is cancelled and put back before Close
  // can see the count drop.
  struct Release {
    const ctx::StopFunc& unlink;
    const ctx::CancelFunc& cancel;
    httpx::Request& r;
    const ctx::Context& outer;
    ~Release() {
      unlink();
      cancel();
      r.context = outer;
    }
  } release{unlink, cancel, r, outer};
  r.context = inner;
  next(w, r);
}

httpx::Handler NativeServerRequests::Wrap(httpx::Handler next) {
  // The handler shares ownership of the gate and may outlive whoever wrapped it; shared_from_this
  // needs the shared_ptr that New creates.
  return [gate = shared_from_this(), next = std::move(next)](
             httpx::ResponseWriter& w, httpx::Request& r) { gate->Serve(w, r, next); };
}

void NativeServerRequests::Close() {
  {
    sync::MutexLock lock(mu_);
    closed_ = true;
  }
  // Outside the lock: ending the requests' contexts runs their clean-ups.
  cancel_();
  sync::MutexLock lock(mu_);
  idle_.Wait(lock, [&]() KV_REQUIRES(mu_) { return active_ == 0; });
}

}  // namespace kalvento::app::server
