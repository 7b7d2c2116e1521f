// The balance routes over TLS: the simulated balance of the device layer
// behind the weighing bench, a scripted bench where a test needs a
// particular settle, and commissioning through a fixture.

#include "internal/httpapi/scale/scale_routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "devices/scale/driver.h"
#include "devices/scale/simulator.h"
#include "internal/domain/weighing/error.h"
#include "internal/httpapi/rooms_test_support.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::httpapi::scale {
namespace {

using scalecontrol::ScaleBench;
using scalecontrol::ScaleBenchOver;
using scalecontrol::ScaleCommission;
using scalecontrol::ScalePNJCommission;
using scalecontrol::ScalePort;
using scalecontrol::ScaleSBICommission;
using scalecontrol::ScaleSniffReport;

namespace wg = domain::weighing;
namespace ds = devices::scale;
using fixtures::FaultOf;
using ::testing::HasSubstr;
using ::testing::Not;

// The device layer's balance as the weighing bench reads it.
class SimulatedBalance final : public wg::Balance, public wg::CommandLister {
 public:
  explicit SimulatedBalance(std::unique_ptr<ds::Driver> driver) : driver_(std::move(driver)) {}
  // Translates a device reading into a weighing one. A driver error is passed on; the two checks
  // below turn a condition that comes without an error into one, so that its value is never taken
  // for a weight.
  errs::Result<wg::Reading> Read(const ctx::Context& c) override {
    KV_ASSIGN_OR_RETURN(const ds::Reading r, driver_->Read(c));
    // Overload keeps a code of its own, while every other condition that is not OK is reported as
    // busy.
    if (r.condition == ds::Condition::kOverload) return errs::Fail(apperr::New("scale.overload"));
    if (r.condition != ds::Condition::kOK) return errs::Fail(apperr::New("scale.busy"));
    // The driver may report in another unit, so the value is converted before it is labelled as
    // grams below.
    KV_ASSIGN_OR_RETURN(const ds::Weight grams, r.value.In(ds::Unit::kGram));
    // Any device stability other than kStable becomes kUnstable, so this balance never reports
    // kUnknown.
    return wg::Reading{.value = grams.Float64(),
                       .unit = wg::Unit::kGram,
                       .stability = r.stability == ds::Stability::kStable
                                        ? wg::Stability::kStable
                                        : wg::Stability::kUnstable,
                       .simulated = true};
  }
  errs::Result<void> Tare(const ctx::Context& c) override { return driver_->Tare(c); }
  errs::Result<void> Zero(const ctx::Context& c) override { return driver_->Zero(c); }
  // Hands on the driver's capabilities, which is where the "tare" and "zero" in the expected
  // status body come from.
  std::vector<std::string> ScaleCommands() const override {
    return driver_->Descriptor().capabilities;
  }

 private:
  std::unique_ptr<ds::Driver> driver_;
};

// A bench that answers what the test set and remembers the wait.
class ScriptedBench final : public ScaleBench {
 public:
  std::pair<clock::Instant, bool> LastReading() const override { return {last, seen}; }
  // Records the wait in milliseconds, the unit of the query parameter, and returns at once. Tests
  // can therefore check the clamped value without any time passing.
  wg::SettleResult Settle(const ctx::Context&, std::chrono::nanoseconds wait) override {
    waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count());
    return settled;
  }
  errs::Result<void> Tare(const ctx::Context&) override {
    if (failure) return errs::Fail(failure);
    return {};
  }
  // Goes through Tare, so one scripted failure serves both commands.
  errs::Result<void> Zero(const ctx::Context& c) override { return Tare(c); }
  std::vector<std::string> ScaleCommands() const override { return {}; }
  // Never reports a tare, so "taredAt" stays out of the answers built on this bench.
  std::optional<clock::Instant> TaredAt() const override { return std::nullopt; }

  clock::Instant last{};
  bool seen = false;
  wg::SettleResult settled{};
  errs::Error failure;
  std::vector<std::int64_t> waits;
};

