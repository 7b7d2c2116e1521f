/*
 * Hands each print job to the printer as a byte stream on a TCP connection of its own. Submit
 * checks and prepares the job, then runs the rest under the guard: it takes job_mu_, sits out what
 * is left of the gap after the previous job, dials and writes. Only a job whose bytes all went out
 * gets a number and a record, which Job looks up later under mu_. Probe and Status merely dial and
 * do not wait for a running job.
 */
#include "devices/printer/raw.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "devices/printer/guarded.h"
#include "devices/tcp.h"
#include "internal/platform/format/format.h"

namespace kalvento::devices::printer {
namespace {

const char* const kDeliveredMessage = "handed to the device; port 9100 reports nothing back";

errs::Error SystemError(int err) { return errs::New(std::strerror(err)); }

bool Passed(std::optional<ctx::SteadyTime> until) {
  // Without a deadline the answer is always no.
  return until && std::chrono::steady_clock::now() >= *until;
}

// Whether the address splits into a host and a port: "host:port" with one
// colon, or "[v6]:port".
bool SplitsHostPort(std::string_view address) {
  const std::size_t last = address.rfind(':');
  if (last == std::string_view::npos) return false;
  std::size_t host_from = 0;
  std::size_t after_host = 0;
  // front() needs a non-empty address, which the colon found above guarantees.
  if (address.front() == '[') {
    const std::size_t end = address.find(']');
    // The bracket has to close right before the last colon. In "[2001:db8::7]:9100" it closes at
    // 12 and the last colon is at 13.
    if (end == std::string_view::npos || end + 1 != last) return false;
    host_from = 1;
    after_host = end + 1;
  } else {
    // A second colon means a bare IPv6 literal such as "2001:db8::7", whose last part must not
    // pass for a port.
    if (address.substr(0, last).find(':') != std::string_view::npos) return false;
  }
  // Looks for stray brackets, starting behind the pair that was already accepted.
  return address.find('[', host_from) == std::string_view::npos &&
         address.find(']', after_host) == std::string_view::npos;
}

// Splits an address that SplitsHostPort accepts.
std::pair<std::string, std::string> HostPort(std::string_view address) {
  const std::size_t last = address.rfind(':');
  std::string_view host = address.substr(0, last);
  // The dial wants the bare host: "[2001:db8::7]:9100" gives "2001:db8::7" and "9100".
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  return {std::string(host), std::string(address.substr(last + 1))};
}

// One TCP connection to the printer. Writes keep the write deadline and the
// dialling context's end by polling.
class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    // Covers the paths that drop the connection without calling Close, which leaves -1 behind.
    if (fd_ >= 0) ::close(fd_);
  }

  void SetWriteDeadline(ctx::SteadyTime deadline) { write_deadline_ = deadline; }

  errs::Result<void> Write(const ctx::Context& c, std::string_view bytes) {
    while (!bytes.empty()) {
      // Checked on each turn, so a cancelled context or a passed deadline also ends a write that
      // is making progress.
      if (errs::Error err = c.Err()) return errs::Fail(err);
      if (Passed(write_deadline_)) return errs::Fail(errs::New("i/o timeout"));
      // MSG_DONTWAIT keeps a full send buffer from blocking past the deadline. MSG_NOSIGNAL turns
      // a connection closed by the printer into an EPIPE error; otherwise SIGPIPE would by default
      // kill the process.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        // A send may take only a part: of 5000 bytes with 3000 accepted, the next turn offers the
        // remaining 2000.
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return errs::Fail(SystemError(errno));
      }
      // Waits for room in the send buffer. What poll found is not examined, because the next send
      // reports any error on the socket itself.
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, PollSliceMillis(write_deadline_)) < 0 && errno != EINTR) {
        return errs::Fail(SystemError(errno));
      }
    }
    return {};
  }

  errs::Result<void> Close() {
    // Gives up the descriptor before closing it, so the destructor cannot close the same number
    // again after it was reused.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return errs::Fail(SystemError(errno));
    return {};
  }

 private:
  int fd_;
  std::optional<ctx::SteadyTime> write_deadline_;
};

// Dials address (host:port) over TCP; only the context bounds the dial.
errs::Result<std::unique_ptr<Connection>> Dial(const ctx::Context& c, std::string_view address) {
  if (errs::Error err = c.Err()) return errs::Fail(err);
  if (!SplitsHostPort(address)) return errs::Fail(errs::New("missing port in address"));
  const auto [host, port] = HostPort(address);
  // A context without a deadline leaves the dial unbounded in time.
  KV_ASSIGN_OR_RETURN(const int fd,
                      DialTCP(c, host, port, c.Deadline().value_or(ctx::SteadyTime::max())));
  return std::make_unique<Connection>(fd);
}

errs::Error Offline(const std::string& address, const errs::Error& dial) {
  // kErrOffline is wrapped so that callers can test for it, while the dial's error goes in only as
  // text.
  return errs::Errorf("%w: %s: %v", kErrOffline, address, dial);
}

}  // namespace

std::string WithDefaultPort(std::string_view address) {
  if (SplitsHostPort(address)) return std::string(address);
  if (address.find(':') == std::string_view::npos) {
    return std::string(address) + ":" + std::string(kRawDefaultPort);
  }
  // What is left has a colon but no valid split, so "2001:db8::7" becomes "[2001:db8::7]:9100".
  return "[" + std::string(address) + "]:" + std::string(kRawDefaultPort);
}

RawOption WithRawTimeout(std::chrono::nanoseconds timeout) {
  return [timeout](Raw& r) { r.timeout_ = timeout; };
}

RawOption WithRawClock(clock::NowFunc now) {
  return [now = std::move(now)](Raw& r) {
    if (now) r.now_ = now;
  };
}

