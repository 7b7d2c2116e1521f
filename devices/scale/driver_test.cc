/*
 * Checks the scale driver without hardware, by giving it openers whose transports are faked here
 * or an in-memory simulator whose clock the test moves. A test builds a driver through MakeDriver
 * or SimRig, calls Read, Tare, Zero or Stream, and compares the outcome with what the fake line
 * recorded. The fakes keep their state in the opener and not in the transport, so a test can look
 * at counts and sent bytes while the driver owns the session. Replies must be scripted before the
 * command that takes them, and a simulated load needs the clock moved on before it reads as
 * stable.
 */
#include "devices/scale/driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "devices/scale/errors.h"
#include "devices/scale/scale_test_support.h"
#include "devices/scale/simulator.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::devices::scale {
namespace {

using fixtures::G;
using fixtures::Named;

using namespace std::chrono_literals;

// A balance that answers every write with the next scripted reply and
// records what it was sent.
class Scripted final : public Opener {
 public:
  // Holds no state of its own: a reopened line goes on with the owner's remaining replies and
  // unread bytes.
  class Line final : public Transport {
   public:
    explicit Line(Scripted* owner) : owner_(owner) {}
    errs::Result<void> Close() override { return {}; }
    // Hands out as much pending text as fits and keeps the rest. With nothing pending it returns
    // zero bytes and no error, which stands for a balance that stays silent, not for a closed
    // line.
    Transfer Read(std::span<char> buf) override {
      sync::MutexLock lock(owner_->mu_);
      const std::size_t n = std::min(buf.size(), owner_->out_.size());
      owner_->out_.copy(buf.data(), n);
      owner_->out_.erase(0, n);
      return {n, {}};
    }
    // What a reply left unread stays for the next read.
    Transfer ReadWaiting(std::span<char>) override { return {}; }
    // Naming no setter tells the driver that this transport takes no read deadline.
    DeadlineSetter* ReadDeadlines() override { return nullptr; }
    // Takes one scripted reply per write and appends it to the pending output, so a reply cannot
    // be read before its command. Once the script has run out, a write is still recorded and
    // succeeds, but nothing answers it.
    Transfer Write(std::string_view bytes) override {
      sync::MutexLock lock(owner_->mu_);
      owner_->sent_.emplace_back(bytes);
      if (!owner_->replies_.empty()) {
        owner_->out_ += owner_->replies_.front();
        owner_->replies_.pop_front();
      }
      return {bytes.size(), {}};
    }

   private:
    // Not owned: the opener has to outlive its lines. The tests hold it by shared_ptr for as long
    // as the driver is in use.
    Scripted* owner_;
  };

  std::string Address() const override { return "script"; }
  errs::Result<std::unique_ptr<Transport>> Open(const ctx::Context&) override {
    sync::MutexLock lock(mu_);
    ++opened_;
    return std::unique_ptr<Transport>(std::make_unique<Line>(this));
  }
  void Reply(std::string bytes) {
    sync::MutexLock lock(mu_);
    replies_.push_back(std::move(bytes));
  }
  // Returns a copy made under the lock, so that a test can poll it while another thread is writing
  // to the line.
  std::vector<std::string> Sent() {
    sync::MutexLock lock(mu_);
    return sent_;
  }
  int Opened() {
    sync::MutexLock lock(mu_);
    return opened_;
  }

