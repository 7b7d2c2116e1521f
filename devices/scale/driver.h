#pragma once

// The balance driver: the one object through which the system talks to a
// balance. An Opener gives it a byte Transport (serial port, TCP connection,
// simulated balance) and a Dialect tells it what to send and how to read the
// answers. It connects lazily, keeps the connection across operations, drops
// it on any failure and reconnects on the next operation; it runs one balance
// operation at a time, each bounded in time under the device guard.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devices/devices.h"
#include "devices/guard.h"
#include "devices/scale/dialect.h"
#include "devices/scale/weight.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/contextlock/contextlock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"
#include "internal/platform/workers/workers.h"

namespace kalvento::devices::scale {

// The outcome of one transfer: how many bytes moved, and the failure if any
// (bytes may have moved before it).
struct Transfer {
  std::size_t n = 0;
  errs::Error err;
};

// Ends a transport's reads at a point in time; a read that ends there fails
// with ctx::kDeadlineExceeded, which the driver counts as nothing read yet.
class DeadlineSetter {
 public:
  virtual ~DeadlineSetter() = default;
  virtual errs::Result<void> SetReadDeadline(ctx::SteadyTime deadline) = 0;
};

// A byte channel to a balance. A Read may return 0 bytes without a failure
// when nothing arrived.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual errs::Result<void> Close() = 0;
  virtual Transfer Read(std::span<char> buf) = 0;
  // Bytes that arrived and were not read yet, at most buf's size; 0 bytes
  // and no failure when nothing waits. Never waits for more. Before each
  // request the driver empties the line with it, so that a line the balance
  // printed on its own (print key, auto-print, a late answer) is never taken
  // for the answer to the request.
  virtual Transfer ReadWaiting(std::span<char> buf) = 0;
  virtual Transfer Write(std::string_view bytes) = 0;
  // What ends this transport's reads at the deadline of the driver's
  // operation, usually the transport's own object; null where a read returns
  // after a short wait of its own.
  virtual DeadlineSetter* ReadDeadlines() = 0;
};

class Opener {
 public:
  virtual ~Opener() = default;
  // Shown in messages and descriptors.
  virtual std::string Address() const = 0;
  virtual errs::Result<std::unique_ptr<Transport>> Open(const ctx::Context& c) = 0;
};

// One element of a stream: a reading, or the failure of one read.
struct Event {
  Reading reading;
  errs::Error err;
};

// The queue a stream delivers into: room for one event; closed when the
// stream ends.
class EventQueue {
 public:
  // The next event, or nothing once the queue is closed and empty or c ends.
  std::optional<Event> Receive(const ctx::Context& c) KV_EXCLUDES(mu_);
  bool Closed() const KV_EXCLUDES(mu_);

  // Waits for room; false when c ended first.
  bool Send(const ctx::Context& c, Event e) KV_EXCLUDES(mu_);
  void CloseQueue() KV_EXCLUDES(mu_);

 private:
  mutable sync::Mutex mu_;
  sync::CondVar cv_;
  std::optional<Event> slot_ KV_GUARDED_BY(mu_);
  bool closed_ KV_GUARDED_BY(mu_) = false;
};

// The balance as the application holds it.
class Scale {
 public:
  virtual ~Scale() = default;
  virtual errs::Result<void> Close() = 0;
  virtual devices::Descriptor Descriptor() const = 0;
  virtual errs::Result<void> Probe(const ctx::Context& c) = 0;
  virtual errs::Result<Reading> Read(const ctx::Context& c) = 0;
  virtual errs::Result<std::shared_ptr<EventQueue>> Stream(const ctx::Context& c) = 0;
  virtual errs::Result<void> Tare(const ctx::Context& c) = 0;
  virtual errs::Result<void> Zero(const ctx::Context& c) = 0;
};

// Waits d or until c ends; gives c's failure then (also at once for d <= 0
// on an ended context).
using Sleeper = std::function<errs::Error(const ctx::Context& c, std::chrono::nanoseconds d)>;
errs::Error SleepContext(const ctx::Context& c, std::chrono::nanoseconds d);

class Driver;
using DriverOption = std::function<void(Driver&)>;
// Stamps readings with this clock (a null function keeps the system clock).
DriverOption WithClock(clock::NowFunc now);
// Waits through this sleeper (a null function keeps SleepContext).
DriverOption WithSleeper(Sleeper sleep);
// Gives up a read after this long (a non-positive one keeps kReadTimeout).
DriverOption WithReadTimeout(std::chrono::nanoseconds timeout);

inline constexpr std::chrono::nanoseconds kReadTimeout = std::chrono::seconds(3);
inline constexpr std::chrono::nanoseconds kCommandTimeout = std::chrono::seconds(3);
inline constexpr std::chrono::nanoseconds kPollInterval = std::chrono::milliseconds(400);
// The most bytes thrown away before one request: a balance in continuous
// output keeps printing, and the request must still go out.
inline constexpr std::size_t kMaxDiscarded = 4096;
// Streams of one balance that run at the same time; each holds a worker of
// the driver for its whole life.
inline constexpr int kMaxStreams = 4;

