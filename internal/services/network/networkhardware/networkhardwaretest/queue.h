#pragma once

// The broker's queueing half, for tests: queues commands with their
// reservations, moves them to "unknown", retires them, ends their
// reservations and shows what the binding did to them. The server itself
// queues nothing.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/services/network/networkhardware/broker.h"

namespace kalvento::networkhardware::networkhardwaretest {

// What the broker holds for its reservations.
struct Counts {
  std::int64_t reserved = 0;
  int prints = 0;
  int inventories = 0;
  int acks = 0;
  std::size_t devices = 0;
  friend bool operator==(const Counts&, const Counts&) = default;
};

class Queue {
 public:
  explicit Queue(Broker* broker) : broker_(broker) {}

  // Queues command (whose notice names its id, kind, tenant, generation and
  // expiry) for binding and owner, with its deadlines and reservation
  // weight; fires the change signal. Refuses a command that fails the
  // command check or whose id is taken with kErrDenied.
  errs::Result<void> Enqueue(const Binding& binding, std::string owner, Command command,
                             clock::Instant until, clock::Instant claim_until,
                             std::int64_t weight = 1);
  // Moves a claimed command whose result is no longer wanted to "unknown".
  void MarkUnknown(std::string_view id);
  // Refuses further reads of a large result.
  void Retire(std::string_view id);
  // Ends the command's reservation; it is released once no transfer or
  // acknowledgement read is in progress.
  void End(std::string_view id);

  std::string State(std::string_view id) const;
  std::optional<Result> StoredResult(std::string_view id) const;
  bool Done(std::string_view id) const;
  Counts Reservations() const;

 private:
  Broker* broker_;
};

}  // namespace kalvento::networkhardware::networkhardwaretest