 private:
  sync::Mutex mu_;
  std::deque<std::string> replies_ KV_GUARDED_BY(mu_);
  std::string out_ KV_GUARDED_BY(mu_);
  std::vector<std::string> sent_ KV_GUARDED_BY(mu_);
  // Counts calls of Open. Zero proves that a command was turned down before the driver reached for
  // the line.
  int opened_ KV_GUARDED_BY(mu_) = 0;
};

// Leaves address and model empty, since the driver fills them in from the opener and the dialect.
devices::Descriptor ScaleDescriptor() {
  devices::Descriptor d;
  d.id = "scale-1";
  d.kind = devices::Kind::kScale;
  d.mode = devices::Mode::kFake;
  return d;
}

// Throws on failure because ASSERT macros work only in functions returning void. GoogleTest
// reports the exception as a failure of the running test.
std::unique_ptr<Driver> MakeDriver(std::shared_ptr<Opener> opener, std::string_view dialect,
                                   std::vector<DriverOption> options = {}) {
  auto d = Driver::New(ScaleDescriptor(), Named(dialect), std::move(opener), std::move(options));
  if (!d) throw std::logic_error(d.error().Message());
  return std::move(*d);
}

TEST(Driver, NewChecksItsParts) {
  auto scripted = std::make_shared<Scripted>();
  devices::Descriptor printer = ScaleDescriptor();
  printer.kind = devices::Kind::kPrinter;
  auto wrong = Driver::New(printer, Named("mtsics"), scripted);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_TRUE(errs::Is(wrong.error(), devices::kErrInvalidDescriptor));
  EXPECT_EQ(wrong.error().Message(), "devices: invalid descriptor: printer is not a scale");

  // A scale without an id is turned down with the same kind of error as a descriptor of the wrong
  // device kind.
  devices::Descriptor unnamed = ScaleDescriptor();
  unnamed.id.clear();
  EXPECT_TRUE(errs::Is(Driver::New(unnamed, Named("mtsics"), scripted).error(),
                       devices::kErrInvalidDescriptor));
  EXPECT_EQ(Driver::New(ScaleDescriptor(), Named("mtsics"), nullptr).error().Message(),
            "scale: invalid configuration: no opener");
  // A copy, so that taking the grammar away does not touch the shared dialect.
  Dialect bare = Named("kcp");
  bare.line = Pattern();
  EXPECT_EQ(Driver::New(ScaleDescriptor(), bare, scripted).error().Message(),
            R"(scale: invalid configuration: dialect "kcp" has no line grammar)");

  // Building a driver completes the descriptor but opens nothing: the line is first opened by a
  // command.
  auto d = MakeDriver(scripted, "kcp");
  EXPECT_EQ(d->Descriptor().address, "script");
  EXPECT_EQ(d->Descriptor().model, "Kern (KCP)");
  EXPECT_EQ(scripted->Opened(), 0);
}

TEST(Driver, ReadTakesTheFirstGoodLineOfABatch) {
  auto scripted = std::make_shared<Scripted>();
  // The good line comes third, so the read has to pass over two unreadable ones within a single
  // reply.
  scripted->Reply("junk one\r\njunk two\r\nS S      1.250 g\r\n");
  // With no good line in the batch the read fails, and the error quotes the last line it tried,
  // "still junk".
  scripted->Reply("junk\r\nmore junk\r\nstill junk\r\n");
  // A fixed time lets the test show that the reading is stamped by the driver's clock and not by
  // the system's.
  const clock::Instant stamp = clock::Instant{} + 42s;
  auto d = MakeDriver(scripted, "mtsics", {WithClock([stamp] { return stamp; })});
  auto r = d->Read(ctx::Background());
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->String(), "1.250 g stable");
  EXPECT_EQ(r->at, stamp);
  // The raw text is the accepted line alone, without the junk before it or the line ending.
  EXPECT_EQ(r->raw, "S S      1.250 g");

  auto bad = d->Read(ctx::Background());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), R"(scale: malformed line: mtsics cannot read "still junk")");
  // One request per read: junk is skipped by reading on, not by asking again.
  EXPECT_EQ(scripted->Sent(), (std::vector<std::string>{"SI\r\n", "SI\r\n"}));
}

