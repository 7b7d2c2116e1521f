#pragma once

// The device command broker: the commands the server has queued for paired
// workstations, and the binding through which one workstation polls for
// them, claims one, receives it as a relay frame and acknowledges it. Only
// the workstation-facing half lives here; the half that queues commands and
// waits for their results is test support (networkhardwaretest), because
// the server puts no broker into service.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"
#include "internal/services/network/networkhardware/records.h"

namespace kalvento::networkhardware {

namespace networkhardwaretest {
class Queue;
}  // namespace networkhardwaretest

// One workstation identity; two bindings are the same when all four
// members are equal.
struct Binding {
  tenant::ID tenant{};
  std::string device_id{};
  std::string instance_id{};
  std::string generation{};

  friend bool operator==(const Binding& a, const Binding& b) {
    return a.tenant.String() == b.tenant.String() && a.device_id == b.device_id &&
           a.instance_id == b.instance_id && a.generation == b.generation;
  }
  friend bool operator<(const Binding& a, const Binding& b) {
    return std::tie(a.tenant.String(), a.device_id, a.instance_id, a.generation) <
           std::tie(b.tenant.String(), b.device_id, b.instance_id, b.generation);
  }
};

// The owner identity of the calling request for a command kind, and
// whether there is one.
using Owner =
    std::function<std::pair<std::string, bool>(const ctx::Context&, std::string_view kind)>;

// Fires once for every waiter: each waits until it fires, its own context
// ends or its own deadline passes.
class Signal {
 public:
  void Fire();
  // True when the signal fired; false when the context ended or the
  // deadline passed first.
  bool Wait(const ctx::Context& c, std::chrono::steady_clock::time_point deadline);
  bool Fired();

 private:
  sync::Mutex mu_;
  sync::CondVar cv_;
  bool fired_ KV_GUARDED_BY(mu_) = false;
};

// An acknowledgement read in progress: the body limit and the function that
// ends the read (once; later calls do nothing).
struct AckRead {
  std::size_t limit = 0;
  std::function<void()> end{};
};

class Broker {
 public:
  using Clock = std::function<clock::Instant()>;
  // How long a poll waits for a command at most.
  static constexpr std::chrono::nanoseconds kPollWait = std::chrono::seconds(20);
  // Workstations polling at once, and acknowledgement reads in flight.
  static constexpr std::size_t kMaxPolls = 64;
  static constexpr int kMaxAckReads = 16;

  // poll_wait shortens the poll in tests.
  Broker(Clock now, Limits limits, std::chrono::nanoseconds poll_wait = kPollWait);
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  const Limits& limits() const { return limits_; }

 private:
  friend class Bound;
  friend class networkhardwaretest::Queue;

  // The resources the broker holds for one command until it has ended and
  // no transfer or acknowledgement read of it is in progress.
  struct Reservation {
    Binding bound{};
    std::string owner{};
    // "print" counts in prints_, every other kind in inventories_.
    std::string kind{};
    bool ended = false;
    bool released = false;
    std::int64_t weight = 0;
  };
  struct Entry {
    networkhardware::Notice notice{};
    Binding binding{};
    std::string owner{};
    clock::Instant until{};
    clock::Instant claim_until{};
    // "queued", "claimed", "unknown", "completed" or "finished".
    std::string state{};
    networkhardware::Command command{};
    std::optional<networkhardware::Result> result{};
    std::string digest{};
    // Large results are no longer read.
    bool retired = false;
    bool transfer = false;
    bool ack_reading = false;
    Reservation reservation{};
    std::shared_ptr<Signal> done = std::make_shared<Signal>();
  };

  // Gives the reservation's resources back once it is due.
  void ReleaseIfDue(Reservation& r, const Entry* entry) KV_REQUIRES(mu_);
  // Wakes every poller and installs a fresh signal.
  void SignalChange() KV_REQUIRES(mu_);
  Entry* Find(std::string_view id, const Binding& binding) KV_REQUIRES(mu_);

  sync::Mutex mu_;
  const Clock now_;
  const Limits limits_;
  const std::chrono::nanoseconds poll_wait_;
  std::map<std::string, Entry, std::less<>> entries_ KV_GUARDED_BY(mu_);
  std::shared_ptr<Signal> changed_ KV_GUARDED_BY(mu_) = std::make_shared<Signal>();
  std::int64_t reserved_ KV_GUARDED_BY(mu_) = 0;
  int prints_ KV_GUARDED_BY(mu_) = 0;
  int inventories_ KV_GUARDED_BY(mu_) = 0;
  int acks_ KV_GUARDED_BY(mu_) = 0;
  std::map<Binding, std::set<std::string>> devices_ KV_GUARDED_BY(mu_);
  std::set<Binding> polls_ KV_GUARDED_BY(mu_);
};

// The broker seen from one workstation identity.
class Bound {
 public:
  Bound(Broker* broker, Binding binding, Owner owner)
      : broker_(broker), binding_(std::move(binding)), owner_(std::move(owner)) {}

  // Waits up to the poll time for a queued, unexpired, still claimable
  // command of this workstation and owner, and gives its notice; an empty
  // notice when none came or the context ended. A second poll of the same
  // workstation, or a 65th polling workstation, is kErrUnavailable.
  errs::Result<Notice> Poll(const ctx::Context& c);
  // Claims a queued command for the caller and gives it with the time left
  // and its own copy of the job's document bytes; kErrDenied otherwise.
  errs::Result<Command> Claim(const ctx::Context& c, std::string_view id);
  // Ends the transfer of a claimed command.
  void ReleaseClaim(std::string_view id);
  // Starts reading the acknowledgement of a command and gives the body
  // limit; kErrDenied otherwise.
  errs::Result<AckRead> BeginAck(const ctx::Context& c, std::string_view id);
  // Takes a result that suits the command (a repeat of the stored one is
  // accepted and changes nothing); kErrDenied otherwise, the context's error
  // when it has ended.
  errs::Result<void> Ack(const ctx::Context& c, std::string_view id, const Result& result);

  const Binding& binding() const { return binding_; }
  const Limits& limits() const { return broker_->limits(); }

 private:
  errs::Result<std::string> Identity(const ctx::Context& c, std::string_view kind) const;

  Broker* broker_;
  Binding binding_;
  Owner owner_;
};

}  // namespace kalvento::networkhardware
