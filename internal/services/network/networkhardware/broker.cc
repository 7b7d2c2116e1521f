#include "internal/services/network/networkhardware/broker.h"

#include "internal/platform/jsonx/jsonx.h"
#include "internal/platform/ossl/secret.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/services/scalecontrol/scalecontrol.h"

namespace kalvento::networkhardware {

namespace {

constexpr std::string_view kQueued = "queued";
constexpr std::string_view kClaimed = "claimed";
constexpr std::string_view kUnknown = "unknown";
constexpr std::string_view kCompleted = "completed";
constexpr std::string_view kFinished = "finished";

constexpr std::size_t kLargeInventoryLimit = 4 * 1024 * 1024;
constexpr std::size_t kLargeCommissionLimit = 512 * 1024;
constexpr std::size_t kSmallLimit = 16 * 1024;

std::size_t AckLimit(std::string_view kind) {
  if (kind == kKindPrinters) return kLargeInventoryLimit;
  if (kind == kKindScalePorts || kind == kKindScaleSniff) return kLargeCommissionLimit;
  return kSmallLimit;
}

}  // namespace

void Signal::Fire() {
  sync::MutexLock lock(mu_);
  fired_ = true;
  cv_.NotifyAll();
}

bool Signal::Fired() {
  sync::MutexLock lock(mu_);
  return fired_;
}

bool Signal::Wait(const ctx::Context& c, std::chrono::steady_clock::time_point deadline) {
  // The context's end wakes the waiters without firing the signal; each
  // waiter looks at its own context.
  const ctx::StopFunc stop = ctx::AfterFunc(c, [this] {
    sync::MutexLock lock(mu_);
    cv_.NotifyAll();
  });
  bool fired = false;
  {
    sync::MutexLock lock(mu_);
    cv_.WaitUntil(lock, deadline, [this, &c]() KV_REQUIRES(mu_) { return fired_ || c.Done(); });
    fired = fired_;
  }
  stop();
  return fired;
}

Broker::Broker(Clock now, Limits limits, std::chrono::nanoseconds poll_wait)
    : now_(std::move(now)), limits_(limits), poll_wait_(poll_wait) {}

void Broker::SignalChange() {
  changed_->Fire();
  changed_ = std::make_shared<Signal>();
}

Broker::Entry* Broker::Find(std::string_view id, const Binding& binding) {
  auto it = entries_.find(id);
  if (it == entries_.end() || !(it->second.binding == binding)) return nullptr;
  return &it->second;
}

void Broker::ReleaseIfDue(Reservation& r, const Entry* entry) {
  if (!r.ended || r.released) return;
  if (entry != nullptr && (entry->transfer || entry->ack_reading)) return;
  r.released = true;
  auto it = devices_.find(r.bound);
  if (it != devices_.end()) {
    it->second.erase(r.kind);
    if (it->second.empty()) devices_.erase(it);
  }
  reserved_ -= r.weight;
  if (r.kind == kKindPrint) {
    --prints_;
  } else {
    --inventories_;
  }
}

errs::Result<std::string> Bound::Identity(const ctx::Context& c, std::string_view kind) const {
  if (!owner_) return std::unexpected(kErrDenied);
  auto [identity, found] = owner_(c, kind);
  if (!found || identity.empty()) return std::unexpected(kErrDenied);
  return identity;
}

errs::Result<Notice> Bound::Poll(const ctx::Context& c) {
  KV_ASSIGN_OR_RETURN(const std::string identity, Identity(c, kKindPrinters));
  Broker& b = *broker_;
  {
    sync::MutexLock lock(b.mu_);
    if (b.polls_.contains(binding_) || b.polls_.size() >= Broker::kMaxPolls) {
      return std::unexpected(kErrUnavailable);
    }
    b.polls_.insert(binding_);
  }
  struct Unmark {
    Broker& b;
    const Binding& binding;
    ~Unmark() {
      sync::MutexLock lock(b.mu_);
      b.polls_.erase(binding);
    }
  } unmark{b, binding_};

  const auto deadline = std::chrono::steady_clock::now() + b.poll_wait_;
  for (;;) {
    std::shared_ptr<Signal> changed;
    {
      sync::MutexLock lock(b.mu_);
      const clock::Instant now = b.now_();
      for (const auto& [id, e] : b.entries_) {
        if (e.binding == binding_ && e.owner == identity && e.state == kQueued && now < e.until &&
            now < e.claim_until) {
          return e.notice;
        }
      }
      changed = b.changed_;
    }
    if (!changed->Wait(c, deadline)) return Notice{};
  }
}

errs::Result<Command> Bound::Claim(const ctx::Context& c, std::string_view id) {
  Broker& b = *broker_;
  sync::MutexLock lock(b.mu_);
  Broker::Entry* e = b.Find(id, binding_);
  const clock::Instant now = b.now_();
  if (e == nullptr || e->state != kQueued || !(now < e->until) || !(now < e->claim_until) ||
      c.Done()) {
    return std::unexpected(kErrDenied);
  }
  auto identity = Identity(c, e->notice.kind);
  if (!identity.has_value() || *identity != e->owner) return std::unexpected(kErrDenied);
  e->state = kClaimed;
  e->transfer = true;
  Command out = e->command;
  out.remaining_millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(e->until - now).count();
  return out;
}

void Bound::ReleaseClaim(std::string_view id) {
  Broker& b = *broker_;
  sync::MutexLock lock(b.mu_);
  Broker::Entry* e = b.Find(id, binding_);
  if (e == nullptr || !e->transfer) return;
  e->transfer = false;
  b.ReleaseIfDue(e->reservation, e);
  b.SignalChange();
}

errs::Result<AckRead> Bound::BeginAck(const ctx::Context& c, std::string_view id) {
  Broker& b = *broker_;
  sync::MutexLock lock(b.mu_);
  if (c.Done() || !scalecontrol::ValidHexID(id)) return std::unexpected(kErrDenied);
  Broker::Entry* e = b.Find(id, binding_);
  if (e == nullptr || e->ack_reading || b.acks_ >= Broker::kMaxAckReads || !(b.now_() < e->until) ||
      e->state == kQueued) {
    return std::unexpected(kErrDenied);
  }
  const std::size_t limit = AckLimit(e->notice.kind);
  if (limit != kSmallLimit && e->retired) return std::unexpected(kErrDenied);
  e->ack_reading = true;
  ++b.acks_;
  auto ended = std::make_shared<bool>(false);
  std::string key(id);
  return AckRead{limit, [&b, ended, key = std::move(key), binding = binding_] {
                   sync::MutexLock lock(b.mu_);
                   if (*ended) return;
                   *ended = true;
                   --b.acks_;
                   Broker::Entry* e = b.Find(key, binding);
                   if (e == nullptr) return;
                   e->ack_reading = false;
                   b.ReleaseIfDue(e->reservation, e);
                 }};
}

errs::Result<void> Bound::Ack(const ctx::Context& c, std::string_view id, const Result& result) {
  if (errs::Error err = c.Err()) return std::unexpected(err);
  Broker& b = *broker_;
  sync::MutexLock lock(b.mu_);
  Broker::Entry* e = b.Find(id, binding_);
  if (e == nullptr || !(b.now_() < e->until) || !ValidResult(e->notice.kind, result)) {
    return std::unexpected(kErrDenied);
  }
  if (result.commission.has_value() && (!e->command.commission.has_value() ||
                                        !(result.commission->request == *e->command.commission))) {
    return std::unexpected(kErrDenied);
  }
  auto encoded = jsonx::Encode(result);
  if (!encoded.has_value()) return std::unexpected(kErrDenied);
  std::string digest = ossl::SHA256(*encoded);
  ossl::Wipe(*encoded);
  if (e->state == kCompleted || e->state == kFinished) {
    if (digest == e->digest) return {};
    return std::unexpected(kErrDenied);
  }
  if (e->state == kClaimed) {
    e->digest = std::move(digest);
    e->result = result;
    e->state = kCompleted;
    e->done->Fire();
    return {};
  }
  if (e->state == kUnknown) {
    e->digest = std::move(digest);
    e->state = kFinished;
    return {};
  }
  return std::unexpected(kErrDenied);
}

}  // namespace kalvento::networkhardware
