#pragma once

// The crash-report client: it stamps each event with an identifier and a
// time, lets the owner's builder turn it into the wire event, and queues the
// result for its one sending task. Nothing here waits for the network: a
// full queue drops the event.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "agentkit/diagnostics/details.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::agentkit::diagnostics {

// An event as the owner hands it to the client.
struct ClientEvent {
  // Empty for a plain error event; other kinds carry their own type.
  std::string type;
  std::map<std::string, std::string> tags;
  std::optional<Details> details;
};

// One event ready for the wire.
struct OutgoingEvent {
  std::string event_id;  // 32 lower-case hexadecimal digits
  clock::Instant timestamp;
  std::string json;  // the event's JSON text
};

// Carries one event to the crash-report service. Called by the sending task
// only, one event at a time.
class Sender {
 public:
  virtual ~Sender() = default;
  virtual errs::Result<void> Send(const ctx::Context& c, const OutgoingEvent& event) = 0;
};

// The last step before an event is queued: the wire event's JSON, or none to
// drop the event.
using EventBuilder = std::function<std::optional<std::string>(
    const std::string& event_id, clock::Instant timestamp, const ClientEvent& event)>;

struct QueueOptions {
  std::size_t queue_size = 32;
  std::chrono::nanoseconds send_timeout = std::chrono::seconds(3);
};

class ReportClient {
 public:
  // Starts the sending task. `now` stamps events (the system clock when
  // absent).
  ReportClient(std::unique_ptr<Sender> sender, EventBuilder builder, clock::NowFunc now,
               QueueOptions options = {});
  // Closes the client.
  ~ReportClient();
  ReportClient(const ReportClient&) = delete;
  ReportClient& operator=(const ReportClient&) = delete;

  // Builds and queues the event; false when it was dropped (by the builder,
  // by a full queue, or after Close).
  bool Capture(const ClientEvent& event);

  // Waits until everything queued was sent (or failed to send); false when
  // the time-out came first.
  bool Flush(std::chrono::nanoseconds timeout);

  // Stops the sending task: a send under way is cancelled, queued events are
  // dropped. A second call does nothing.
  void Close();

 private:
  void Run();

  std::unique_ptr<Sender> sender_;
  EventBuilder builder_;
  clock::NowFunc now_;
  QueueOptions options_;
  // Ends every send when the client closes.
  ctx::Context root_;
  ctx::CancelFunc cancel_;

  sync::Mutex mu_;
  sync::CondVar changed_;
  std::deque<OutgoingEvent> queue_ KV_GUARDED_BY(mu_);
  bool sending_ KV_GUARDED_BY(mu_) = false;
  bool closed_ KV_GUARDED_BY(mu_) = false;
  std::jthread task_;
};

}  // namespace kalvento::agentkit::diagnostics
