/*
 * Runs one background task that listens on both channels and hands what it hears to the caller's
 * events, and also builds and reads the document payloads. The constructor starts the task; it
 * connects, listens, waits and starts over after a pause until Close cancels the shared context.
 * Document payloads are parsed before their event, platform payloads go on as received.
 */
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

// Cancelling ctx_ ends the waits in Run, so the join can finish. Must not be called from an event,
// since the task would then join itself.
void PlatformListener::Close() {
  if (cancel_) cancel_();
  if (task_.joinable()) task_.join();
}

void PlatformListener::Run(std::stop_token stop) {
  const std::string listen = "LISTEN " + std::string(kPlatformChannel);
  const std::string listen_documents = "LISTEN " + std::string(kDocumentChannel);
  while (!stop.stop_requested() && !ctx_.Err()) {
    try {
      auto conn = pg::Conn::Connect(ctx_, internal::StoreAccess::Db(store_).pool().config());
      if (conn && (*conn)->Exec(ctx_, listen) && (*conn)->Exec(ctx_, listen_documents)) {
        // Comes after both LISTEN statements succeeded, so what the handler reads afresh from here
        // on is covered by later announcements.
        if (events_.on_listening) events_.on_listening();
        for (;;) {
          auto notes = (*conn)->WaitForNotifications(ctx_);
          if (!notes) break;
          for (const pg::Conn::Notification& note : *notes) {
            if (note.channel == kPlatformChannel && events_.on_change) {
              events_.on_change(note.payload);
            } else if (note.channel == kDocumentChannel && events_.on_document) {
              if (auto doc = ParseDocumentAnnouncement(note.payload)) events_.on_document(*doc);
            }
          }
        }
        // Also reached when Close ends the wait, so on_lost can run during a normal shutdown.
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

std::string DocumentAnnouncement(const tenant::ID& tenant, std::string_view collection,
                                 std::string_view id) {
  std::string out = tenant.String();
  out += '/';
  out += collection;
  out += '/';
  out += id;
  return out;
}

std::optional<AnnouncedDocument> ParseDocumentAnnouncement(std::string_view payload) {
  const std::size_t first = payload.find('/');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = payload.find('/', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto tenant = tenant::ParseScope(payload.substr(0, first));
  if (!tenant) return std::nullopt;
  // The collection and id are views into payload and must not outlive it. In "t/orders/7" the
  // slashes are at 1 and 8, giving 6 characters from 2 and the id from 9; further slashes stay in
  // the id.
  return AnnouncedDocument{.tenant = *std::move(tenant),
                           .collection = payload.substr(first + 1, second - first - 1),
                           .id = payload.substr(second + 1)};
}

bool Announces(std::string_view announcement, std::string_view collection, std::string_view id) {
  // Checking the length first keeps the index below in range: settings and setup need 8 + 1 + 5 =
  // 14 characters.
  return announcement.size() == collection.size() + 1 + id.size() &&
         announcement.starts_with(collection) && announcement[collection.size()] == '/' &&
         announcement.ends_with(id);
}

}  // namespace kalvento::store::postgres