TEST(Driver, UnitErrorsAndRefusalsEndTheReadAtOnce) {
  auto scripted = std::make_shared<Scripted>();
  // A good gram line follows the pound line. Unlike junk, a line that parses but has a foreign
  // unit must end the read, or the driver would pass over what the balance really said.
  scripted->Reply("+  100.000 lb \r\n+  100.000 g  \r\n");
  auto sbi = MakeDriver(scripted, "sbi");
  auto r = sbi->Read(ctx::Background());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(errs::Is(r.error(), kErrUnsupportedUnit)) << r.error().Message();

  auto pnj_line = std::make_shared<Scripted>();
  // An error code in answer to a read is a refusal, not a malformed line, and the message names
  // the command and quotes the code.
  pnj_line->Reply("E01\r\n");
  auto pnj = MakeDriver(pnj_line, "pnj");
  auto refused = pnj->Read(ctx::Background());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(), R"(scale: the balance refused the command: read ("E01"))");
}

TEST(Driver, CommandsConfirmRefuseOrAreMissing) {
  auto scripted = std::make_shared<Scripted>();
  // A weight line precedes the refusal. The tare must pass over it, neither taking it for a
  // confirmation nor failing on it, and then find "T I".
  scripted->Reply("S S      1.000 g\r\nT I\r\n");
  // Answers the second tare, which shows that a refusal leaves the driver usable.
  scripted->Reply("T S      5.000 g\r\n");
  auto d = MakeDriver(scripted, "mtsics");
  auto refused = d->Tare(ctx::Background());
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(errs::Is(refused.error(), kErrRefused));
  EXPECT_EQ(refused.error().Message(), R"(scale: the balance refused the command: tare ("T I"))");
  EXPECT_TRUE(d->Tare(ctx::Background()).has_value());

  // These dialects define no zero command, so the driver has to refuse before it opens the line or
  // writes a byte.
  for (std::string_view name : {"sbi", "pnj"}) {
    auto line = std::make_shared<Scripted>();
    auto no_zero = MakeDriver(line, name);
    auto z = no_zero->Zero(ctx::Background());
    ASSERT_FALSE(z.has_value());
    EXPECT_TRUE(errs::Is(z.error(), kErrNotSupported));
    EXPECT_EQ(z.error().Message(), "scale: command not supported by this protocol: " +
                                       std::string(name) + " defines no zero command");
    EXPECT_TRUE(line->Sent().empty());
    EXPECT_EQ(line->Opened(), 0);
  }
  // The sbi tare is never confirmed: written is done.
  auto sbi_line = std::make_shared<Scripted>();
  EXPECT_TRUE(MakeDriver(sbi_line, "sbi")->Tare(ctx::Background()).has_value());
  EXPECT_EQ(sbi_line->Sent(), (std::vector<std::string>{"T\r\n"}));
}

