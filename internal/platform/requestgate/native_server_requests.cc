#include "internal/platform/requestgate/native_server_requests.h"

#include "internal/platform/sync/sync.h"

namespace kalvento::requestgate {

std::shared_ptr<NativeServerRequests> NativeServerRequests::New(ClosedAnswer closed) {
  return std::shared_ptr<NativeServerRequests>(new NativeServerRequests(std::move(closed)));
}

NativeServerRequests::NativeServerRequests(ClosedAnswer closed)
    : closed_answer_(std::move(closed)) {
  std::tie(ctx_, cancel_) = ctx::WithCancel(ctx::Background());
}

void NativeServerRequests::Serve(httpx::ResponseWriter& w, httpx::Request& r,
                                 const httpx::Handler& next) {
  {
    sync::MutexLock lock(mu_);
    if (closed_) {
      closed_answer_(w);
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

}  // namespace kalvento::requestgate