class Driver final : public Scale {
 public:
  // Checks the descriptor (its own Validate, kind scale), the opener and the
  // dialect's line grammar; fills an empty address from the opener and an
  // empty model from the dialect's vendor. Opens nothing.
  static errs::Result<std::unique_ptr<Driver>> New(devices::Descriptor desc, const Dialect& dialect,
                                                   std::shared_ptr<Opener> opener,
                                                   std::vector<DriverOption> options = {});
  // Closes the driver and waits for its streams and abandoned operations.
  ~Driver() override;
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  errs::Result<void> Close() override KV_EXCLUDES(mu_);
  devices::Descriptor Descriptor() const override { return desc_; }
  Dialect dialect() const { return dialect_; }
  errs::Result<void> Probe(const ctx::Context& c) override;
  errs::Result<Reading> Read(const ctx::Context& c) override;
  // A task reading every poll interval into a queue with room for one event,
  // until c ends or the driver closes. The tasks run on the driver's stream
  // workers; with kMaxStreams of them running, another is refused as a
  // device failure.
  errs::Result<std::shared_ptr<EventQueue>> Stream(const ctx::Context& c) override KV_EXCLUDES(mu_);
  errs::Result<void> Tare(const ctx::Context& c) override;
  errs::Result<void> Zero(const ctx::Context& c) override;

 private:
  friend DriverOption WithClock(clock::NowFunc now);
  friend DriverOption WithSleeper(Sleeper sleep);
  friend DriverOption WithReadTimeout(std::chrono::nanoseconds timeout);

  Driver(devices::Descriptor desc, Dialect dialect, std::shared_ptr<Opener> opener,
         std::pair<ctx::Context, ctx::CancelFunc> done);

  struct Lines {
    std::vector<std::string> lines;
    errs::Error err;
  };

  errs::Result<void> Guarded(const ctx::Context& c, std::chrono::nanoseconds timeout,
                             const std::function<errs::Result<void>(const ctx::Context&)>& body);
  errs::Error Silence(const errs::Error& err) const;
  errs::Result<std::shared_ptr<Transport>> Connect(const ctx::Context& c) KV_EXCLUDES(mu_);
  // Forgets tr when it is still the open transport, and closes it.
  void Drop(const std::shared_ptr<Transport>& tr) KV_EXCLUDES(mu_);
  Lines NextLines(const ctx::Context& c, const std::shared_ptr<Transport>& tr) KV_EXCLUDES(mu_);
  // Reads and throws away what waits on the line (at most kMaxDiscarded
  // bytes) and any partial line the framer holds.
  void DiscardWaiting(const std::shared_ptr<Transport>& tr) KV_EXCLUDES(mu_);
  errs::Result<Reading> ReadOnce(const ctx::Context& c);
  errs::Result<void> RunCommand(const ctx::Context& c, std::string_view name,
                                const std::optional<Command>& cmd);
  void RunStream(const ctx::Context& c, const std::shared_ptr<EventQueue>& q);

  devices::Descriptor desc_;
  std::shared_ptr<Opener> opener_;
  Dialect dialect_;
  clock::NowFunc now_;
  Sleeper sleep_;
  std::chrono::nanoseconds read_timeout_ = kReadTimeout;
  std::chrono::nanoseconds command_timeout_ = kCommandTimeout;
  std::chrono::nanoseconds poll_interval_ = kPollInterval;
  // Holding it means running the balance operation.
  contextlock::Mutex op_lock_ KV_GUARDS_OPERATION(
      "one exchange with the balance at a time: a reading's request and answer, a command and its "
      "acknowledgement");
  sync::Mutex mu_;
  std::shared_ptr<Transport> tr_ KV_GUARDED_BY(mu_);
  Framer fr_ KV_GUARDED_BY(mu_);
  bool closed_ KV_GUARDED_BY(mu_) = false;
  // Ends every stream when the driver closes.
  ctx::Context done_;
  ctx::CancelFunc close_done_;
  // Runs the streams; joined by the destructor before the guard goes.
  workers::Pool streams_;
  // Last: destroyed first, so operations it abandoned end while the state
  // they touch still exists.
  devices::Guard guard_;
};

// Opens TCP connections to a balance's host:port with a 2 s dial limit.
class TCPOpener final : public Opener {
 public:
  // The address must be host:port with a non-empty host and a port from 1
  // to 65535.
  static errs::Result<std::shared_ptr<TCPOpener>> New(std::string addr);

  std::string Address() const override { return addr_; }
  errs::Result<std::unique_ptr<Transport>> Open(const ctx::Context& c) override;

 private:
  TCPOpener(std::string addr, std::string host, std::string port)
      : addr_(std::move(addr)), host_(std::move(host)), port_(std::move(port)) {}

  std::string addr_;
  std::string host_;
  std::string port_;
  std::chrono::nanoseconds dial_timeout_ = std::chrono::seconds(2);
};

}  // namespace kalvento::devices::scale