// Implements the general and the PNJ sniffer but not the SBI one, which gives the tests a case
// where a requested sniffer does not exist.
class Commissioning : public ScaleCommission, public ScalePNJCommission {
 public:
  errs::Result<std::vector<ScalePort>> Ports(const ctx::Context&) override { return ports; }
  errs::Result<ScaleSniffReport> Sniff(const ctx::Context&, std::string_view port) override {
    return Run("general", port);
  }
  errs::Result<ScaleSniffReport> SniffPNJ(const ctx::Context&, std::string_view port) override {
    return Run("pnj", port);
  }
  errs::Result<ScaleSniffReport> Run(std::string_view sniffer, std::string_view port) {
    // Written down before the check for a port in use, so a refused attempt appears in the list
    // too. The prefix shows which sniffer the route picked.
    sniffed.push_back(std::string(sniffer) + ":" + std::string(port));
    if (port == in_use) return errs::Fail(apperr::New("scale.port_in_use"));
    ScaleSniffReport report;
    report.port = std::string(port);
    report.outcome = "matched";
    report.baud_rate = 9600;
    report.dialect = std::string(sniffer);
    // Adds one row with default values and fills in two of its fields. The remaining ones show up
    // in the expected body as empty strings, zero and an empty list.
    report.results.emplace_back();
    report.results.back().baud_rate = 9600;
    report.results.back().probe = "SI";
    return report;
  }
  std::vector<ScalePort> ports;
  std::string in_use;
  std::vector<std::string> sniffed;
};

// The doubles are shared pointers, so a test can change the script after handing them to the
// options and the routes see the change.
class ApiWeighingScaleTest : public ApiRoomsTest {
 protected:
  std::shared_ptr<ScriptedBench> scripted_ = std::make_shared<ScriptedBench>();
  std::shared_ptr<Commissioning> commission_ = std::make_shared<Commissioning>();
};