TEST(Driver, EndedContextsAndClosedDriversTouchNothing) {
  auto scripted = std::make_shared<Scripted>();
  auto d = MakeDriver(scripted, "mtsics");
  // The context is cancelled before use, so the driver must check it before opening the line.
  auto [ended, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  EXPECT_TRUE(errs::Is(d->Read(ended).error(), ctx::kCanceled));
  EXPECT_TRUE(errs::Is(d->Tare(ended).error(), ctx::kCanceled));
  EXPECT_EQ(scripted->Opened(), 0);

  // Closing twice succeeds both times; commands after it fail with the closed error and do not
  // open the line.
  ASSERT_TRUE(d->Close().has_value());
  EXPECT_TRUE(d->Close().has_value());
  EXPECT_EQ(d->Read(ctx::Background()).error().Message(), "scale: closed");
  EXPECT_TRUE(errs::Is(d->Stream(ctx::Background()).error(), kErrClosed));
  EXPECT_EQ(scripted->Opened(), 0);
}

// The driver over an in-memory simulator whose clock the test moves.
struct SimRig {
  // Shared with the clock function, which holds its own copy of the pointer, so the simulator's
  // clock does not depend on the rig's lifetime. It starts at one second and moves only through
  // Advance.
  std::shared_ptr<std::atomic<std::int64_t>> now_ns =
      std::make_shared<std::atomic<std::int64_t>>(1'000'000'000);
  std::shared_ptr<Simulator> sim;
  // Declared last and so destroyed first, while the rig still holds the simulator and its clock.
  std::unique_ptr<Driver> driver;

  explicit SimRig(std::string_view dialect, std::vector<DriverOption> options = {}) {
    sim = Simulator::New(Named(dialect), {WithSimulatorClock([n = now_ns] {
                           return clock::Instant{} + std::chrono::nanoseconds(*n);
                         })});
    // Driver and simulator get the same dialect; with different ones the driver would not
    // understand the replies.
    auto d = NewSimulatedScale("sim-1", "Waage", sim, sim->dialect(), std::move(options));
    if (!d) throw std::logic_error(d.error().Message());
    driver = std::move(*d);
  }
  // Moves the simulator's time without sleeping. The driver's own waits are not affected.
  void Advance(std::chrono::nanoseconds d) { *now_ns += d.count(); }
  // Throws instead of returning the error, so that tests can use the reading in one expression.
  Reading Read() {
    auto r = driver->Read(ctx::Background());
    if (!r) throw std::logic_error(r.error().Message());
    return *r;
  }
};

TEST(Simulator, SettlesToTheExactLoadAndTares) {
  SimRig rig("mtsics");
  const devices::Descriptor desc = rig.driver->Descriptor();
  EXPECT_EQ(desc.address, "sim://mtsics");
  EXPECT_EQ(desc.model, "Mettler-Toledo (MT-SICS) (Simulator)");
  EXPECT_EQ(desc.mode, devices::Mode::kSimulator);
  EXPECT_EQ(desc.capabilities, (std::vector<std::string>{"read", "stream", "tare", "zero"}));
  // SICS lines say nothing of the quantity.
  EXPECT_EQ(rig.Read().String(), "0.000 g stable");

  ASSERT_TRUE(rig.sim->Place(G("100")).has_value());
  // 700 ms is within the settling time, so the display is still moving. The further 800 ms below
  // make 1500 ms, by which it has settled.
  rig.Advance(700ms);
  const Reading moving = rig.Read();
  EXPECT_EQ(moving.stability, Stability::kUnstable);
  // Half-way, the display lies between where it was and the load, give or
  // take the shrinking noise (at most 8 % of the change).
  EXPECT_GT(moving.value.Float64(), 0);
  // The bound is the load of 100 g plus the largest noise, 8 % of the 100 g change: 100 + 8 = 108.
  EXPECT_LT(moving.value.Float64(), 108);
  rig.Advance(800ms);
  EXPECT_EQ(rig.Read().String(), "100.000 g stable");

  ASSERT_TRUE(rig.sim->Place(G("50")).has_value());
  // Tares while the display is still on its way from 100 g to 50 g. What counts is the load on the
  // pan: once settled it shows 50 - 50 = 0, and with the pan emptied 0 - 50 = -50.
  ASSERT_TRUE(rig.driver->Tare(ctx::Background()).has_value());
  rig.Advance(1500ms);
  EXPECT_EQ(rig.Read().String(), "0.000 g stable");
  ASSERT_TRUE(rig.sim->Remove().has_value());
  rig.Advance(1500ms);
  EXPECT_EQ(rig.Read().String(), "-50.000 g stable");
  // Zeroing with an empty pan brings the -50 g display back to zero.
  ASSERT_TRUE(rig.driver->Zero(ctx::Background()).has_value());
  rig.Advance(1500ms);
  EXPECT_EQ(rig.Read().String(), "0.000 g stable");

  // 220 g is still within range and 221 g is not. The clock is not moved after the second load, as
  // overload shows at once and does not wait for settling.
  ASSERT_TRUE(rig.sim->Place(G("220")).has_value());
  rig.Advance(1500ms);
  EXPECT_EQ(rig.Read().condition, Condition::kOK);
  ASSERT_TRUE(rig.sim->Place(G("221")).has_value());
  EXPECT_EQ(rig.Read().String(), "overload");
}

TEST(Simulator, SBILinesSayGrossOrNet) {
  SimRig rig("sbi");
  ASSERT_TRUE(rig.sim->Place(G("50")).has_value());
  rig.Advance(1500ms);
  EXPECT_EQ(rig.Read().String(), "50.000 g stable gross");
  ASSERT_TRUE(rig.driver->Tare(ctx::Background()).has_value());
  // 100 ms after the tare the display is still settling. The 1400 ms further down complete the
  // 1500 ms that the other steps use.
  rig.Advance(100ms);
  // Settling lines carry "!" for a unit: unstable, no value.
  EXPECT_EQ(rig.Read().String(), "unstable net");
  rig.Advance(1400ms);
  EXPECT_EQ(rig.Read().String(), "0.000 g stable net");
  ASSERT_TRUE(rig.sim->Remove().has_value());
  rig.Advance(1500ms);
  // Still net: taking the load off does not clear the tare, so the empty pan shows -50 g.
  EXPECT_EQ(rig.Read().String(), "-50.000 g stable net");
}

TEST(Simulator, RefusesLoadsItCannotShowAndIgnoresStrangeBytes) {
  auto sim = Simulator::New(Named("pnj"));
  // 0.0000001 g is a tenth of a microgram. The text parses, so the refusal comes from Place
  // itself.
  auto fine = sim->Place(ParseWeightText("0.0000001 g").value());
  ASSERT_FALSE(fine.has_value());
  EXPECT_EQ(fine.error().Message(),
            "scale: value out of range: 0.0000001 g is finer than a microgram");
  // A default-made weight has no known unit and is refused instead of being taken as zero grams.
  EXPECT_TRUE(errs::Is(sim->Place(Weight()).error(), kErrUnknownUnit));
  // A missing simulator is reported as an error, not as a crash.
  EXPECT_FALSE(NewSimulatedScale("x", "y", nullptr, Named("pnj")).has_value());

  auto session = sim->Open(ctx::Background()).value();
  // Unknown input is accepted in full, all 7 bytes of it, but draws no reply, so the next read
  // finds nothing.
  EXPECT_EQ(session->Write("hello\r\n").n, 7u);
  char buf[64];
  EXPECT_EQ(session->Read(buf).n, 0u);
  ASSERT_EQ(session->Write("O8\r\n").n, 4u);
  std::string out;
  // Reads until an empty transfer. The session gives out at most 8 bytes at a time even though the
  // buffer holds 64, so the 20-byte reply takes at least three reads, and whoever reads it has to
  // put lines together from pieces.
  for (Transfer t = session->Read(buf); t.n > 0; t = session->Read(buf)) {
    EXPECT_LE(t.n, 8u);
    out.append(buf, t.n);
  }
  EXPECT_EQ(out, "A00\r\n+   0.000 g S\r\n");

  // Unplugging ends the open session, whose read reports the end of the stream, and makes a new
  // Open fail as disconnected.
  sim->Unplug();
  EXPECT_TRUE(errs::Is(session->Read(buf).err, kErrEndOfStream));
  EXPECT_EQ(sim->Open(ctx::Background()).error().Message(),
            "scale: disconnected: the cable is unplugged");
  // Plugged in again first, so that the failing write below can be put down to Close and not to
  // the cable.
  sim->Plug();
  ASSERT_TRUE(session->Close().has_value());
  EXPECT_TRUE(errs::Is(session->Write("O8\r\n").err, kErrClosed));
}

TEST(Driver, ReadsRunOneAtATime) {
  // A line that answers slowly and counts how many reads overlap.
  class Slow final : public Opener {
   public:
    std::string Address() const override { return "slow"; }
    errs::Result<std::unique_ptr<Transport>> Open(const ctx::Context&) override {
      class T final : public Transport {
       public:
        explicit T(Slow* s) : s_(s) {}
        errs::Result<void> Close() override { return {}; }
        Transfer Write(std::string_view b) override {
          // The count goes up when a request is written and down when its answer is read, so it
          // covers a whole exchange. Two reads overlapping on the line would bring it to 2. It
          // balances as long as one Read follows each Write.
          const int now = ++s_->inside;
          int seen = s_->most.load();
          // Raises the maximum without a lock. A failed exchange reloads seen, so the loop either
          // tries again or stops because another thread has stored a value at least as high. With
          // seen 1 and now 2 it stores 2.
          while (now > seen && !s_->most.compare_exchange_weak(seen, now)) {
          }
          return {b.size(), {}};
        }
        Transfer Read(std::span<char> buf) override {
          // Holds the line long enough for the other readers to start and run into it.
          std::this_thread::sleep_for(50ms);
          const std::string_view line = "S S 1 g\r\n";
          // Counted down before returning, because the next read may write as soon as the driver
          // has this answer.
          --s_->inside;
          line.copy(buf.data(), line.size());
          return {line.size(), {}};
        }
        Transfer ReadWaiting(std::span<char>) override { return {}; }
        DeadlineSetter* ReadDeadlines() override { return nullptr; }

       private:
        Slow* s_;
      };
      return std::unique_ptr<Transport>(std::make_unique<T>(this));
    }
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
  };
  auto slow = std::make_shared<Slow>();
  auto d = MakeDriver(slow, "mtsics");
  std::vector<std::thread> readers;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      // Counts successes here and checks the sum after the join, so that the main thread makes the
      // assertions.
      if (d->Read(ctx::Background())) ++ok;
    });
  }
  for (auto& t : readers) t.join();
  EXPECT_EQ(ok.load(), 4);
  // Exactly one: the readers did reach the line, and never two at once.
  EXPECT_EQ(slow->most.load(), 1);
}

