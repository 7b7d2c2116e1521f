/*
 * Runs each balance operation as one exchange over a lazily opened transport. Read, Tare and Zero
 * go through Guarded, which bounds the time and takes the operation lock; inside it, Connect
 * supplies the transport and NextLines turns its bytes into lines for the dialect to judge. A
 * failed operation drops the connection, so the next one starts on a fresh line. The operation
 * lock serialises exchanges, while mu_ protects just the transport pointer, the framer and the
 * closed flag and is not held during transport I/O, so Close can act while an exchange is running.
 * Streams are pool tasks that call Read repeatedly and hand the outcomes to a one-slot queue.
 */
#include "devices/scale/driver.h"

#include <utility>

#include "devices/scale/errors.h"
#include "internal/platform/ctx/wait.h"
#include "internal/platform/format/format.h"

namespace kalvento::devices::scale {
namespace {

using namespace std::chrono_literals;

// Unreadable and overlong lines both count towards this limit within one read.
constexpr int kMaxFailedLines = 3;
// May be smaller than the longest line, because the framer joins a line that spans several chunks.
constexpr std::size_t kReadBuffer = 256;
constexpr std::chrono::nanoseconds kIdlePause = 20ms;

// An inner context that ends before the caller's, so that the driver's own
// messages win over the guard's time-out: a fifth of what remains, between
// 2 ms and 250 ms, is kept back.
std::pair<ctx::Context, ctx::CancelFunc> SelfDeadline(const ctx::Context& c) {
  // Without a deadline, or with one already past, there is nothing to divide, so the inner context
  // merely follows the caller's.
  const auto deadline = c.Deadline();
  if (!deadline) return ctx::WithCancel(c);
  const auto now = std::chrono::steady_clock::now();
  const auto r = std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - now);
  if (r <= std::chrono::nanoseconds::zero()) return ctx::WithCancel(c);
  // With 3 s left a fifth would be 600 ms, so 250 ms is kept back and the body gets 2.75 s. With 5
  // ms left the margin is raised to 2 ms and the body gets 3 ms.
  const auto margin = std::clamp<std::chrono::nanoseconds>(r / 5, 2ms, 250ms);
  // With 2 ms or less left the margin would use up everything, so the body gets half of the
  // remainder instead.
  const auto inner = margin < r ? r - margin : r / 2;
  return ctx::WithDeadline(c, now + inner);
}

}  // namespace

errs::Error SleepContext(const ctx::Context& c, std::chrono::nanoseconds d) {
  if (d <= std::chrono::nanoseconds::zero()) return c.Err();
  return ctx::Sleep(c, d);
}

DriverOption WithClock(clock::NowFunc now) {
  return [now = std::move(now)](Driver& d) {
    if (now) d.now_ = now;
  };
}

DriverOption WithSleeper(Sleeper sleep) {
  return [sleep = std::move(sleep)](Driver& d) {
    if (sleep) d.sleep_ = sleep;
  };
}

// Affects reads, and through them Probe and streams; tare and zero keep their own time limit.
DriverOption WithReadTimeout(std::chrono::nanoseconds timeout) {
  return [timeout](Driver& d) {
    if (timeout > std::chrono::nanoseconds::zero()) d.read_timeout_ = timeout;
  };
}

// An event still in the slot is handed out even after the queue was closed, so the last one is not
// lost. If c ends first, the result is empty and the event stays in the slot.
std::optional<Event> EventQueue::Receive(const ctx::Context& c) {
  sync::MutexLock lock(mu_);
  const errs::Error err =
      ctx::Wait(c, lock, cv_, [this]() KV_REQUIRES(mu_) { return slot_.has_value() || closed_; });
  if (err || !slot_) return std::nullopt;
  std::optional<Event> out = std::move(slot_);
  // A moved-from optional still counts as holding a value, so without the reset Send would go on
  // waiting for room.
  slot_.reset();
  // Senders and receivers wait on the same condition variable, so all are woken; waking a single
  // one could pick a waiter whose condition is still false.
  cv_.NotifyAll();
  return out;
}

bool EventQueue::Closed() const {
  sync::MutexLock lock(mu_);
  return closed_;
}

