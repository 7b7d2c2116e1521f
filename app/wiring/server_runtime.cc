/*
 * Shuts a running server down in a fixed order: the cycles, the listener, the activity log, then
 * the store. Listen and Run hand over the background objects and belong before the stop, because
 * StopBackground acts once and would not stop anything handed over later. The destructor goes
 * through Close, so an explicit Close beforehand turns it into a no-op.
 */
#include "app/wiring/server_runtime.h"

#include "app/logging/activity_log.h"
#include "app/wiring/cycles_start.h"
#include "internal/httpapi/httpapi.h"
#include "internal/store/postgres/listener.h"

namespace kalvento::app::wiring {

ServerRuntime::ServerRuntime(std::shared_ptr<const HandlerParts> parts, store::Store& store,
                             logging::RuntimeActivity& activity, std::shared_ptr<httpapi::API> api)
    : parts_(std::move(parts)), store_(store), activity_(activity), api_(std::move(api)) {}

ServerRuntime::~ServerRuntime() { errs::Discard(Close()); }

void ServerRuntime::Listen(std::unique_ptr<store::postgres::PlatformListener> listener) {
  listener_ = std::move(listener);
}

void ServerRuntime::Run(std::unique_ptr<RuntimeCycles> cycles) {
  cycles_ = std::move(cycles);
  if (cycles_ != nullptr) cycles_->Start();
}

void ServerRuntime::StopBackground() {
  // The guard keeps the background work to one stop.
  std::call_once(background_once_, [this] {
    if (cycles_ != nullptr) cycles_->Stop();
    if (listener_ != nullptr) listener_->Close();
  });
}

errs::Result<void> ServerRuntime::Close() {
  std::call_once(close_once_, [this] {
    StopBackground();
    // Both closes are attempted even if the first fails, and the joined error is kept for later
    // callers.
    errs::Error activity_err;
    if (auto r = activity_.Close(); !r) activity_err = r.error();
    errs::Error store_err;
    if (auto r = store_.Close(); !r) store_err = r.error();
    close_err_ = errs::Join({activity_err, store_err});
  });
  if (close_err_) return errs::Fail(close_err_);
  return {};
}

}  // namespace kalvento::app::wiring