// The driver bounds a transport's reads only through the deadline setter the
// transport names; one that could take a deadline but names none is not
// asked.
TEST(Driver, SetsTheReadDeadlineOnlyWhereTheTransportNamesIt) {
  // Its transport can take a deadline in both cases; the flag decides just whether it says so
  // through ReadDeadlines.
  class Timed final : public Opener {
   public:
    explicit Timed(bool named) : named_(named) {}
    std::string Address() const override { return "timed"; }
    errs::Result<std::unique_ptr<Transport>> Open(const ctx::Context&) override {
      class T final : public Transport, public DeadlineSetter {
       public:
        explicit T(Timed* owner) : owner_(owner) {}
        errs::Result<void> Close() override { return {}; }
        Transfer Read(std::span<char> buf) override {
          const std::string_view line = "S S 1 g\r\n";
          line.copy(buf.data(), line.size());
          return {line.size(), {}};
        }
        Transfer ReadWaiting(std::span<char>) override { return {}; }
        Transfer Write(std::string_view b) override { return {b.size(), {}}; }
        // The one place where the two cases differ. A driver that looked for the interface by a
        // cast would find it in both.
        DeadlineSetter* ReadDeadlines() override { return owner_->named_ ? this : nullptr; }
        errs::Result<void> SetReadDeadline(ctx::SteadyTime) override {
          // Counts calls and ignores the time given: the test asks whether a deadline was set, not
          // which one.
          ++owner_->deadlines;
          return {};
        }

       private:
        Timed* owner_;
      };
      return std::unique_ptr<Transport>(std::make_unique<T>(this));
    }
    const bool named_;
    std::atomic<int> deadlines{0};
  };
  // With the setter named at least one call must arrive; without it there must be none, and the
  // read succeeds either way.
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "named" : "not named");
    auto timed = std::make_shared<Timed>(named);
    auto d = MakeDriver(timed, "mtsics");
    const auto read = d->Read(ctx::Background());
    ASSERT_TRUE(read) << read.error().Message();
    EXPECT_EQ(timed->deadlines.load() > 0, named);
  }
}

