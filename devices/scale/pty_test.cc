// The driver against the simulated balance of every dialect through the real
// serial layer: driver -> serial opener -> pseudo-terminal -> simulator.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devices/scale/driver.h"
#include "devices/scale/errors.h"
#include "devices/scale/scale_test_support.h"
#include "devices/scale/serial.h"
#include "devices/scale/simulator.h"

namespace kalvento::devices::scale {
namespace {

using fixtures::G;
using fixtures::Named;

using namespace std::chrono_literals;

// Longer than the simulator's settling time.
constexpr auto kSettled = 1600ms;

std::unique_ptr<Driver> SerialDriver(const std::string& port, const Dialect& dialect,
                                     std::vector<DriverOption> options = {}) {
  auto opener = SerialOpener::New({.port = port, .baud_rate = dialect.default_baud_rate});
  if (!opener) throw std::logic_error(opener.error().Message());
  devices::Descriptor desc;
  desc.id = "bench-scale";
  desc.kind = devices::Kind::kScale;
  desc.mode = devices::Mode::kHardware;
  auto d = Driver::New(desc, dialect, *opener, std::move(options));
  if (!d) throw std::logic_error(d.error().Message());
  return std::move(*d);
}

// The simulator's clock runs with the system clock plus an offset, so a test
// lets the display settle by moving the offset instead of waiting.
struct Rig {
  fixtures::TempDir dir;
  std::shared_ptr<std::atomic<std::int64_t>> ahead = std::make_shared<std::atomic<std::int64_t>>(0);
  std::shared_ptr<Simulator> sim;
  fixtures::Bridge bridge;
  std::unique_ptr<Driver> driver;

  explicit Rig(std::string_view dialect, std::vector<DriverOption> options = {})
      : sim(Simulator::New(Named(dialect), {WithSimulatorClock([a = ahead] {
                             return clock::Now() + std::chrono::nanoseconds(a->load());
                           })})),
        bridge(sim, dir.path() + "/ttyUSB0"),
        driver(SerialDriver(bridge.path(), Named(dialect), std::move(options))) {}

