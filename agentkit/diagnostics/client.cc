/*
 * Moves events from the threads that capture them to one background task, through a queue that a
 * single mutex guards. Capture builds an event and appends it, Run takes events from the front and
 * sends them one after another, and Flush and Close work on the same queue and flags. One
 * condition variable announces changes to that state, so each waiter tests its own predicate again
 * after a wake-up.
 */
#include "agentkit/diagnostics/client.h"

#include <random>
#include <utility>

#include "internal/platform/encoding/hex.h"
#include "internal/platform/ossl/random.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::agentkit::diagnostics {
namespace {

std::string NewEventID() {
  errs::Result<std::string> bytes = ossl::RandomBytes(16);
  if (bytes) return encoding::EncodeHex(*bytes);
  // An identifier only has to be unique, not secret.
  std::random_device device;
  std::string fallback(16, '\0');
  for (char& b : fallback) b = static_cast<char>(device() & 0xFF);
  return encoding::EncodeHex(fallback);
}

}  // namespace

ReportClient::ReportClient(std::unique_ptr<Sender> sender, EventBuilder builder, clock::NowFunc now,
                           QueueOptions options)
    : sender_(std::move(sender)),
      builder_(std::move(builder)),
      now_(now ? std::move(now) : clock::NowFunc(clock::Now)),
      options_(options) {
  std::tie(root_, cancel_) = ctx::WithCancel(ctx::Background());
  // Started last, because Run uses the root context, the queue and the options from its first
  // moments.
  task_ = std::jthread([this] { Run(); });
}

ReportClient::~ReportClient() { Close(); }

bool ReportClient::Capture(const ClientEvent& event) {
  {
    sync::MutexLock lock(mu_);
    if (closed_) return false;
  }
  OutgoingEvent out;
  out.event_id = NewEventID();
  out.timestamp = now_();
  std::optional<std::string> json =
      builder_ ? builder_(out.event_id, out.timestamp, event) : std::nullopt;
  if (!json) return false;
  out.json = std::move(*json);
  // The builder ran without the lock, so the client may have closed or the queue filled up
  // meanwhile; both are tested again here. With a queue size of 32, an event that finds 32 waiting
  // is dropped; the one being sent no longer counts.
  sync::MutexLock lock(mu_);
  if (closed_ || queue_.size() >= options_.queue_size) return false;
  queue_.push_back(std::move(out));
  changed_.NotifyAll();
  return true;
}

bool ReportClient::Flush(std::chrono::nanoseconds timeout) {
  sync::MutexLock lock(mu_);
  return changed_.WaitFor(
             lock, timeout,
             [this]() KV_REQUIRES(mu_) { return closed_ || (queue_.empty() && !sending_); }) &&
         queue_.empty() && !sending_;
}

void ReportClient::Close() {
  {
    sync::MutexLock lock(mu_);
    if (closed_) return;
    closed_ = true;
    queue_.clear();
    changed_.NotifyAll();
  }
  // Runs after the lock is released: the task needs the mutex to finish its round, so joining
  // while holding it would deadlock.
  cancel_();
  if (task_.joinable()) task_.join();
}

void ReportClient::Run() {
  try {
    for (;;) {
      OutgoingEvent event;
      {
        sync::MutexLock lock(mu_);
        changed_.Wait(lock, [this]() KV_REQUIRES(mu_) { return closed_ || !queue_.empty(); });
        if (closed_) return;
        event = std::move(queue_.front());
        queue_.pop_front();
        // Set under the same lock as the removal, so Flush cannot see an empty queue and an idle
        // task while this event is still in hand.
        sending_ = true;
      }
      try {
        // The context derives from the root, so a send ends at its own time-out or when Close
        // cancels, whichever comes first.
        auto [c, cancel] = ctx::WithTimeout(root_, options_.send_timeout);
        errs::Discard(sender_->Send(c, event));
        cancel();
      } catch (...) {
        // A failing send loses this event only; the task goes on.
      }
      sync::MutexLock lock(mu_);
      sending_ = false;
      changed_.NotifyAll();
    }
  } catch (...) {
    // Reporting ends here; the program goes on without it.
  }
}

}  // namespace kalvento::agentkit::diagnostics