// Blocks while the previous event has not been received, so a slow receiver slows the stream down
// and no event is overwritten.
bool EventQueue::Send(const ctx::Context& c, Event e) {
  sync::MutexLock lock(mu_);
  const errs::Error err = ctx::Wait(c, lock, cv_, [this]() KV_REQUIRES(mu_) { return !slot_; });
  if (err) return false;
  slot_ = std::move(e);
  cv_.NotifyAll();
  return true;
}

void EventQueue::CloseQueue() {
  sync::MutexLock lock(mu_);
  closed_ = true;
  cv_.NotifyAll();
}

// The pool's base is the driver's own context, so ending that context on Close reaches the
// streams. A queue limit of 0 goes with refusing a stream when all workers are taken, rather than
// letting it wait.
Driver::Driver(devices::Descriptor desc, Dialect dialect, std::shared_ptr<Opener> opener,
               std::pair<ctx::Context, ctx::CancelFunc> done)
    : desc_(std::move(desc)),
      opener_(std::move(opener)),
      dialect_(std::move(dialect)),
      now_(clock::Now),
      sleep_(SleepContext),
      done_(done.first),
      close_done_(done.second),
      streams_(workers::PoolOptions{.name = "scale streams",
                                    .workers = kMaxStreams,
                                    .queue_limit = 0,
                                    .base = done.first,
                                    .log = std::nullopt}) {}

errs::Result<std::unique_ptr<Driver>> Driver::New(devices::Descriptor desc, const Dialect& dialect,
                                                  std::shared_ptr<Opener> opener,
                                                  std::vector<DriverOption> options) {
  KV_TRY(desc.Validate());
  if (desc.kind != devices::Kind::kScale) {
    return errs::Fail(errs::Errorf("%w: %s is not a scale", devices::kErrInvalidDescriptor,
                                   devices::String(desc.kind)));
  }
  if (!opener) return errs::Fail(errs::Errorf("%w: no opener", kErrInvalidConfig));
  if (!dialect.line.present()) {
    return errs::Fail(
        errs::Errorf("%w: dialect %q has no line grammar", kErrInvalidConfig, dialect.name));
  }
  // The address must be asked for before the opener is moved into the driver below.
  if (desc.address.empty()) desc.address = opener->Address();
  if (desc.model.empty()) desc.model = dialect.vendor;
  // The driver's context hangs off the background context, so its life ends with Close and not
  // with some caller's context.
  std::unique_ptr<Driver> d(
      new Driver(std::move(desc), dialect, std::move(opener), ctx::WithCancel(ctx::Background())));
  // Options run last and overwrite the defaults the constructor has set.
  for (const DriverOption& opt : options) {
    if (opt) opt(*d);
  }
  return d;
}

// Close must come first: it ends the context the streams watch, so that closing the pool does not
// wait on streams that would go on polling.
Driver::~Driver() {
  errs::Discard(Close());
  streams_.Close();
}

// A second call returns success without doing anything. It does not take the operation lock, so it
// need not wait for a running exchange.
errs::Result<void> Driver::Close() {
  std::shared_ptr<Transport> tr;
  {
    sync::MutexLock lock(mu_);
    if (closed_) return {};
    closed_ = true;
    // The transport is taken out under the lock but closed after it, so a slow close does not
    // block others that need mu_.
    tr = std::move(tr_);
    tr_.reset();
    fr_.Reset();
  }
  close_done_();
  if (tr) return tr->Close();
  return {};
}

// A guard time-out becomes "no data" with the address, and the time-out stays wrapped inside, so
// callers can test for either kind. Other failures pass unchanged.
errs::Error Driver::Silence(const errs::Error& err) const {
  if (errs::Is(err, devices::kErrTimeout)) {
    return errs::Errorf("%w: %s did not answer in time: %w", kErrNoData, opener_->Address(), err);
  }
  return err;
}