RawOption WithRawSleep(Sleeper sleep) {
  return [sleep = std::move(sleep)](Raw& r) {
    if (sleep) r.sleep_ = sleep;
  };
}

Raw::Raw(devices::Descriptor descriptor, std::string address)
    : descriptor_(std::move(descriptor)), address_(std::move(address)) {}

errs::Result<std::unique_ptr<Raw>> Raw::New(devices::Descriptor descriptor,
                                            std::vector<RawOption> options) {
  KV_TRY(CheckPrinterDescriptor(descriptor, "no address"));
  std::string address = WithDefaultPort(descriptor.address);
  // The constructor is private, so make_unique cannot be used here. The options run afterwards and
  // replace the members' defaults.
  std::unique_ptr<Raw> raw(new Raw(std::move(descriptor), std::move(address)));
  for (const RawOption& option : options) option(*raw);
  return raw;
}

errs::Result<std::unique_ptr<Raw>> NewRaw(devices::Descriptor descriptor,
                                          std::vector<RawOption> options) {
  return Raw::New(std::move(descriptor), std::move(options));
}

errs::Result<void> Raw::Probe(const ctx::Context& c) {
  // The operation gets its own copy of the address and does not touch this object, since the guard
  // may abandon it.
  return guard_.Run(c, timeout_, [address = address_](const ctx::Context& op) {
    errs::Result<std::unique_ptr<Connection>> conn = Dial(op, address);
    if (!conn) return errs::Result<void>(errs::Fail(Offline(address, conn.error())));
    return (*conn)->Close();
  });
}

errs::Result<printer::Status> Raw::Status(const ctx::Context& c) {
  KV_TRY(Probe(c));
  return printer::Status{.state = PrinterState::kUnknown,
                         .reasons = {"none"},
                         .accepting_jobs = true,
                         .model = descriptor_.model,
                         .capabilities = {}};
}

errs::Result<void> Raw::WaitForRoll(const ctx::Context& c) {
  const clock::Instant last = last_job_end_;
  // No pause without a gap or before the first job.
  if (job_gap_ <= std::chrono::nanoseconds::zero() || clock::IsZero(last)) return {};
  const std::chrono::nanoseconds since = now_() - last;
  if (since >= job_gap_) return {};
  // With a gap of 4 s and the last job ended 1 s ago, this sleeps 3 s. An ended context comes back
  // as the sleeper's error, and nothing is dialled.
  if (errs::Error err = sleep_(c, job_gap_ - since)) return errs::Fail(err);
  return {};
}

errs::Result<void> Raw::Stream(const ctx::Context& c, const printer::Job& job) {
  errs::Result<std::unique_ptr<Connection>> dialled = Dial(c, address_);
  if (!dialled) return errs::Fail(Offline(address_, dialled.error()));
  Connection& conn = **dialled;
  if (const std::optional<ctx::SteadyTime> deadline = c.Deadline())
    conn.SetWriteDeadline(*deadline);
  for (int copy = 0; copy < job.copies; ++copy) {
    // Each copy is the whole document again on the same connection, and all copies share the one
    // deadline.
    if (errs::Result<void> written = conn.Write(c, job.document); !written) {
      errs::Discard(conn.Close());
      return errs::Fail(errs::Errorf("printer: writing to %s: %w", address_, written.error()));
    }
  }
  // The gap counts from here, after the last copy was written.
  last_job_end_ = now_();
  // Every byte went out; a failure to close changes nothing the printer got.
  errs::Discard(conn.Close());
  return {};
}

errs::Result<JobStatus> Raw::Submit(const ctx::Context& c, const printer::Job& job) {
  KV_TRY(job.Validate());
  // Prepared before the guard starts and then moved into the operation, which so owns its document
  // even if the caller's job is gone.
  KV_ASSIGN_OR_RETURN(printer::Job ready, job.Prepared());
  KV_ASSIGN_OR_RETURN(JobStatus st,
                      Guarded<JobStatus>(guard_, c, timeout_,
                                         [this, ready = std::move(ready)](
                                             const ctx::Context& op) -> errs::Result<JobStatus> {
                                           // Taken inside the operation, so waiting for another
                                           // job uses up this job's own timeout.
                                           sync::MutexLock job_lock(job_mu_);
                                           // The context may have ended while the lock was
                                           // awaited; the job must then not reach the printer.
                                           if (errs::Error err = op.Err()) return errs::Fail(err);
                                           KV_TRY(WaitForRoll(op));
                                           KV_TRY(Stream(op, ready));
                                           return JobStatus{.id = {},
                                                            .state = JobState::kCompleted,
                                                            .reasons = {"delivered-unconfirmed"},
                                                            .message = kDeliveredMessage,
                                                            .attempts = 0,
                                                            .last_error = {}};
                                         }));
  sync::MutexLock lock(mu_);
  // Failed jobs have returned by now, so they use up no number and leave no record. The first
  // delivered job is "1".
  ++next_id_;
  st.id = std::to_string(next_id_);
  jobs_[st.id] = st;
  order_.push_back(st.id);
  // order_ holds the ids of jobs_ from oldest to newest, and both must change together. The 65th
  // job removes "1".
  if (order_.size() > kRawJobsKept) {
    jobs_.erase(order_.front());
    order_.pop_front();
  }
  return st;
}

errs::Result<JobStatus> Raw::Job(const ctx::Context&, const std::string& id) {
  sync::MutexLock lock(mu_);
  const auto it = jobs_.find(id);
  if (it == jobs_.end()) {
    return errs::Fail(errs::Errorf("%w: no job %q on %s", kErrNotSupported, id, address_));
  }
  return it->second;
}

}  // namespace kalvento::devices::printer
