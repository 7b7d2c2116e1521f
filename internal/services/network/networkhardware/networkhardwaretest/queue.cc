/*
 * Reaches into the broker's private state to place entries and drive them through their states, so
 * tests can exercise the broker without a real producer. Each method takes the broker's own mutex.
 * Enqueue also keeps the counters, the device set and the entry in step, which ReleaseIfDue later
 * works from.
 */
#include "internal/services/network/networkhardware/networkhardwaretest/queue.h"

#include <utility>

#include "internal/services/network/networkhardware/codec.h"

namespace kalvento::networkhardware::networkhardwaretest {

errs::Result<void> Queue::Enqueue(const Binding& binding, std::string owner, Command command,
                                  clock::Instant until, clock::Instant claim_until,
                                  std::int64_t weight) {
  // A copy is checked, not the command itself: ValidFrame wants the document's size in
  // payload_bytes and no bytes in the job, while the queued command must keep its document.
  FrameMetadata meta;
  meta.command = command;
  if (meta.command.job) {
    meta.payload_bytes = static_cast<std::int64_t>(meta.command.job->document.bytes.size());
    detail::Wipe(meta.command.job->document.bytes);
  }
  if (!ValidFrame(broker_->limits(), meta)) return std::unexpected(kErrDenied);
  Broker& b = *broker_;
  sync::MutexLock lock(b.mu_);
  const std::string id = command.notice.id;
  // A taken id is refused before any counter changes, so a refusal leaves the broker as it was.
  if (b.entries_.contains(id)) return std::unexpected(kErrDenied);
  Broker::Entry e;
  e.notice = command.notice;
  e.binding = binding;
  e.owner = owner;
  e.until = until;
  e.claim_until = claim_until;
  e.state = "queued";
  // The owner is moved only here, after e.owner has taken its copy. Likewise the command is moved
  // last, once its notice and kind have been read.
  e.reservation =
      Broker::Reservation{binding, std::move(owner), command.notice.kind, false, false, weight};
  e.command = std::move(command);
  b.devices_[binding].insert(e.reservation.kind);
  b.reserved_ += weight;
  if (e.reservation.kind == kKindPrint) {
    ++b.prints_;
  } else {
    ++b.inventories_;
  }
  b.entries_.emplace(id, std::move(e));
  // Fired with the entry in place and the lock still held.
  b.SignalChange();
  return {};
}

void Queue::MarkUnknown(std::string_view id) {
  sync::MutexLock lock(broker_->mu_);
  auto it = broker_->entries_.find(id);
  // Entries in another state are left alone, and so is an id that is not found; the result is
  // dropped along with the change.
  if (it != broker_->entries_.end() && it->second.state == "claimed") {
    it->second.state = "unknown";
    it->second.result.reset();
  }
}

void Queue::Retire(std::string_view id) {
  sync::MutexLock lock(broker_->mu_);
  auto it = broker_->entries_.find(id);
  if (it != broker_->entries_.end()) it->second.retired = true;
}

void Queue::End(std::string_view id) {
  sync::MutexLock lock(broker_->mu_);
  auto it = broker_->entries_.find(id);
  if (it == broker_->entries_.end()) return;
  // Set before the call, which decides whether the reservation can go now or has to wait.
  it->second.reservation.ended = true;
  broker_->ReleaseIfDue(it->second.reservation, &it->second);
}

std::string Queue::State(std::string_view id) const {
  sync::MutexLock lock(broker_->mu_);
  auto it = broker_->entries_.find(id);
  return it == broker_->entries_.end() ? std::string() : it->second.state;
}

std::optional<Result> Queue::StoredResult(std::string_view id) const {
  sync::MutexLock lock(broker_->mu_);
  auto it = broker_->entries_.find(id);
  if (it == broker_->entries_.end()) return std::nullopt;
  return it->second.result;
}

bool Queue::Done(std::string_view id) const {
  std::shared_ptr<Signal> done;
  {
    sync::MutexLock lock(broker_->mu_);
    auto it = broker_->entries_.find(id);
    if (it == broker_->entries_.end()) return false;
    // The shared pointer is copied under the lock and asked after it, so the signal outlives its
    // entry if that is removed in between.
    done = it->second.done;
  }
  return done->Fired();
}

Counts Queue::Reservations() const {
  sync::MutexLock lock(broker_->mu_);
  return Counts{broker_->reserved_, broker_->prints_, broker_->inventories_, broker_->acks_,
                broker_->devices_.size()};
}

}  // namespace kalvento::networkhardware::networkhardwaretest