TEST_F(ApiWeighingScaleTest, TheSimulatedBalanceWeighsAndTares) {
  // The time in nanoseconds since 1970: 10^18 ns are 10^9 seconds, or 2001-09-09T01:46:40Z. It is
  // atomic and shared because the clock and the bench's pause both use it while requests are
  // served.
  auto now = std::make_shared<std::atomic<std::int64_t>>(1'000'000'000'000'000'000);
  // The simulator, the driver, the bench and the routes all read this one clock. With separate
  // clocks, the age of a reading and the time of the tare could not be predicted.
  const clock::NowFunc clock = [now] { return clock::Instant(std::chrono::nanoseconds(*now)); };
  auto sim = ds::Simulator::New(ds::Dialects().front(), {ds::WithSimulatorClock(clock)});
  auto driver =
      ds::NewSimulatedScale("sim-1", "Waage", sim, sim->dialect(), {ds::WithClock(clock)});
  ASSERT_TRUE(driver) << driver.error().Message();
  auto balance = std::make_unique<SimulatedBalance>(std::move(*driver));
  // Taken before the unique_ptr is moved into the bench. The move passes on ownership but leaves
  // the object where it is, so the pointer stays valid as long as the bench owns the balance.
  const wg::CommandLister* const commands = balance.get();
  auto bench = std::make_shared<wg::BalanceBench>(
      std::move(balance), commands, clock,
      [now](const ctx::Context&, std::chrono::nanoseconds d) -> errs::Result<void> {
        *now += d.count();
        return {};
      });
  f_.options.scale.bench = ScaleBenchOver(bench);
  f_.options.scale.simulated = [] { return true; };
  f_.options.scale.now = clock;
  f_.options.scale.place = [sim](const ctx::Context&, wg::Mass load) {
    // Passes the load as whole milligrams with three decimal places, so 12.5 g travels as 12500
    // with 3 and no rounding of floating point numbers gets in.
    return sim->Place(ds::Weight::FromParts(load.Milligrams(), 3, ds::Unit::kGram));
  };

  const fixtures::Served idle = Call("GET", "/api/v1/scale");
  // Connected is still false because nothing has been read from the balance yet; a status query
  // does not make it so.
  EXPECT_EQ(idle.body,
            R"({"commands":["tare","zero"],"ok":true,"connected":false,"simulated":true})"
            "\n");
  // The demonstration's bench loads the pan through the route.
  EXPECT_EQ(Call("POST", "/api/v1/scale/place", R"({"grams":12.5})").body,
            R"({"ok":true,"simulated":true})"
            "\n");
  // Asks for the longest wait, which gives the simulated load time to settle before the answer is
  // checked for "ready".
  const fixtures::Served weighed = Call("GET", "/api/v1/scale/weight?wait=15000");
  ASSERT_EQ(weighed.status, 200) << weighed.body;
  EXPECT_THAT(weighed.body, HasSubstr(R"("ok":true,"connected":true,"simulated":true,)"
                                      R"("grams":12.5,)"));
  EXPECT_THAT(weighed.body, HasSubstr(R"("ready":true,"advice":"ready",)"));
  // The tare is remembered with its time: the readings after it are net.
  const fixtures::Served tared = Call("POST", "/api/v1/scale/tare");
  // The tare falls 4.8 seconds after the starting time, all of it pauses that the bench added to
  // the clock. The commands are null here, unlike in the status answer.
  EXPECT_EQ(tared.body, R"({"commands":null,"ok":true,"connected":true,"simulated":true,)"
                        R"("taredAt":"2001-09-09T01:46:44.8Z"})"
                        "\n");
  // The two keys must follow each other directly, which also shows that "belowTareGrams" is left
  // out when the pan is not below its tare.
  EXPECT_THAT(Call("GET", "/api/v1/scale/weight").body,
              HasSubstr(R"("timedOut":false,"taredAt":"2001-09-09T01:46:44.8Z"})"));
  EXPECT_THAT(Call("GET", "/api/v1/scale").body,
              HasSubstr(R"("simulated":true,"taredAt":"2001-09-09T01:46:44.8Z"})"));
  // Zeroing ends it.
  ASSERT_EQ(Call("POST", "/api/v1/scale/zero").status, 200);
  EXPECT_THAT(Call("GET", "/api/v1/scale/weight").body, Not(HasSubstr("taredAt")));
  *now += std::chrono::nanoseconds(std::chrono::seconds(11)).count();
  // The clock has moved 11 seconds past the last reading, and by then the balance no longer counts
  // as connected.
  EXPECT_THAT(Call("GET", "/api/v1/scale").body, HasSubstr(R"("connected":false,)"));
}

