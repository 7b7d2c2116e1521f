// Opening the configured balance, the bench adapter's conversions and
// faults, and the sleep of the weighing bench. Serial balances are the
// simulated balance behind a pseudo-terminal, reached through the real
// serial opener.

#include "internal/services/balance/scale_open.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "devices/scale/errors.h"
#include "devices/scale/scale_test_support.h"
#include "internal/domain/weighing/error.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/services/balance/balance_test_support.h"
#include "internal/services/balance/scale_bench.h"

namespace kalvento::balance {
namespace {

namespace sc = devices::scale;
namespace fx = devices::scale::fixtures;
namespace wg = domain::weighing;
using config::ScaleConfig;

using balancetest::Env;
using balancetest::ListedIn;
using balancetest::Stored;

// Each row merges the environment and the stored assignment with ScaleConfigOf and opens the
// result. There are three outcomes: an error, success with nothing opened, and success with both a
// bench and a device. The serial rows name ports that need not exist on the test machine,
// /dev/ttyUSB-none among them, so they pass only while opening succeeds without a balance being
// present.
TEST(BalanceRuntimeOpenTest, TheEnvironmentAndTheStoredAssignmentOpenAsConfigured) {
  // Capabilities are compared as a whole vector, so the order here is part of the expectation.
  const std::vector<std::string> all = {"read", "stream", "tare", "zero"};
  struct Case {
    std::string name;
    ScaleConfig env;
    setup::Devices stored{};
    // "*": any failure.
    std::string error{};
    // Empty: nothing opened.
    std::string id{};
    std::string address{};
    std::vector<std::string> capabilities{};
  };
  // Modes are matched without regard to case or blanks, so " OFF " and "Serial" work, while
  // protocol names are case-sensitive and "MTSICS" fails. An unknown mode is quoted with its
  // blanks (" usb "), an unknown protocol without them (" x " gives "x"). When the mode is off,
  // the protocol "nope" is not even reported.
  const std::vector<Case> cases = {
      {"off with blanks and an unknown protocol", Env(" OFF ", "", 0, "", "nope"), {}, "", ""},
      {"nothing anywhere", Env(""), {}, "", ""},
      {"serial in mixed case",
       Env("Serial", "/dev/ttyUSB-none"),
       {},
       "",
       "scale-serial",
       "/dev/ttyUSB-none",
       all},
      {"protocol names are exact",
       Env("serial", "/dev/ttyUSB0", 0, "", "MTSICS"),
       {},
       R"(app: no balance protocol is called "MTSICS")"},
      {"the simulator needs its full word",
       Env("simulate"),
       {},
       R"(app: "simulate" is not a balance this server can open)"},
      {"an unknown mode is quoted as configured",
       Env(" usb "),
       {},
       R"(app: " usb " is not a balance this server can open)"},
      {"an unknown mode and protocol report the protocol",
       Env("usb", "", 0, "", " x "),
       {},
       R"(app: no balance protocol is called "x")"},
      {"the environment's network balance beats a stored port",
       Env("tcp", "", 0, " 127.0.0.1:4001 "), Stored("/dev/ttyUSB0"), "", "scale-network",
       "127.0.0.1:4001", all},
      {"a stored host and port is a network balance", Env("off"), Stored(" 127.0.0.1:4002 "), "",
       "scale-network", "127.0.0.1:4002", all},
      {"a stored path is a serial balance", Env(""), Stored("/dev/ttyACM0", "kcp"), "",
       "scale-serial", "/dev/ttyACM0", all},
      {"a drive letter path is a serial balance", Env(""), Stored(R"(C:\ports\com3)"), "",
       "scale-serial", R"(C:\ports\com3)", all},
      {"a protocol without zero",
       Env("serial", "/dev/ttyUSB0", 0, "", "sbi"),
       {},
       "",
       "scale-serial",
       "/dev/ttyUSB0",
       {"read", "stream", "tare"}},
      {"the simulator",
       Env(" Simulated ", "", 0, "", "sbi"),
       {},
       "",
       "scale-simulator",
       "sim://sbi",
       all},
      {"a network address without a port", Env("tcp", "", 0, "scale.local"), {}, "*"},
      {"a baud rate the serial layer cannot set", Env("serial", "/dev/ttyUSB0", 12345), {}, "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errs::Result<OpenedScale> opened = OpenScaleDevice(ScaleConfigOf(c.env, c.stored), clock::Now);
    // Tested before the id, because error rows leave the id empty as well and would otherwise be
    // taken for "nothing opened".
    if (!c.error.empty()) {
      ASSERT_FALSE(opened);
      // A "*" row pins only the failure, not its wording.
      if (c.error != "*") {
        EXPECT_EQ(opened.error().Message(), c.error);
      }
      continue;
    }
    ASSERT_TRUE(opened) << opened.error().Message();
    // No balance configured is a success with two null pointers, not an error, so a caller has to
    // test the pointers as well as the result.
    if (c.id.empty()) {
      EXPECT_EQ(opened->bench, nullptr);
      EXPECT_EQ(opened->device, nullptr);
      EXPECT_FALSE(opened->simulated);
      continue;
    }
    // Fatal assertions, since both pointers are dereferenced below.
    ASSERT_NE(opened->bench, nullptr);
    ASSERT_NE(opened->device, nullptr);
    const devices::Descriptor d = opened->device->Descriptor();
    EXPECT_EQ(d.id, c.id);
    EXPECT_EQ(d.address, c.address);
    EXPECT_EQ(d.capabilities, c.capabilities);
    EXPECT_EQ(d.kind, devices::Kind::kScale);
    // The flag has to agree with the descriptor: of the ids in the table, only "scale-simulator"
    // may set it.
    EXPECT_EQ(opened->simulated, c.id == "scale-simulator");
    EXPECT_EQ(d.name, opened->simulated ? "Kalvento Waagensimulator" : "Waage");
    // The bench offers just the capabilities that are commands, in descriptor order. For the sbi
    // row, {"read", "stream", "tare"} leaves {"tare"}.
    std::vector<std::string> commands;
    for (const std::string& cap : c.capabilities) {
      if (cap == "tare" || cap == "zero") commands.push_back(cap);
    }
    EXPECT_EQ(opened->bench->ScaleCommands(), commands);
    EXPECT_TRUE(opened->device->Close());
  }
}

// The prover is asked only when the balance comes from the stored assignment and is a serial port.
// Its answer replaces the stored port only if exactly one other port was found; after several
// finds or a failure, the stored values stand.
TEST(BalanceRuntimeOpenTest, AStartUpProverMovesOnlyAStoredSerialBalance) {
  struct Case {
    std::string name;
    ScaleConfig env;
    setup::Devices stored;
    // Held as a Result so that a row can also make the prover itself fail.
    errs::Result<sc::Resolution> proved;
    std::string port;
    std::string dialect;
    bool asked;
  };
  // The blanks around the protocol are deliberate input: the first row expects "kcp" back.
  const sc::Resolution moved{.port = "/dev/ttyUSB3", .dialect = " kcp ", .swept_one = true};
  // Port and protocol are taken over separately. In the second row the prover names /dev/ttyUSB3
  // but no protocol, so the port moves and the stored "sbi" stays.
  const std::vector<Case> cases = {
      {"found on one other port", Env(""), Stored("/dev/ttyUSB0", "mtsics"), moved, "/dev/ttyUSB3",
       "kcp", true},
      {"found without a protocol", Env("off"), Stored("/dev/ttyUSB0", "sbi"),
       sc::Resolution{.port = "/dev/ttyUSB3", .swept_one = true}, "/dev/ttyUSB3", "sbi", true},
      {"still on the stored port", Env(""), Stored("/dev/ttyUSB0", "sbi"),
       sc::Resolution{.port = "/dev/ttyUSB0", .dialect = "sbi", .configured = true}, "/dev/ttyUSB0",
       "sbi", true},
      {"on several ports", Env(""), Stored("/dev/ttyUSB0"), sc::Resolution{.swept_several = true},
       "/dev/ttyUSB0", "", true},
      {"the prover fails", Env(""), Stored("/dev/ttyUSB0"),
       errs::Fail(errs::New("scale: listing failed")), "/dev/ttyUSB0", "", true},
      {"the environment's serial port", Env("serial", "/dev/ttyS0"), Stored("/dev/ttyUSB0"), moved,
       "/dev/ttyS0", "", false},
      {"a stored network balance", Env(""), Stored("10.0.0.9:4001"), moved, "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool asked = false;
    // The lambda refers to the flag and the row of this iteration, which is enough because the
    // prover is last used inside the call below.
    const ScaleProver prover = [&](const ctx::Context&, const ScaleConfig&) {
      asked = true;
      return c.proved;
    };
    const ScaleConfig got = ResolvedScaleConfig(ctx::Background(), prover, c.env, c.stored);
    EXPECT_EQ(got.port, c.port);
    EXPECT_EQ(got.dialect, c.dialect);
    // Checked on its own because the port can't tell the cases apart: a prover that fails and one
    // that is never called both leave the configured port in place.
    EXPECT_EQ(asked, c.asked);
  }
  // An empty prover is allowed and leaves the stored port as it is.
  EXPECT_EQ(ResolvedScaleConfig(ctx::Background(), {}, Env(""), Stored("/dev/ttyUSB0")).port,
            "/dev/ttyUSB0");
  // A null source of stored devices counts as nothing stored.
  EXPECT_TRUE(StoredDevices(ctx::Background(), nullptr).IsZero());
}

// A configured rate of 0 means the protocol decides, and any other value wins over the protocol:
// pnj opens at 1200 for 0 and at 2400 for 2400. The bridge is set to the expected rate, and a
// complete reading is then taken through the opened device.
TEST(BalanceRuntimeOpenTest, SerialBalancesOpenAtTheirProtocolsRate) {
  struct Case {
    std::string dialect;
    std::int64_t configured;
    int balance_rate;
  };
  // MT-SICS leaves the rate to the serial layer (9600); PNJ has its own.
  const std::vector<Case> cases = {{"mtsics", 0, 9600}, {"pnj", 0, 1200}, {"pnj", 2400, 2400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dialect + " " + std::to_string(c.configured));
    // Declared before the bridge, so it is destroyed after it and the port's directory outlasts
    // the bridge.
    fx::TempDir dir;
    fx::Bridge bridge(fx::SettledSimulator(c.dialect, fx::G("12.5")), dir.path() + "/ttyUSB0",
                      {.baud_rate = c.balance_rate});
    // The port listing is given the temporary directory, which is where the bridge puts its port.
    auto opened = OpenScaleDevice(Env("serial", bridge.path(), c.configured, "", c.dialect),
                                  clock::Now, ListedIn(dir.path()));
    ASSERT_TRUE(opened) << opened.error().Message();
    auto read = opened->device->Read(ctx::Background());
    ASSERT_TRUE(read) << read.error().Message();
    // The simulator is set to 12.5, and the driver reports it with three decimals.
    EXPECT_EQ(read->value.String(), "12.500 g");
    EXPECT_TRUE(opened->device->Close());
  }
}

// The expected order of decisions is condition first, then weight, then stability. An overloaded
// balance is a fault even if its line carries a stable weight, and stability picks the error only
// when there is no weight.
TEST(BalanceRuntimeBenchTest, ReadingsBecomeGramsOrFaults) {
  // A reading of that weight (empty: none), stability and condition.
  auto r = [](std::string_view text, sc::Stability stability = sc::Stability::kUnknown,
              sc::Condition condition = sc::Condition::kOK) {
    // With empty text the value stays unset, which is how the rows below stand for a line without
    // a weight.
    sc::Reading out;
    if (!text.empty()) out.value = sc::ParseWeightText(text).value();
    out.stability = stability;
    out.condition = condition;
    return out;
  };
  struct Case {
    std::string name;
    sc::Reading in;
    double grams = 0;
    wg::Stability stability{};
    std::string code{};
    std::string cause{};
  };
  // Weights are converted to grams: "1.2 kg" becomes 1200 and "450 mg" becomes 0.45. Of the lines
  // without a weight, only the unstable one is reported as not yet stable; the stable and the
  // unknown one are both unusable readings.
  const std::vector<Case> cases = {
      {"grams", r("12.345 g", sc::Stability::kStable), 12.345, wg::Stability::kStable},
      {"kilograms", r("1.2 kg", sc::Stability::kUnstable), 1200, wg::Stability::kUnstable},
      {"milligrams", r("450 mg"), 0.45, wg::Stability::kUnknown},
      {"overload with a weight",
       r("1 g", sc::Stability::kStable, sc::Condition::kOverload),
       0,
       {},
       "scale.overload",
       "scale: the balance reports overload"},
      {"underload",
       r("", {}, sc::Condition::kUnderload),
       0,
       {},
       "scale.underload",
       "scale: the balance reports underload"},
      {"busy",
       r("", {}, sc::Condition::kBusy),
       0,
       {},
       "scale.busy",
       "scale: the balance reports busy"},
      {"a moving line without a weight",
       r("", sc::Stability::kUnstable),
       0,
       {},
       "weighing.not_stable"},
      {"a stable line without a weight",
       r("", sc::Stability::kStable),
       0,
       {},
       "scale.reading_unusable",
       "scale: the balance printed no weight"},
      {"an unknown line without a weight",
       r(""),
       0,
       {},
       "scale.reading_unusable",
       "scale: the balance printed no weight"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errs::Result<wg::Reading> got = WeighingReadingOf(true, c.in);
    if (!c.code.empty()) {
      ASSERT_FALSE(got);
      // This code belongs to the weighing domain and is read with its own CodeOf, so the checks on
      // status, parameters and cause below don't apply to it.
      if (c.code == "weighing.not_stable") {
        EXPECT_EQ(wg::CodeOf(got.error()), c.code);
        continue;
      }
      const auto fault = apperr::From(got.error());
      ASSERT_TRUE(fault);
      EXPECT_EQ(fault->code().String(), c.code);
      EXPECT_EQ(fault->Status(), 503);
      EXPECT_FALSE(fault->params().has_value());
      // Fatal, because the next line reads the cause's message.
      ASSERT_TRUE(fault->cause());
      EXPECT_EQ(fault->cause().Message(), c.cause);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    // Compared with a tolerance of a few units in the last place, since 1.2 and 0.45 have no exact
    // binary form and scaling may round.
    EXPECT_DOUBLE_EQ(got->value, c.grams);
    EXPECT_EQ(got->unit, wg::Unit::kGram);
    EXPECT_EQ(got->stability, c.stability);
    // Repeats the flag given as the first argument; it doesn't depend on the reading.
    EXPECT_TRUE(got->simulated);
  }
}

// The same driver error maps differently for reads and commands. A refusal is 409 for a command
// but 502 while reading, and invalid data is 503 for a reading but 502 for a command.
TEST(BalanceRuntimeBenchTest, DriverFailuresBecomeScaleFaultsWithTheDriversCause) {
  struct Case {
    std::string name;
    bool command;
    errs::Error err;
    std::string code;
    int status;
  };
  // Wrapping with %w keeps the kind findable under a longer message, so the mapping has to look
  // through the chain instead of comparing the outermost error.
  const auto wrapped = [](const errs::Error& kind) { return errs::Errorf("%w: detail", kind); };
  const std::vector<Case> cases = {
      {"invalid data", false, wrapped(sc::kErrReportedInvalid), "scale.reading_unusable", 503},
      {"a foreign unit", false, wrapped(sc::kErrUnsupportedUnit), "scale.unit_unsupported", 503},
      {"a lost balance", false, wrapped(sc::kErrDisconnected), "scale.agent_unreachable", 502},
      {"a refusal while reading", false, wrapped(sc::kErrRefused), "scale.agent_unreachable", 502},
      {"no such command", true, wrapped(sc::kErrNotSupported), "scale.command_not_supported", 501},
      {"a refused command", true, wrapped(sc::kErrRefused), "scale.command_refused", 409},
      {"a time-out", true, ctx::kDeadlineExceeded, "scale.agent_unreachable", 502},
      {"invalid data on a command", true, wrapped(sc::kErrReportedInvalid),
       "scale.agent_unreachable", 502},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const errs::Error got = c.command ? ScaleCommandFault(c.err) : ScaleReadFault(c.err);
    const auto fault = apperr::From(got);
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->code().String(), c.code);
    EXPECT_EQ(fault->Status(), c.status);
    // The cause keeps the driver's whole message, including the ": detail" added by the wrapper.
    EXPECT_EQ(fault->cause().Message(), c.err.Message());
  }
  // An empty error means success and must stay empty, not turn into a fault.
  EXPECT_FALSE(ScaleReadFault({}));
  EXPECT_FALSE(ScaleCommandFault({}));
}

TEST(BalanceRuntimeBenchTest, TheSimulatedBalanceThroughTheAdapter) {
  // The test keeps its own handle on the simulator, so it can change the unit and pull the plug
  // after the driver has been built on it.
  auto sim = fx::SettledSimulator("sbi", fx::G("2.5"));
  std::shared_ptr<sc::Scale> driver =
      sc::NewSimulatedScale("s", "S", sim, fx::Named("sbi")).value();
  ScaleBench bench(driver, true);
  auto read = bench.Read(ctx::Background());
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_DOUBLE_EQ(read->value, 2.5);
  EXPECT_TRUE(read->simulated);
  // SBI has no zero command; the simulator's descriptor lists one anyway.
  EXPECT_EQ(bench.ScaleCommands(), (std::vector<std::string>{"tare", "zero"}));
  // Being listed as a command is no promise that it works: the refusal comes from the driver at
  // the time of the call.
  EXPECT_TRUE(
      apperr::HasCode(bench.Zero(ctx::Background()).error(), "scale.command_not_supported"));
  sim->SetUnitToken("lb");
  EXPECT_TRUE(apperr::HasCode(bench.Read(ctx::Background()).error(), "scale.unit_unsupported"));
  // Restores the unit first, so that the next failure can only come from the unplugged balance.
  sim->SetUnitToken("");
  sim->Unplug();
  EXPECT_TRUE(apperr::HasCode(bench.Read(ctx::Background()).error(), "scale.agent_unreachable"));
  EXPECT_TRUE(driver->Close());
}

// SleepUntil takes a length of time, not a point in time. It succeeds once that has passed and
// fails with the context's error if the context ends first.
TEST(BalanceRuntimeBenchTest, SleepUntilEndsWithItsContext) {
  auto [live, cancel_live] = ctx::WithCancel(ctx::Background());
  EXPECT_TRUE(SleepUntil(live, std::chrono::nanoseconds(0)));
  EXPECT_TRUE(SleepUntil(live, std::chrono::milliseconds(1)));
  auto [ended, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  // The context counts even when there is nothing to wait for: zero succeeds on the live context
  // above and fails on this cancelled one.
  auto at_once = SleepUntil(ended, std::chrono::nanoseconds(0));
  ASSERT_FALSE(at_once);
  EXPECT_TRUE(errs::Is(at_once.error(), ctx::kCanceled));
  // Cancelled while it waits (or before it began: the answer is the same).
  std::jthread canceller([cancel_live = cancel_live] { cancel_live(); });
  // An hour is far beyond any test run, so the test finishes only if the cancellation wakes the
  // sleeper.
  auto long_sleep = SleepUntil(live, std::chrono::hours(1));
  canceller.join();
  ASSERT_FALSE(long_sleep);
  EXPECT_TRUE(errs::Is(long_sleep.error(), ctx::kCanceled));
}

}  // namespace
}  // namespace kalvento::balance