errs::Result<void> Driver::Guarded(
    const ctx::Context& c, std::chrono::nanoseconds timeout,
    const std::function<errs::Result<void>(const ctx::Context&)>& body) {
  // The body is captured by value because the guard may abandon an operation that then outlives
  // this call.
  return guard_.Run(c, timeout, [this, body](const ctx::Context& op) -> errs::Result<void> {
    // Taken inside the guard, so waiting for another exchange to finish counts against this
    // operation's time limit.
    KV_TRY(op_lock_.LockContext(op));
    // Unlocks on every way out of the lambda, after the body has returned and the inner context is
    // cancelled.
    struct Release {
      contextlock::Mutex& lock;
      ~Release() { lock.Unlock(); }
    } release{op_lock_};
    auto [inner, cancel] = SelfDeadline(op);
    auto result = body(inner);
    cancel();
    return result;
  });
}

// Gives the open transport, or opens one. Both callers hold the operation lock, so two opens
// cannot run side by side.
errs::Result<std::shared_ptr<Transport>> Driver::Connect(const ctx::Context& c) {
  {
    sync::MutexLock lock(mu_);
    if (closed_) return errs::Fail(kErrClosed);
    if (tr_) return tr_;
  }
  // Opening may take long, so it happens without mu_; closed_ therefore has to be checked again
  // before the result is stored.
  auto opened = opener_->Open(c);
  if (!opened) {
    return errs::Fail(
        errs::Errorf("%w: %s: %w", kErrDisconnected, opener_->Address(), opened.error()));
  }
  std::shared_ptr<Transport> tr(std::move(*opened));
  {
    sync::MutexLock lock(mu_);
    if (!closed_) {
      tr_ = tr;
      // A partial line from the previous connection must not become the start of the first new
      // one.
      fr_.Reset();
      return tr;
    }
  }
  // The driver was closed during the open. Close could not know of this transport, so it is closed
  // here or it would stay open.
  errs::Discard(tr->Close());
  return errs::Fail(kErrClosed);
}

// Null stands for whichever transport is open now. When tr has already been replaced, it is still
// closed, but the newer transport and its partial line are left alone.
void Driver::Drop(const std::shared_ptr<Transport>& tr) {
  std::shared_ptr<Transport> old = tr;
  {
    sync::MutexLock lock(mu_);
    if (!old) old = tr_;
    if (old && tr_ == old) {
      tr_.reset();
      fr_.Reset();
    }
  }
  if (old) errs::Discard(old->Close());
}

// Does one read and returns the lines it completed, possibly none. Callers loop on it and check
// their context themselves.
Driver::Lines Driver::NextLines(const ctx::Context& c, const std::shared_ptr<Transport>& tr) {
  if (DeadlineSetter* const deadlines = tr->ReadDeadlines()) {
    if (const auto deadline = c.Deadline()) errs::Discard(deadlines->SetReadDeadline(*deadline));
  }
  char buf[kReadBuffer];
  const Transfer t = tr->Read(std::span<char>(buf, sizeof buf));
  Lines out;
  if (t.n > 0) {
    sync::MutexLock lock(mu_);
    // Bytes of a transport that was dropped meanwhile belong to no line.
    if (tr_ == tr) {
      Framer::Pushed pushed = fr_.Push(std::string_view(buf, t.n));
      out.lines = std::move(pushed.lines);
      out.err = pushed.err;
    }
  }
  // Reaching the read deadline is not a broken connection: the caller sees its context ended and
  // reports the silence. Any other failure drops the transport and replaces an overlong-line error
  // from the same read.
  if (t.err && !errs::Is(t.err, ctx::kDeadlineExceeded)) {
    Drop(tr);
    out.err = errs::Errorf("%w: %s: %w", kErrDisconnected, opener_->Address(), t.err);
    return out;
  }
  // A transport that returns at once must not spin.
  if (t.n == 0 && !t.err && !out.err) sleep_(c, kIdlePause);
  return out;
}

void Driver::DiscardWaiting(const std::shared_ptr<Transport>& tr) {
  char buf[kReadBuffer];
  // The bound is tested before each chunk, so a balance that keeps printing is left after 16 full
  // chunks of 256 bytes.
  for (std::size_t discarded = 0; discarded < kMaxDiscarded;) {
    const Transfer t = tr->ReadWaiting(std::span<char>(buf, sizeof buf));
    // A failing line shows itself again at the request's write or read.
    if (t.err || t.n == 0) break;
    discarded += t.n;
  }
  sync::MutexLock lock(mu_);
  // The thrown-away bytes may have ended in the middle of a line, and the rest of it must not be
  // joined to what the framer already held.
  if (tr_ == tr) fr_.Reset();
}

