/*
 * Runs the raw driver over real loopback sockets, so that dialling, writing and closing are the
 * system's own. Listener plays the printer on a thread of its own and notes how many bytes each
 * finished connection brought, or holds connections open unread to block the writer. FakeTime
 * stands in for the driver's clock and sleeper, which lets the pause between jobs be checked
 * exactly and without waiting. The write bound is the one thing tested in real time.
 */
#include "devices/printer/raw.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/errs/errs.h"
#include "internal/platform/format/format.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::devices::printer::raw_test {

using namespace std::chrono_literals;

// A bound port on 127.0.0.1 with nothing listening: connections are refused.
std::string RefusingAddress() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so bind picks a free one and getsockname reads back which.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);
  return format::Sprintf("127.0.0.1:%d", ntohs(sa.sin_port));
}

// A printer's port on 127.0.0.1: accepts connections one after another and
// counts the bytes of each, or accepts and never reads.
class Listener {
 public:
  explicit Listener(bool reads = true) : reads_(reads) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    address_ = format::Sprintf("127.0.0.1:%d", ntohs(sa.sin_port));
    // Started last, because Serve uses the listening socket set up above. Connections are possible
    // even before it runs, since the socket already listens.
    thread_ = std::jthread([this](std::stop_token stop) { Serve(stop); });
  }
  ~Listener() {
    thread_.request_stop();
    // The thread must have ended before the descriptors are closed: it alone fills held_, and it
    // may still be polling fd_.
    thread_.join();
    for (int fd : held_) ::close(fd);
    ::close(fd_);
  }

  const std::string& address() const { return address_; }
  // Bytes of each connection that has ended, in order.
  std::vector<std::size_t> Connections() {
    sync::MutexLock lock(mu_);
    return counts_;
  }
  // Waits until n connections have ended.
  std::vector<std::size_t> WaitConnections(std::size_t n) {
    sync::MutexLock lock(mu_);
    // Submit returns once its bytes are written, possibly before they are read here, so tests wait
    // for the count. There is no time limit, so n must be a number the test really reaches.
    cv_.Wait(lock, [&]() KV_REQUIRES(mu_) { return counts_.size() >= n; });
    return counts_;
  }

 private:
  static bool Readable(int fd, const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      pollfd p{fd, POLLIN, 0};
      // Short slices of 20 ms let a stop request be noticed soon. A hang-up also counts as
      // readable, and the read that follows then returns 0.
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  void Serve(const std::stop_token& stop) {
    while (Readable(fd_, stop)) {
      const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      if (!reads_) {
        // Kept open and unread, so the sender's data piles up until its writes stall.
        held_.push_back(conn);
        continue;
      }
      std::size_t total = 0;
      char buf[65536];
      while (Readable(conn, stop)) {
        const ssize_t n = ::read(conn, buf, sizeof buf);
        // 0 is the end of the stream, when the driver has closed its side. Only then is the count
        // of this connection complete.
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
      }
      ::close(conn);
      {
        sync::MutexLock lock(mu_);
        // One entry per connection, even an empty one: a probe that dials and hangs up adds a 0.
        counts_.push_back(total);
      }
      cv_.NotifyAll();
    }
  }

  const bool reads_;
  int fd_ = -1;
  std::string address_;
  std::vector<int> held_;  // the serving task's own
  sync::Mutex mu_;
  sync::CondVar cv_;
  std::vector<std::size_t> counts_ KV_GUARDED_BY(mu_);
  std::jthread thread_;
};

// A clock that moves only when the test or the sleeper moves it; the sleeper
// notes what it was asked to wait.
class FakeTime {
 public:
  clock::NowFunc Now() {
    // Starts well away from zero, because the driver takes a zero end time to mean that no job has
    // run yet. The function refers to this object, which must therefore outlive the driver using
    // it.
    return [this] { return clock::Instant(std::chrono::hours(24 * 20000)) + offset(); };
  }
  Sleeper Sleep() {
    return [this](const ctx::Context&, std::chrono::nanoseconds d) {
      sync::MutexLock lock(mu_);
      sleeps_.push_back(d);
      // Moves the clock by the time asked for, so that the driver finds its pause really elapsed.
      offset_ += d;
      return errs::Error();
    };
  }
  void Advance(std::chrono::nanoseconds d) {
    sync::MutexLock lock(mu_);
    offset_ += d;
  }
  std::vector<std::chrono::nanoseconds> sleeps() {
    sync::MutexLock lock(mu_);
    return sleeps_;
  }