TEST(Driver, AReadCancelledWhileWaitingForTheTokenTouchesNothing) {
  // The first read holds the line: its balance never answers.
  auto scripted = std::make_shared<Scripted>();
  // No reply is scripted, so the first read keeps waiting for an answer until its own time limit
  // ends it.
  auto d = MakeDriver(scripted, "mtsics");
  std::thread holder([&] { errs::Discard(d->Read(ctx::Background())); });
  while (scripted->Sent().empty()) std::this_thread::sleep_for(5ms);
  auto [c, cancel] = ctx::WithCancel(ctx::Background());
  // Cancels after a pause, to give the second read time to start waiting behind the first.
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(50ms);
    cancel();
  });
  auto r = d->Read(c);
  canceller.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(errs::Is(r.error(), ctx::kCanceled)) << r.error().Message();
  // The one request sent is the first read's. The cancelled read left the queue without writing
  // anything.
  EXPECT_EQ(scripted->Sent().size(), 1u);
  // Joined last: the holder has to keep the line busy until the second read has been cancelled,
  // and then takes the rest of its time limit to end.
  holder.join();
}

TEST(Driver, StreamReadsEveryPollIntervalUntilClose) {
  // Both are declared before the rig because the sleeper refers to them and the driver's threads
  // may call it until the rig is destroyed.
  std::atomic<int> naps{0};
  std::atomic<std::int64_t> napped{0};
  // The first naps are skipped; later ones take their real time, so that no
  // more than one reading can be made between the last receive and the
  // close, however the threads are scheduled.
  SimRig rig("kcp", {WithSleeper([&](const ctx::Context& c, std::chrono::nanoseconds d) {
               // The sleeper is asked for other waits too. Those return at once and are not
               // counted, so naps counts pauses between polls.
               if (d == kPollInterval) {
                 napped = d.count();
                 // Naps 1 and 2 return at once, and from the third on they take the real interval.
                 // Three readings have two naps between them, hence the lower bound of 2 below.
                 if (++naps > 2) return SleepContext(c, d);
               }
               return c.Err();
             })});
  auto q = rig.driver->Stream(ctx::Background());
  ASSERT_TRUE(q.has_value());
  for (int i = 0; i < 3; ++i) {
    auto e = (*q)->Receive(ctx::Background());
    ASSERT_TRUE(e.has_value());
    EXPECT_FALSE(e->err);
    EXPECT_EQ(e->reading.String(), "0.000 g stable");
  }
  EXPECT_GE(naps.load(), 2);
  EXPECT_EQ(napped.load(), std::chrono::nanoseconds(400ms).count());
  ASSERT_TRUE(rig.driver->Close().has_value());
  // At most the one event already waiting, then the end.
  int left = 0;
  while ((*q)->Receive(ctx::Background())) ++left;
  // None or one, depending on whether the next reading was queued before the close.
  EXPECT_LE(left, 1);
  EXPECT_TRUE((*q)->Closed());
}