errs::Result<Reading> Driver::ReadOnce(const ctx::Context& c) {
  KV_ASSIGN_OR_RETURN(const std::shared_ptr<Transport> tr, Connect(c));
  const std::string address = opener_->Address();
  // A dialect without a request just listens, so waiting lines are kept: they may be the very
  // reading wanted.
  if (!dialect_.request.empty()) {
    DiscardWaiting(tr);
    const Transfer w = tr->Write(dialect_.request);
    if (w.err) {
      Drop(tr);
      return errs::Fail(errs::Errorf("%w: %s: %w", kErrDisconnected, address, w.err));
    }
  }
  // Until the acknowledgement arrives, lines are skipped without being parsed or counted. A
  // dialect without an ack pattern accepts lines from the start.
  bool acknowledged = !dialect_.request_ack.present();
  int failed = 0;
  errs::Error last;
  while (failed < kMaxFailedLines) {
    if (c.Done()) {
      // The last unreadable line explains more than plain silence, so it is reported in
      // preference.
      if (last) return errs::Fail(last);
      return errs::Fail(errs::Errorf("%w: %s sent nothing readable in time", kErrNoData, address));
    }
    Lines got = NextLines(c, tr);
    if (got.err) {
      // An overlong line costs one of the three attempts, yet lines cut before it in the same read
      // are still examined below.
      if (!errs::Is(got.err, kErrLineTooLong)) return errs::Fail(got.err);
      ++failed;
      last = got.err;
    }
    // The limit is tested between reads only, so a readable line still wins when it follows three
    // bad ones in the same chunk.
    for (const std::string& line : got.lines) {
      if (dialect_.request_nak.Match(line)) {
        return errs::Fail(errs::Errorf("%w: read (%q)", kErrRefused, line));
      }
      if (dialect_.request_ack.Match(line)) {
        acknowledged = true;
        continue;
      }
      if (!acknowledged) continue;
      auto parsed = dialect_.Parse(line, now_());
      if (parsed) return parsed;
      last = parsed.error();
      // These are real answers that waiting for another line would not improve: the balance
      // reported an error, or its unit is unusable. Other unreadable lines may be fragments or
      // noise, and reading goes on.
      if (dialect_.error_line.Match(line) || errs::Is(last, kErrUnsupportedUnit) ||
          errs::Is(last, kErrUnknownUnit)) {
        return errs::Fail(last);
      }
      ++failed;
    }
  }
  // The loop ends here only after failures were counted, and each of them has set last.
  return errs::Fail(last);
}

errs::Result<Reading> Driver::Read(const ctx::Context& c) {
  // Shared with the lambda, so an abandoned operation that finishes late writes to memory that
  // still exists.
  auto out = std::make_shared<Reading>();
  auto done = Guarded(c, read_timeout_, [this, out](const ctx::Context& inner) {
    auto r = ReadOnce(inner);
    // A failed or late read leaves its answer on the line, where it would be
    // taken for the answer to the next request: start afresh.
    if (!r || inner.Done()) {
      Drop(nullptr);
      if (r) return errs::Result<void>(errs::Fail(inner.Err()));
      return errs::Result<void>(errs::Fail(r.error()));
    }
    *out = std::move(*r);
    return errs::Result<void>();
  });
  if (!done) return errs::Fail(Silence(done.error()));
  return *out;
}

errs::Result<void> Driver::Probe(const ctx::Context& c) {
  // A probe is a full read whose value is thrown away, so an overload counts as an answer but an
  // unreadable line does not.
  KV_TRY(Read(c));
  return {};
}

errs::Result<void> Driver::Tare(const ctx::Context& c) {
  return RunCommand(c, "tare", dialect_.tare);
}

errs::Result<void> Driver::Zero(const ctx::Context& c) {
  return RunCommand(c, "zero", dialect_.zero);
}