 private:
  std::chrono::nanoseconds offset() {
    sync::MutexLock lock(mu_);
    return offset_;
  }
  sync::Mutex mu_;
  std::chrono::nanoseconds offset_ KV_GUARDED_BY(mu_){0};
  std::vector<std::chrono::nanoseconds> sleeps_ KV_GUARDED_BY(mu_);
};

devices::Descriptor PrinterAt(std::string address) {
  return {.id = "raw-1",
          .kind = devices::Kind::kPrinter,
          .mode = devices::Mode::kHardware,
          .name = "Etiketten",
          .address = std::move(address),
          .model = "Zebra ZD421",
          .capabilities = {},
          .media = {}};
}

std::unique_ptr<Raw> Open(const std::string& address, std::vector<RawOption> options = {}) {
  auto raw = NewRaw(PrinterAt(address), std::move(options));
  EXPECT_TRUE(raw) << raw.error().Message();
  // A refused descriptor fails the test and yields null.
  return raw ? std::move(*raw) : nullptr;
}

const ctx::Context kBg = ctx::Background();

TEST(DriverRaw, AppliesTheDefaultPort) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"192.0.2.10", "192.0.2.10:9100"},     {"printer.local:9101", "printer.local:9101"},
      {"2001:db8::7", "[2001:db8::7]:9100"}, {"[2001:db8::7]:9100", "[2001:db8::7]:9100"},
      {"drucker", "drucker:9100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(WithDefaultPort(c.in), c.want);
  }
  // The same rule has to be applied when the driver is built, not only by the free function.
  EXPECT_EQ(Open("192.0.2.10")->address(), "192.0.2.10:9100");
}

TEST(DriverRaw, RefusesDescriptorsItCannotDrive) {
  devices::Descriptor scale = PrinterAt("192.0.2.10");
  // Everything else in the descriptor stays valid, so the refusal can only come from the kind.
  scale.kind = devices::Kind::kScale;
  const auto not_printer = NewRaw(scale);
  ASSERT_FALSE(not_printer);
  EXPECT_EQ(not_printer.error().Message(), "devices: invalid descriptor: scale is not a printer");
  const auto no_address = NewRaw(PrinterAt(""));
  ASSERT_FALSE(no_address);
  EXPECT_EQ(no_address.error().Message(), "devices: invalid descriptor: no address");
  devices::Descriptor no_id = PrinterAt("192.0.2.10");
  no_id.id.clear();
  const auto invalid = NewRaw(no_id);
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(errs::Is(invalid.error(), devices::kErrInvalidDescriptor));
}

TEST(DriverRaw, WritesEveryCopyOnOneConnection) {
  Listener printer;
  std::unique_ptr<Raw> raw = Open(printer.address());
  const errs::Result<JobStatus> done =
      raw->Submit(kBg, Job{.document = std::string(1000, 'z'), .copies = 3});
  ASSERT_TRUE(done) << done.error().Message();
  // Three copies of 1000 bytes must arrive as a single entry of 3000, not as three of 1000. This
  // is checked before the probes below, which add connections of their own.
  EXPECT_EQ(printer.WaitConnections(1), std::vector<std::size_t>{3000});
  const JobStatus want{.id = "1",
                       .state = JobState::kCompleted,
                       .reasons = {"delivered-unconfirmed"},
                       .message = "handed to the device; port 9100 reports nothing back",
                       .attempts = 0,
                       .last_error = {}};
  // The answer to Submit and the record kept for later must agree in every field.
  EXPECT_EQ(*done, want);
  EXPECT_EQ(raw->Job(kBg, "1"), want);

  EXPECT_TRUE(raw->Probe(kBg));
  const errs::Result<Status> status = raw->Status(kBg);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (Status{.state = PrinterState::kUnknown,
                             .reasons = {"none"},
                             .accepting_jobs = true,
                             .model = "Zebra ZD421",
                             .capabilities = {}}));
  EXPECT_TRUE(raw->Close());
}