TEST_F(ApiWeighingScaleTest, WaitsAreClampedAndFailuresAreAnswers) {
  // Neither a bench nor a remote is set yet, and even that is an answer with a code rather than an
  // HTTP error.
  const fixtures::Served none = Call("GET", "/api/v1/scale");
  EXPECT_EQ(none.body, R"({"ok":false,"code":"scale.agent_not_configured","connected":false,)"
                       R"("simulated":false})"
                       "\n");
  // A pan only the simulator has: any other balance refuses the load.
  EXPECT_EQ(Call("POST", "/api/v1/scale/place", R"({"grams":5})").body,
            R"({"ok":false,"code":"scale.command_not_supported","connected":false,)"
            R"("simulated":false})"
            "\n");
  // One load below zero, one just past the limit of 100000 and one of the wrong type; unlike a
  // failure at the balance, these are refused with status 400.
  for (const char* body : {R"({"grams":-1})", R"({"grams":100001})", R"({"grams":"5"})"}) {
    SCOPED_TRACE(body);
    const fixtures::Served refused = Call("POST", "/api/v1/scale/place", body);
    EXPECT_EQ(refused.status, 400) << refused.body;
  }
  Rebuild();
  f_.options.scale.bench = scripted_;
  f_.options.scale.now = f_.clock.Func();
  // A mass counts in milligrams, so 2000 stands for 2 g. The state is ready from the start, so the
  // cases below differ in nothing but the wait.
  scripted_->settled.state = wg::State{
      .advice = wg::Advice::kReady, .ready = true, .has_reading = true, .mass = wg::Mass(2'000)};
  struct Case {
    const char* name;
    std::string query;
    std::int64_t waited;  // -1 for a refusal
  };
  // Covers each way through the parsing: no value, zero, a raise to 3400, a cut to 15000, a sign,
  // a number too long for 64 bits and one that is not whole.
  const Case cases[] = {
      {"absent", "", 0},
      {"empty", "?wait=", 0},
      {"zero", "?wait=0", 0},
      {"one", "?wait=1", 3400},
      {"long", "?wait=20000", 15000},
      {"negative", "?wait=-5", 0},
      {"huge", "?wait=99999999999999999999", 15000},
      {"fraction", "?wait=2.5", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bench keeps adding to this list, so it is emptied to let each case see its own wait
    // alone.
    scripted_->waits.clear();
    const fixtures::Served s = Call("GET", "/api/v1/scale/weight" + c.query);
    if (c.waited < 0) {
      // The refusal has to name the parameter, so that a client can tell which value was wrong.
      EXPECT_EQ(FaultOf(s.status, s.body), "400 request.invalid_parameter wait");
      continue;
    }
    EXPECT_EQ(s.status, 200) << s.body;
    // Comparing the whole list also proves that the bench was asked exactly once for the request.
    EXPECT_EQ(scripted_->waits, std::vector<std::int64_t>{c.waited});
  }

  // The settle result carries an error as well as a state. The expected answer is still ok true
  // with the advice "below-tare", so a load lighter than its tare is a reading and not a failure.
  scripted_->settled = wg::SettleResult{.state = wg::State{.advice = wg::Advice::kBelowTare,
                                                           .ready = false,
                                                           .has_reading = false,
                                                           .below_tare_by = wg::Deviation(600)},
                                        .error = wg::CodeError("weighing.below_tare")};
  const std::string below = Call("GET", "/api/v1/scale/weight").body;
  EXPECT_THAT(below, HasSubstr(R"("ok":true,"connected":false,"simulated":false,"grams":null,)"
                               R"("stable":false,"stability":"unknown","ready":false,)"
                               R"("advice":"below-tare",)"));
  // The deviation of 600 mg appears as 0.6 g, and the closing brace right after it shows that no
  // "taredAt" follows.
  EXPECT_THAT(below, HasSubstr(R"("timedOut":false,"belowTareGrams":0.6)"));

  scripted_->seen = true;
  // A last reading one second in the future must not count as a connection, even though seen is
  // true.
  scripted_->last = f_.clock.Func()() + std::chrono::seconds(1);
  scripted_->failure = apperr::New("scale.busy");
  EXPECT_EQ(Call("POST", "/api/v1/scale/tare").body,
            R"({"ok":false,"code":"scale.busy","connected":false,"simulated":false})"
            "\n");
  // Two seconds in the past does count as connected, so the same kind of failure is now answered
  // with connected true.
  scripted_->last = f_.clock.Func()() - std::chrono::seconds(2);
  // This error has no application code, so the answer must replace its text with
  // scale.agent_unreachable, whereas scale.busy above is passed on as it is.
  scripted_->failure = errs::New("serial: gone");
  EXPECT_EQ(Call("POST", "/api/v1/scale/zero").body,
            R"({"ok":false,"code":"scale.agent_unreachable","connected":true,)"
            R"("simulated":false})"
            "\n");
}

TEST_F(ApiWeighingScaleTest, CommissioningListsAndSniffsOnlyListedPorts) {
  const fixtures::Served without = Call("GET", "/api/v1/scale/ports");
  EXPECT_EQ(FaultOf(without.status, without.body), "409 scale.agent_not_configured");
  Rebuild();
  // The values are device, description, score and usable. The unusable port comes first on
  // purpose: "best" has to skip it and name the second one.
  commission_->ports = {{"/dev/ttyS0", "Onboard", 10, false}, {"/dev/ttyUSB0", "USB", 90, true}};
  commission_->in_use = "/dev/ttyS0";
  f_.options.scale.commission = commission_;
  // Points into the same object as commission, while commission_sbi stays null for the SBI case
  // below.
  f_.options.scale.commission_pnj = commission_.get();
  EXPECT_EQ(Call("GET", "/api/v1/scale/ports").body,
            R"({"ok":true,"ports":[{"device":"/dev/ttyS0","description":"Onboard","score":10,)"
            R"("usable":false},{"device":"/dev/ttyUSB0","description":"USB","score":90,)"
            R"("usable":true}],"best":"/dev/ttyUSB0"})"
            "\n");

  struct Case {
    const char* name;
    std::string body;
    std::string fault;
  };
  // All but the last case must fail before any port is opened. The last one passes every check of
  // the route and is refused by the sniffer itself.
  const Case refused[] = {
      {"dialect in capitals", R"({"port":"/dev/ttyUSB0","dialect":"PNJ"})",
       "400 request.invalid_parameter"},
      {"pnj and sbi only", R"({"port":"/dev/ttyUSB0","dialect":"pnj","sbiOnly":true})",
       "400 request.invalid_parameter"},
      {"no port", R"({"port":"  "})", "400 request.invalid_parameter"},
      {"a path the listing does not offer", R"({"port":"/etc/shadow"})",
       "400 request.invalid_parameter"},
      {"sbi without its sniffer", R"({"port":"/dev/ttyUSB0","sbiOnly":true})",
       "503 internal.unavailable"},
      {"the running balance's port", R"({"port":"/dev/ttyS0"})", "409 scale.port_in_use"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    const fixtures::Served s = Call("POST", "/api/v1/scale/sniff", c.body);
    EXPECT_EQ(FaultOf(s.status, s.body), c.fault) << s.body;
  }
  // Holds just the last case, which proves that the others never reached a sniffer. Its prefix
  // shows that a request without a dialect goes to the general one.
  EXPECT_EQ(commission_->sniffed, std::vector<std::string>{"general:/dev/ttyS0"})
      << "nothing else was opened";
  // The spaces around the path test the trimming: the port still matches the listing, and the
  // answer gives it without them.
  const fixtures::Served sniffed =
      Call("POST", "/api/v1/scale/sniff", R"({"port":" /dev/ttyUSB0 ","dialect":"pnj"})");
  EXPECT_EQ(sniffed.body,
            R"({"ok":true,"port":"/dev/ttyUSB0","verdict":{"outcome":"matched","baudRate":9600,)"
            R"("dialect":"pnj"},"results":[{"baudRate":9600,"probe":"SI","commandHex":"",)"
            R"("bytes":0,"text":"","hex":"","lines":[],"readable":false,"error":""}]})"
            "\n");

  // A PNJ sniffer nobody named beside the seam is never asked, however the
  // seam could sniff.
  Rebuild();
  f_.options.scale.commission_pnj = nullptr;
  const fixtures::Served unnamed =
      Call("POST", "/api/v1/scale/sniff", R"({"port":"/dev/ttyUSB0","dialect":"pnj"})");
  EXPECT_EQ(FaultOf(unnamed.status, unnamed.body), "503 internal.unavailable");
  // Still the two attempts from before, one general and one PNJ, so the refused request did not
  // fall back to the general sniffer.
  EXPECT_EQ(commission_->sniffed.size(), 2u);

  commission_->ports = {{"/dev/ttyS0", "Onboard", 10, false}};
  // With no usable port in the listing, the suggestion is an empty string and the route still
  // answers normally.
  EXPECT_THAT(Call("GET", "/api/v1/scale/ports").body, HasSubstr(R"("best":""})"));
  // The request is not marked as local, so a pharmacist's session is not enough and the
  // administrator check applies.
  cookie_ = Token(authz::Role::kPharmacist);
  const fixtures::Served pharmacist = Call("GET", "/api/v1/scale/ports");
  EXPECT_EQ(FaultOf(pharmacist.status, pharmacist.body), "403 authz.tenant_admin_required");
}

}  // namespace
}  // namespace kalvento::httpapi::scale