// The threads of this process.
std::size_t ProcessThreads() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                    std::filesystem::directory_iterator()));
}

// The threads of this process once those already ending are gone: a thread
// that has returned stays listed until it is joined, which a loaded machine
// may take a moment to get to. A thread per stream would stay over the bound.
std::size_t SettledThreads(std::size_t bound) {
  std::size_t n = ProcessThreads();
  // Waits at most 100 times 10 ms, about a second, and stops as soon as the count is within the
  // bound. If it never is, the last count is returned, so the caller's check fails with the real
  // number.
  for (int tries = 0; n > bound && tries < 100; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    n = ProcessThreads();
  }
  return n;
}

TEST(Driver, StreamsShareTheDriversFewWorkers) {
  // Cuts the pauses to 5 ms at most, so that many streams can run in a short time.
  SimRig rig("mtsics", {WithSleeper([](const ctx::Context& c, std::chrono::nanoseconds d) {
               return SleepContext(c, std::min<std::chrono::nanoseconds>(d, 5ms));
             })});
  // Threads the driver may have at most: its stream workers and the guard's.
  const std::size_t bound = ProcessThreads() + kMaxStreams + devices::Guard::kWorkers;
  // Its queue is dropped, but its context never ends, so this stream keeps one worker busy until
  // the driver is closed.
  ASSERT_TRUE(rig.driver->Stream(ctx::Background()).has_value());

  // Streams come and go: each runs on a worker the last one left.
  for (int i = 0; i < 12; ++i) {
    // Each round has its own context, so cancelling it ends this stream and leaves the
    // long-running one alone.
    auto [c, cancel] = ctx::WithCancel(ctx::Background());
    auto q = rig.driver->Stream(c);
    for (int tries = 0; !q && tries < 200; ++tries) {  // the last stream's worker is freeing
      std::this_thread::sleep_for(1ms);
      q = rig.driver->Stream(c);
    }
    ASSERT_TRUE(q.has_value()) << q.error().Message();
    auto e = (*q)->Receive(ctx::Background());
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->reading.String(), "0.000 g stable");
    cancel();
    // Receives until the queue ends, so that the next round starts after this stream has stopped
    // delivering.
    while ((*q)->Receive(ctx::Background())) {
    }
  }
  EXPECT_LE(SettledThreads(bound), bound);

  // Every worker busy: one more stream is refused rather than given a thread.
  std::vector<std::shared_ptr<EventQueue>> running;
  // Starts at 1 because the first stream of the test still holds a worker; together they take up
  // kMaxStreams.
  for (int i = 1; i < kMaxStreams; ++i) {
    auto q = rig.driver->Stream(ctx::Background());
    for (int tries = 0; !q && tries < 200; ++tries) {
      std::this_thread::sleep_for(1ms);
      q = rig.driver->Stream(ctx::Background());
    }
    ASSERT_TRUE(q.has_value()) << q.error().Message();
    // Keeps the queues so that the end of the test can check that closing the driver closes them
    // too.
    running.push_back(*q);
  }
  // Asked once, without the retries above, since no worker is about to become free.
  auto refused = rig.driver->Stream(ctx::Background());
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(errs::Is(refused.error(), devices::kErrDeviceFailure)) << refused.error().Message();
  EXPECT_LE(SettledThreads(bound), bound);

  ASSERT_TRUE(rig.driver->Close().has_value());
  // Readings already queued may still come out after the close, so each queue is drained before it
  // is checked.
  for (const auto& q : running) {
    while (q->Receive(ctx::Background())) {
    }
    EXPECT_TRUE(q->Closed());
  }
}

