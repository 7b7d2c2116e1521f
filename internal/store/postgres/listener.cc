#include "internal/store/postgres/listener.h"

#include <chrono>
#include <string>
#include <utility>

#include "internal/platform/pg/conn.h"
#include "internal/store/postgres/store_internal.h"

namespace kalvento::store::postgres {

namespace {

// The pause before connecting again after the connection was lost or could
// not be made.
constexpr std::chrono::milliseconds kRetryPause{500};

}  // namespace

PlatformListener::PlatformListener(Store& store, PlatformEvents events)
    : store_(store), events_(std::move(events)) {
  std::tie(ctx_, cancel_) = ctx::WithCancel(ctx::Background());
  task_ = std::jthread([this](std::stop_token stop) { Run(std::move(stop)); });
}

void PlatformListener::Close() {
  if (cancel_) cancel_();
  if (task_.joinable()) task_.join();
}

void PlatformListener::Run(std::stop_token stop) {
  const std::string listen = "LISTEN " + std::string(kPlatformChannel);
  while (!stop.stop_requested() && !ctx_.Err()) {
    try {
      auto conn = pg::Conn::Connect(ctx_, internal::StoreAccess::Db(store_).pool().config());
      if (conn && (*conn)->Exec(ctx_, listen)) {
        if (events_.on_listening) events_.on_listening();
        for (;;) {
          auto notes = (*conn)->WaitForNotifications(ctx_);
          if (!notes) break;
          for (const pg::Conn::Notification& note : *notes) {
            if (note.channel == kPlatformChannel && events_.on_change) {
              events_.on_change(note.payload);
            }
          }
        }
        if (events_.on_lost) events_.on_lost();
      }
    } catch (...) {
      // A failing event handler must not end the task silently; what it
      // held is forgotten as after a lost connection.
      if (events_.on_lost) events_.on_lost();
    }
    if (ctx::Sleep(ctx_, kRetryPause)) return;
  }
}

bool Announces(std::string_view announcement, std::string_view collection, std::string_view id) {
  return announcement.size() == collection.size() + 1 + id.size() &&
         announcement.starts_with(collection) && announcement[collection.size()] == '/' &&
         announcement.ends_with(id);
}

}  // namespace kalvento::store::postgres