errs::Result<void> Driver::RunCommand(const ctx::Context& c, std::string_view name,
                                      const std::optional<Command>& cmd) {
  // Checked before the guard, so an undefined command neither waits for the lock nor opens a
  // connection.
  if (!cmd || cmd->send.empty()) {
    return errs::Fail(
        errs::Errorf("%w: %s defines no %s command", kErrNotSupported, dialect_.name, name));
  }
  auto done =
      Guarded(c, command_timeout_,
              [this, name = std::string(name),
               cmd = *cmd](const ctx::Context& inner) -> errs::Result<void> {
                // The inner lambda gathers all the early returns, so that the drop after it covers
                // each of them.
                auto run = [&]() -> errs::Result<void> {
                  KV_ASSIGN_OR_RETURN(const std::shared_ptr<Transport> tr, Connect(inner));
                  const Transfer w = tr->Write(cmd.send);
                  if (w.err) {
                    Drop(tr);
                    return errs::Fail(
                        errs::Errorf("%w: %s: %w", kErrDisconnected, opener_->Address(), w.err));
                  }
                  if (!cmd.ack.present()) return {};
                  // Lines that match neither pattern, such as printed weights, are passed over,
                  // and so is an overlong line. Only a match, a broken connection or the end of
                  // the time ends the wait.
                  while (!inner.Done()) {
                    Lines got = NextLines(inner, tr);
                    if (got.err && !errs::Is(got.err, kErrLineTooLong)) return errs::Fail(got.err);
                    for (const std::string& line : got.lines) {
                      if (cmd.ack.Match(line)) return {};
                      if (cmd.nak.Match(line)) {
                        return errs::Fail(errs::Errorf("%w: %s (%q)", kErrRefused, name, line));
                      }
                    }
                  }
                  return errs::Fail(errs::Errorf("%w: no acknowledgement of %s from %s", kErrNoData,
                                                 name, opener_->Address()));
                };
                auto result = run();
                // An acknowledgement arriving after this point would be read as part of the next
                // exchange, so the connection is given up. An exchange that succeeded at the last
                // moment keeps its success.
                if (!result || inner.Done()) Drop(nullptr);
                return result;
              });
  if (!done) return errs::Fail(Silence(done.error()));
  return {};
}

errs::Result<std::shared_ptr<EventQueue>> Driver::Stream(const ctx::Context& c) {
  {
    // An early check only: the driver can still close before the task is submitted, which is why a
    // closed pool is mapped to the same error below.
    sync::MutexLock lock(mu_);
    if (closed_) return errs::Fail(kErrClosed);
  }
  auto q = std::make_shared<EventQueue>();
  auto [sc, cancel] = ctx::WithCancel(c);
  // The task holds its own reference to the queue, so the queue lives on if the receiver lets go
  // of it first.
  errs::Result<void> started = streams_.Submit([this, sc, cancel, q](const ctx::Context& pool) {
    // The pool's context ends with the driver.
    const ctx::StopFunc stop = ctx::AfterFunc(pool, cancel);
    RunStream(sc, q);
    stop();
    cancel();
    // Closed last, when no further event can be sent, so a receiver that finds the queue closed
    // and empty has seen everything.
    q->CloseQueue();
  });
  if (!started) {
    // The task did not start, so nobody else would release the context made above.
    cancel();
    if (errs::Is(started.error(), workers::kErrClosed)) return errs::Fail(kErrClosed);
    return errs::Fail(errs::Errorf("%w: %s already serves %d streams: %w",
                                   devices::kErrDeviceFailure, opener_->Address(), kMaxStreams,
                                   started.error()));
  }
  return q;
}

void Driver::RunStream(const ctx::Context& c, const std::shared_ptr<EventQueue>& q) {
  while (!c.Done()) {
    Event e;
    auto r = Read(c);
    if (r) {
      e.reading = std::move(*r);
    } else {
      // A failed read is delivered as an event and does not end the stream; the next round
      // reconnects if the connection was dropped.
      e.err = r.error();
    }
    if (!q->Send(c, std::move(e))) return;
    // The pause starts once the event is in the queue, so the time between two readings is the
    // poll interval plus the read itself and any wait for room.
    if (sleep_(c, poll_interval_) || c.Done()) return;
  }
}

}  // namespace kalvento::devices::scale