  errs::Result<Reading> Read() { return driver->Read(ctx::Background()); }
  void Settle() { ahead->fetch_add(std::chrono::nanoseconds(kSettled).count()); }
};

class EndToEnd : public testing::TestWithParam<std::string> {};

TEST_P(EndToEnd, WeighsTaresAndSurvivesTheCable) {
  const std::string name = GetParam();
  const bool sics = name == "mtsics" || name == "kcp";
  Rig rig(name);

  ASSERT_TRUE(rig.sim->Place(G("100")).has_value());
  auto moving = rig.Read();
  ASSERT_TRUE(moving.has_value()) << moving.error().Message();
  EXPECT_EQ(moving->stability, Stability::kUnstable) << moving->raw;
  rig.Settle();
  auto still = rig.Read();
  ASSERT_TRUE(still.has_value()) << still.error().Message();
  EXPECT_EQ(still->value.String(), "100.000 g");
  EXPECT_EQ(still->stability, Stability::kStable);

  // A balance set to pounds.
  rig.sim->SetUnitToken("lb");
  auto pounds = rig.Read();
  ASSERT_FALSE(pounds.has_value());
  if (name == "pnj") {
    EXPECT_TRUE(errs::Is(pounds.error(), kErrMalformedLine)) << pounds.error().Message();
  } else {
    EXPECT_TRUE(errs::Is(pounds.error(), kErrUnsupportedUnit)) << pounds.error().Message();
  }
  rig.sim->SetUnitToken("");

  ASSERT_TRUE(rig.sim->Place(G("221")).has_value());
  auto over = rig.Read();
  if (name == "pnj") {
    ASSERT_FALSE(over.has_value());
    EXPECT_TRUE(errs::Is(over.error(), kErrReportedInvalid)) << over.error().Message();
  } else {
    ASSERT_TRUE(over.has_value()) << over.error().Message();
    EXPECT_EQ(over->condition, Condition::kOverload);
  }

  ASSERT_TRUE(rig.sim->Place(G("50")).has_value());
  const auto commands_before = rig.bridge.Commands().size();
  const std::string reply_before = rig.bridge.LastReply();
  ASSERT_TRUE(rig.driver->Tare(ctx::Background()).has_value());
  if (sics) {
    EXPECT_EQ(rig.bridge.LastReply(), "T S     50.000 g\r\n");
  }
  if (name == "pnj") {
    EXPECT_EQ(rig.bridge.LastReply(), "A00\r\n");
  }
  if (name == "sbi") {
    // The SBI tare is confirmed by nothing: the balance stays silent.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(rig.bridge.LastReply(), reply_before);
  }
  auto zero = rig.driver->Zero(ctx::Background());
  if (sics) {
    EXPECT_TRUE(zero.has_value()) << zero.error().Message();
  } else {
    ASSERT_FALSE(zero.has_value());
    EXPECT_TRUE(errs::Is(zero.error(), kErrNotSupported));
    // Give a command that was written time to reach the bridge.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(rig.bridge.Commands().size(), commands_before + 1);
  }
  if (name != "sbi") {
    const std::string refusal = sics ? "T I" : "E01";
    rig.bridge.ReplaceNextReply(refusal + "\r\n");
    auto refused = rig.driver->Tare(ctx::Background());
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(errs::Is(refused.error(), kErrRefused));
    EXPECT_EQ(refused.error().Message(),
              "scale: the balance refused the command: tare (\"" + refusal + "\")");
  }

  rig.bridge.Unplug();
  for (int i = 0; i < 2; ++i) {
    auto gone = rig.Read();
    ASSERT_FALSE(gone.has_value());
    EXPECT_TRUE(errs::Is(gone.error(), kErrDisconnected)) << gone.error().Message();
  }
  rig.bridge.Plug();
  auto back = rig.Read();
  EXPECT_TRUE(back.has_value()) << back.error().Message();
}

INSTANTIATE_TEST_SUITE_P(Dialects, EndToEnd, testing::Values("mtsics", "kcp", "sbi", "pnj"));

TEST(EndToEndLimits, ForcedBusySBISendsNothingReadableInTime) {
  Rig rig("sbi");
  rig.sim->ForceCondition(Condition::kBusy);
  const auto start = std::chrono::steady_clock::now();
  auto r = rig.Read();
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(errs::Is(r.error(), kErrNoData));
  EXPECT_EQ(r.error().Message(),
            "scale: no data: " + rig.bridge.path() + " sent nothing readable in time");
  EXPECT_GT(took, 2600ms);
  EXPECT_LT(took, 3000ms);
}

TEST(EndToEndLimits, APNJAcknowledgementAloneDropsTheConnection) {
  Rig rig("pnj");
  ASSERT_TRUE(rig.Read().has_value());
  EXPECT_EQ(rig.bridge.Sessions(), 1);
  rig.bridge.ReplaceNextReply("A00\r\n");
  auto r = rig.Read();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(errs::Is(r.error(), kErrNoData)) << r.error().Message();
  std::this_thread::sleep_for(50ms);
  auto again = rig.Read();
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  EXPECT_EQ(rig.bridge.Sessions(), 2);
}

// A balance answers one request after the driver gave up on it; the pan
// changes meanwhile. The next read must show the new load, not the old answer.
class LateReply : public testing::TestWithParam<std::string> {};

TEST_P(LateReply, IsNeverTakenForTheNextAnswer) {
  // A read limit shorter than the default 3 s; the reply comes just after it.
  constexpr auto kReadLimit = 1s;
  Rig rig(GetParam(), {WithReadTimeout(kReadLimit)});
  ASSERT_TRUE(rig.sim->Place(G("100")).has_value());
  rig.Settle();
  auto first = rig.Read();
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  EXPECT_EQ(first->value.String(), "100.000 g");

  rig.bridge.DelayNextReply(kReadLimit + 200ms);
  auto late = rig.Read();
  ASSERT_FALSE(late.has_value());
  EXPECT_TRUE(errs::Is(late.error(), kErrNoData)) << late.error().Message();
  // The late reply reaches the line before the next request, as it would
  // from a balance whose pan the staff change meanwhile: the pause is the
  // real time a settling load takes, which the simulator's clock skips.
  std::this_thread::sleep_for(kSettled);

  ASSERT_TRUE(rig.sim->Place(G("150")).has_value());
  rig.Settle();
  auto next = rig.Read();
  ASSERT_TRUE(next.has_value()) << next.error().Message();
  EXPECT_EQ(next->value.String(), "150.000 g") << next->raw;
}

INSTANTIATE_TEST_SUITE_P(Dialects, LateReply, testing::Values("mtsics", "kcp", "sbi"));

// The balance printed a reading on its own (print key, auto-print) before
// the request: the line waiting there is older than the request and must
// not be taken for its answer.
class WaitingLine : public testing::TestWithParam<std::string> {};

TEST_P(WaitingLine, IsNotTakenForTheAnswerToTheNextRequest) {
  const Dialect& dialect = Named(GetParam());
  Rig rig(GetParam());
  ASSERT_TRUE(rig.sim->Place(G("2.5")).has_value());
  rig.Settle();
  ASSERT_TRUE(rig.Read().has_value());  // the port is open from here on

  Reading earlier;
  earlier.value = G("1.250");
  earlier.stability = Stability::kStable;
  std::string printed;
  if (!dialect.request_reply.empty()) printed += dialect.request_reply + "\r\n";
  printed += dialect.render(earlier) + "\r\n";
  rig.bridge.PrintUnasked(printed);
  for (int i = 0; i < 200 && !rig.bridge.UnaskedPrinted(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(rig.bridge.UnaskedPrinted());

  auto r = rig.Read();
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->value.String(), "2.500 g") << r->raw;
  auto again = rig.Read();
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  EXPECT_EQ(again->value.String(), "2.500 g") << again->raw;
}

INSTANTIATE_TEST_SUITE_P(Dialects, WaitingLine, testing::Values("mtsics", "kcp", "sbi", "pnj"));

TEST(EndToEndTCP, OneSimulatorThroughTCPAndThroughALinkedPTY) {
  Rig rig("mtsics");
  ASSERT_TRUE(rig.sim->Place(G("12.345")).has_value());
  rig.Settle();

  auto opener = TCPOpener::New(rig.bridge.tcp_address());
  ASSERT_TRUE(opener.has_value());
  devices::Descriptor desc;
  desc.id = "net-scale";
  desc.kind = devices::Kind::kScale;
  desc.mode = devices::Mode::kHardware;
  auto tcp = Driver::New(desc, Named("mtsics"), *opener);
  ASSERT_TRUE(tcp.has_value());
  EXPECT_EQ((*tcp)->Descriptor().address, rig.bridge.tcp_address());
  auto over_tcp = (*tcp)->Read(ctx::Background());
  ASSERT_TRUE(over_tcp.has_value()) << over_tcp.error().Message();
  ASSERT_TRUE((*tcp)->Close().has_value());

  const std::string linked = rig.dir.path() + "/ttyUSB1";
  fixtures::Socat socat(linked, rig.bridge.tcp_address());
  ASSERT_TRUE(socat.started());
  auto serial = SerialDriver(linked, Named("mtsics"));
  auto over_pty = serial->Read(ctx::Background());
  ASSERT_TRUE(over_pty.has_value()) << over_pty.error().Message();
  auto direct = rig.Read();
  ASSERT_TRUE(direct.has_value()) << direct.error().Message();

  for (const Reading* r : {&*over_tcp, &*over_pty, &*direct}) {
    EXPECT_EQ(r->String(), "12.345 g stable");
    EXPECT_EQ(r->raw, "S S     12.345 g");
  }
  ASSERT_TRUE(serial->Close().has_value());

  auto refused = TCPOpener::New("127.0.0.1:1").value()->Open(ctx::Background());
  EXPECT_FALSE(refused.has_value());
}

}  // namespace
}  // namespace kalvento::devices::scale
