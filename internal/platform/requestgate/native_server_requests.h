#pragma once

// The gate in front of a native server's handlers: it counts the requests in
// flight, gives each a context that also ends when the gate is cancelled,
// and once closed answers every new request internal.unavailable. Close
// waits for the requests in flight, so whatever they use can be closed
// safely afterwards.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::requestgate {

class NativeServerRequests : public std::enable_shared_from_this<NativeServerRequests> {
 public:
  // What a closed gate answers every new request.
  using ClosedAnswer = std::function<void(httpx::ResponseWriter&)>;

  static std::shared_ptr<NativeServerRequests> New(ClosedAnswer closed);
  NativeServerRequests(const NativeServerRequests&) = delete;
  NativeServerRequests& operator=(const NativeServerRequests&) = delete;

  // Serves one request through the gate with next.
  void Serve(httpx::ResponseWriter& w, httpx::Request& r, const httpx::Handler& next);
  // next behind the gate; the handler keeps the gate alive.
  httpx::Handler Wrap(httpx::Handler next);

  // The gate's own context; cancelling it ends every request in flight.
  const ctx::Context& Context() const { return ctx_; }
  void Cancel() const { cancel_(); }

  // Refuses new requests, cancels those in flight and waits until they
  // have finished. Safe to call more than once.
  void Close();

 private:
  explicit NativeServerRequests(ClosedAnswer closed);

  const ClosedAnswer closed_answer_;

  sync::Mutex mu_;
  sync::CondVar idle_;
  bool closed_ KV_GUARDED_BY(mu_) = false;
  std::size_t active_ KV_GUARDED_BY(mu_) = 0;
  ctx::Context ctx_;
  ctx::CancelFunc cancel_;
};

}  // namespace kalvento::requestgate
