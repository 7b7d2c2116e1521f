#include "agentkit/diagnostics/client.h"

#include <random>
#include <utility>

#include "internal/platform/encoding/hex.h"
#include "internal/platform/ossl/random.h"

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
  task_ = std::jthread([this] { Run(); });
}

ReportClient::~ReportClient() { Close(); }

bool ReportClient::Capture(const ClientEvent& event) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
  }
  OutgoingEvent out;
  out.event_id = NewEventID();
  out.timestamp = now_();
  std::optional<std::string> json =
      builder_ ? builder_(out.event_id, out.timestamp, event) : std::nullopt;
  if (!json) return false;
  out.json = std::move(*json);
  std::lock_guard lock(mu_);
  if (closed_ || queue_.size() >= options_.queue_size) return false;
  queue_.push_back(std::move(out));
  changed_.notify_all();
  return true;
}

bool ReportClient::Flush(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout,
                           [this] { return closed_ || (queue_.empty() && !sending_); }) &&
         queue_.empty() && !sending_;
}

void ReportClient::Close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    queue_.clear();
    changed_.notify_all();
  }
  cancel_();
  if (task_.joinable()) task_.join();
}

void ReportClient::Run() {
  try {
    for (;;) {
      OutgoingEvent event;
      {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [this] { return closed_ || !queue_.empty(); });
        if (closed_) return;
        event = std::move(queue_.front());
        queue_.pop_front();
        sending_ = true;
      }
      try {
        auto [c, cancel] = ctx::WithTimeout(root_, options_.send_timeout);
        errs::Discard(sender_->Send(c, event));
        cancel();
      } catch (...) {
        // A failing send loses this event only; the task goes on.
      }
      std::lock_guard lock(mu_);
      sending_ = false;
      changed_.notify_all();
    }
  } catch (...) {
    // Reporting ends here; the program goes on without it.
  }
}

}  // namespace kalvento::agentkit::diagnostics