TEST(DriverRaw, KeepsTheGapAfterTheLastJobEnded) {
  Listener printer;
  FakeTime time;
  std::unique_ptr<Raw> raw =
      Open(printer.address(), {WithRawClock(time.Now()), WithRawSleep(time.Sleep())});
  const Job job{.document = std::string(200, 'g')};
  ASSERT_TRUE(raw->Submit(kBg, job));
  time.Advance(1s);
  // The first job ends at 0 s and the clock then stands at 1 s, so 3 s of the 4 s gap are left.
  // The sleeper moves the clock to 4 s, where this job ends.
  ASSERT_TRUE(raw->Submit(kBg, job));  // waits the 3 s left
  time.Advance(10s);
  // The clock is at 14 s, 10 s after the last job ended, so no sleep is asked for and the list
  // below holds just one.
  ASSERT_TRUE(raw->Submit(kBg, job));  // at once
  EXPECT_EQ(time.sleeps(), std::vector<std::chrono::nanoseconds>{3s});
  EXPECT_EQ(printer.WaitConnections(3), (std::vector<std::size_t>{200, 200, 200}));
}

TEST(DriverRaw, ARefusingPrinterIsOffline) {
  // An address that refuses the dial makes all three calls fail in the same way, each naming the
  // address.
  const std::string address = RefusingAddress();
  std::unique_ptr<Raw> raw = Open(address);
  const std::string prefix = "printer: offline: " + address + ": ";
  const errs::Result<JobStatus> submitted =
      raw->Submit(kBg, Job{.document = std::string(200, 'r')});
  ASSERT_FALSE(submitted);
  EXPECT_TRUE(errs::Is(submitted.error(), kErrOffline));
  EXPECT_TRUE(submitted.error().Message().starts_with(prefix)) << submitted.error().Message();
  const errs::Result<void> probe = raw->Probe(kBg);
  ASSERT_FALSE(probe);
  EXPECT_TRUE(errs::Is(probe.error(), kErrOffline));
  EXPECT_TRUE(probe.error().Message().starts_with(prefix)) << probe.error().Message();
  const errs::Result<Status> status = raw->Status(kBg);
  ASSERT_FALSE(status);
  EXPECT_TRUE(errs::Is(status.error(), kErrOffline));
  // The failed job took no number, so not even "1" is known.
  EXPECT_FALSE(raw->Job(kBg, "1"));
}

TEST(DriverRaw, APrinterThatNeverReadsEndsAtTheBound) {
  // More than the loopback connection buffers, so the writes block.
  Listener printer(/*reads=*/false);
  std::unique_ptr<Raw> raw = Open(printer.address(), {WithRawTimeout(300ms)});
  const auto start = std::chrono::steady_clock::now();
  const errs::Result<JobStatus> stuck =
      raw->Submit(kBg, Job{.document = std::string(16 << 20, 'n')});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(stuck);
  const errs::Error& err = stuck.error();
  // The guard's bound and the connection's write deadline run out at about the same time, so
  // either may report first. Both errors are accepted.
  EXPECT_TRUE(errs::Is(err, devices::kErrTimeout) ||
              err.Message().starts_with("printer: writing to " + printer.address()))
      << err.Message();
  // Well before the default bound of 30 s: the injected one applies.
  EXPECT_LT(took, 25s);
  EXPECT_FALSE(raw->Job(kBg, "1"));
}

TEST(DriverRaw, RemembersTheLastSixtyFourJobs) {
  Listener printer;
  FakeTime time;
  // With the real clock and sleeper the 64 gaps between 65 jobs would take over four minutes.
  std::unique_ptr<Raw> raw =
      Open(printer.address(), {WithRawClock(time.Now()), WithRawSleep(time.Sleep())});
  for (int i = 0; i < 65; ++i)
    ASSERT_TRUE(raw->Submit(kBg, Job{.document = std::string(100, 'j')}));
  const errs::Result<JobStatus> forgotten = raw->Job(kBg, "1");
  ASSERT_FALSE(forgotten);
  EXPECT_EQ(forgotten.error().Message(),
            "printer: not supported by this printer: no job \"1\" on " + printer.address());
  EXPECT_TRUE(errs::Is(forgotten.error(), kErrNotSupported));
  // "1" made room for the 65th job, so the kept ones run from "2" to "65", 64 in all.
  EXPECT_TRUE(raw->Job(kBg, "2"));
  EXPECT_EQ(raw->Job(kBg, "65")->id, "65");
}

}  // namespace kalvento::devices::printer::raw_test