TEST(TCPOpener, RefusesUnusableAddresses) {
  // Covers a missing port, an empty host, port 0, 65536, which is one more than a 16-bit port can
  // hold, and a service name, which is not looked up.
  struct Case {
    std::string addr;
    std::string message;
  } cases[] = {
      {"balance.local",
       R"(scale: invalid configuration: "balance.local" is not host:port: missing port in address)"},
      {":4001", R"(scale: invalid configuration: ":4001" has no host)"},
      {"10.0.0.5:0", R"(scale: invalid configuration: "10.0.0.5:0" has no usable port)"},
      {"10.0.0.5:65536", R"(scale: invalid configuration: "10.0.0.5:65536" has no usable port)"},
      {"10.0.0.5:http", R"(scale: invalid configuration: "10.0.0.5:http" has no usable port)"},
  };
  for (const Case& c : cases) {
    auto o = TCPOpener::New(c.addr);
    ASSERT_FALSE(o.has_value()) << c.addr;
    EXPECT_TRUE(errs::Is(o.error(), kErrInvalidConfig));
    EXPECT_EQ(o.error().Message(), c.message);
  }
  // The brackets keep the colons of an IPv6 host apart from the port, and Address gives them back
  // unchanged.
  auto ok = TCPOpener::New("[::1]:4001");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ((*ok)->Address(), "[::1]:4001");
}

}  // namespace
}  // namespace kalvento::devices::scale
