// The balance routes over the running balance's bench, and the serial port
// commissioning. Balance operations are serialised by the bench; these
// routes hold no state of their own.

#include "internal/httpapi/scale/scale_routes.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "internal/domain/weighing/error.h"
#include "internal/httpapi/chain/route_faults.h"
#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/chain/session.h"
#include "internal/httpapi/chain/tenant_scope.h"
#include "internal/httpapi/response/json.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/authz/policy.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/services/scalecontrol/query.h"

namespace kalvento::httpapi::scale {

using scalecontrol::ScaleBench;
using scalecontrol::ScalePNJCommission;
using scalecontrol::ScalePort;
using scalecontrol::ScaleRequest;
using scalecontrol::ScaleSBICommission;
using scalecontrol::ScaleSnapshot;
using scalecontrol::ScaleSniffReport;
using scalecontrol::ScaleSniffResult;

namespace {

namespace wg = domain::weighing;

// Shares the bound of the scale control service, so a wait clamped here cannot exceed the limit
// that service applies to the same value.
inline constexpr std::int64_t kMaxScaleWaitMs = scalecontrol::kMaxScaleWaitMs;
// Lower bound for a wait other than zero: a request for 1 ms is raised to 3400. Zero never reaches
// the clamp, because ScaleWaitOf returns it earlier as "do not wait".
inline constexpr std::int64_t kMinScaleSettleMs = 3'400;

// Marks a context as a local device request. The key has internal linkage, so code elsewhere can
// set the mark only through WithLocalDeviceRequest; DeviceConfigurationTenant reads it.
const ctx::Key<bool> kLocalDeviceKey;

// Both views end with the time of the tare in effect where the bench took
// it, so that the station can show its readings as net and since when; it is
// left out when no tare is known.
struct ScaleStatusView {
  // Has no omit option, so an absent list is written as "commands":null, as in the answer to a
  // tare, and the key itself stays in place.
  std::optional<std::vector<std::string>> commands;
  bool ok = true;
  bool connected = false;
  bool simulated = false;
  std::optional<clock::Instant> tared_at;
  static const jsonx::Fields<ScaleStatusView>& JsonFields() {
    using T = ScaleStatusView;
    // The order of the entries is the order of the keys in the answer, and clients see the quoted
    // names, not the member names. Renaming a member is harmless; changing a string or the order
    // changes the body.
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::commands>("commands"),
        jsonx::Field<&T::ok>("ok"),
        jsonx::Field<&T::connected>("connected"),
        jsonx::Field<&T::simulated>("simulated"),
        jsonx::Field<&T::tared_at>("taredAt", jsonx::kOmitEmpty),
    };
    return fields;
  }
};

// The answer when the snapshot carries a reading. AnswerScale leaves ok at true even for an
// unstable, timed out or below-tare reading, so a client judges the weight by ready and advice,
// not by ok.
struct ScaleWeightView {
  std::optional<std::vector<std::string>> commands;
  bool ok = true;
  bool connected = false;
  bool simulated = false;
  // Null in the answer when there is no reading. That keeps "nothing measured" apart from a
  // measured 0, which a plain double could not do.
  std::optional<double> grams;
  bool stable = false;
  std::string stability;
  bool ready = false;
  std::string advice;
  std::int64_t held_ms = 0;
  std::int64_t polls = 0;
  bool timed_out = false;
  // How far the pan lies below its tare; only when it does, so that a load
  // lighter than a tare left in effect reads as what it is, not as an
  // empty pan.
  std::optional<double> below_tare_grams;
  std::optional<clock::Instant> tared_at;
  static const jsonx::Fields<ScaleWeightView>& JsonFields() {
    using T = ScaleWeightView;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::commands>("commands"),
        jsonx::Field<&T::ok>("ok"),
        jsonx::Field<&T::connected>("connected"),
        jsonx::Field<&T::simulated>("simulated"),
        jsonx::Field<&T::grams>("grams"),
        jsonx::Field<&T::stable>("stable"),
        jsonx::Field<&T::stability>("stability"),
        jsonx::Field<&T::ready>("ready"),
        jsonx::Field<&T::advice>("advice"),
        jsonx::Field<&T::held_ms>("heldMs"),
        jsonx::Field<&T::polls>("polls"),
        jsonx::Field<&T::timed_out>("timedOut"),
        jsonx::Field<&T::below_tare_grams>("belowTareGrams", jsonx::kOmitEmpty),
        jsonx::Field<&T::tared_at>("taredAt", jsonx::kOmitEmpty),
    };
    return fields;
  }
};

// Sent with HTTP status 200, so a client has to look at ok before it reads anything else. It
// shares ok, connected and simulated with the status view, which lets those be read the same way
// in both.
struct ScaleFaultView {
  bool ok = false;
  std::string code;
  bool connected = false;
  bool simulated = false;
  static const jsonx::Fields<ScaleFaultView>& JsonFields() {
    using T = ScaleFaultView;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::ok>("ok"),
        jsonx::Field<&T::code>("code"),
        jsonx::Field<&T::connected>("connected"),
        jsonx::Field<&T::simulated>("simulated"),
    };
    return fields;
  }
};

struct ScalePlaceView {
  bool ok = true;
  bool simulated = true;
  static const jsonx::Fields<ScalePlaceView>& JsonFields() {
    using T = ScalePlaceView;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::ok>("ok"),
        jsonx::Field<&T::simulated>("simulated"),
    };
    return fields;
  }
};

struct ScalePlaceBody {
  // Starts at 0, which passes the range check in HandleScalePlace and stands for an empty pan.
  double grams = 0;
  static const jsonx::Fields<ScalePlaceBody>& JsonFields() {
    using T = ScalePlaceBody;
    static const jsonx::Fields<T> fields{jsonx::Field<&T::grams>("grams")};
    return fields;
  }
};

// The heaviest load a pan is given: far beyond any balance of a pharmacy,
// so a typing slip is refused rather than held.
inline constexpr double kMaxPlacedGrams = 100'000;

struct ScalePortsView {
  bool ok = true;
  std::vector<ScalePort> ports;
  // The device path to suggest to the user. It stays an empty string, not null, when no listed
  // port is usable.
  std::string best;
  static const jsonx::Fields<ScalePortsView>& JsonFields() {
    using T = ScalePortsView;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::ok>("ok"),
        jsonx::Field<&T::ports>("ports"),
        jsonx::Field<&T::best>("best"),
    };
    return fields;
  }
};

// The summary over all probes of a sniff, nested under "verdict" so that it stays apart from the
// single rows in "results".
struct ScaleSniffVerdict {
  std::string outcome;
  std::int64_t baud_rate = 0;
  std::string dialect;
  static const jsonx::Fields<ScaleSniffVerdict>& JsonFields() {
    using T = ScaleSniffVerdict;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::outcome>("outcome"),
        jsonx::Field<&T::baud_rate>("baudRate"),
        jsonx::Field<&T::dialect>("dialect"),
    };
    return fields;
  }
};

struct ScaleSniffView {
  bool ok = true;
  std::string port;
  ScaleSniffVerdict verdict;
  std::vector<ScaleSniffResult> results;
  static const jsonx::Fields<ScaleSniffView>& JsonFields() {
    using T = ScaleSniffView;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::ok>("ok"),
        jsonx::Field<&T::port>("port"),
        jsonx::Field<&T::verdict>("verdict"),
        jsonx::Field<&T::results>("results"),
    };
    return fields;
  }
};

// The dialect and sbi_only together choose the sniffer: neither gives the general one, sbiOnly the
// SBI one, and dialect "pnj" the PNJ one. Both at once is refused.
struct ScaleSniffBody {
  std::string port;
  bool sbi_only = false;
  std::string dialect;
  static const jsonx::Fields<ScaleSniffBody>& JsonFields() {
    using T = ScaleSniffBody;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::port>("port"),
        jsonx::Field<&T::sbi_only>("sbiOnly"),
        jsonx::Field<&T::dialect>("dialect"),
    };
    return fields;
  }
};

// These strings are part of the answer's format. The switch has no default label, so a compiler
// can warn when an enumerator is added; a value outside the cases reads as "unknown".
std::string_view StabilityName(wg::Stability s) {
  switch (s) {
    case wg::Stability::kUnstable:
      return "unstable";
    case wg::Stability::kStable:
      return "stable";
    case wg::Stability::kUnknown:
      break;
  }
  return "unknown";
}

// Works like StabilityName: kSettling and any value outside the cases leave the switch and read as
// "settling", so an unexpected value is never reported as "ready".
std::string_view AdviceName(wg::Advice a) {
  switch (a) {
    case wg::Advice::kReady:
      return "ready";
    case wg::Advice::kPanEmpty:
      return "pan-empty";
    case wg::Advice::kNoEmptyPanSeen:
      return "no-empty-pan-seen";
    case wg::Advice::kSameAsPrevious:
      return "same-as-previous";
    case wg::Advice::kBelowTare:
      return "below-tare";
    case wg::Advice::kDeviceError:
      return "device-error";
    case wg::Advice::kTimedOut:
      return "timed-out";
    case wg::Advice::kSettling:
      break;
  }
  return "settling";
}

// The first value of "wait" in milliseconds, clamped to 0 or 3400 to
// 15000; request.invalid_parameter naming "wait" when it is no whole number.
errs::Result<std::int64_t> ScaleWaitOf(const httpx::Request& r) {
  const std::string raw = r.Query().Get("wait");
  std::string_view text = textfold::TrimSpace(raw);
  if (text.empty()) return 0;
  // The sign is remembered and cut off before the digits are checked, so "-5" is a valid number
  // that becomes 0, while "-" alone or "-x" is still refused as no number.
  const bool negative = text.front() == '-';
  if (text.front() == '-' || text.front() == '+') text.remove_prefix(1);
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return errs::Fail(
        apperr::Invalid("request.invalid_parameter").WithParams(apperr::ParameterParam("wait")));
  }
  if (negative) return 0;
  // Leading zeros go first, so that the length below measures the size of the number: "000005"
  // becomes "5". For "000" the search finds nothing, and std::min turns that result into the
  // text's length, which leaves an empty view.
  const std::string_view digits = text.substr(std::min(text.find_first_not_of('0'), text.size()));
  if (digits.empty()) return 0;
  // Without leading zeros, six digits mean at least 100000, which is beyond the upper bound.
  // Returning here also keeps std::stoll from throwing on a number too long for it, such as twenty
  // nines.
  if (digits.size() > 5) return kMaxScaleWaitMs;
  const std::int64_t ms = std::stoll(std::string(digits));
  // At most 99999 arrives here. For example, 1 becomes 3400, 5000 stays as it is and 20000 becomes
  // 15000.
  return std::clamp(ms, kMinScaleSettleMs, kMaxScaleWaitMs);
}

// Shared by status, weight, tare and zero. The shape of the answer follows from what the snapshot
// holds, not from the action: a code gives the fault view, a reading the weight view, and anything
// else the status view.
void AnswerScale(httpx::ResponseWriter& w, const httpx::Request& r, const ScaleDeps& deps,
                 std::string_view action, std::int64_t wait) {
  errs::Result<ScaleSnapshot> snapshot = deps.QueryScale(r.context, action, wait);
  // An error in the result itself is an HTTP error, such as an unknown action. A failure at the
  // balance arrives as the snapshot's code instead and is answered with 200 below.
  if (!snapshot) return response::Error(w, snapshot.error());
  const ScaleSnapshot& s = *snapshot;
  // Tested before the reading, so a snapshot that holds both is answered as a failure and its
  // weight is not shown.
  if (!s.code.empty()) {
    return response::JSON(
        w, 200,
        ScaleFaultView{
            .ok = false, .code = s.code, .connected = s.connected, .simulated = s.simulated});
  }
  if (s.reading) {
    const wg::State& state = *s.reading;
    ScaleWeightView v;
    v.commands = s.commands;
    v.connected = s.connected;
    v.simulated = s.simulated;
    // Without this test the mass of a state that never had a reading would be sent as if it had
    // been weighed.
    if (state.has_reading) v.grams = state.mass.Grams();
    v.stable = state.stable;
    v.stability = std::string(StabilityName(state.stability));
    v.ready = state.ready;
    v.advice = std::string(AdviceName(state.advice));
    // The cast cuts off fractions of a millisecond, so the time held is never overstated.
    v.held_ms = std::chrono::duration_cast<std::chrono::milliseconds>(state.held).count();
    v.polls = state.polls;
    v.timed_out = state.timed_out;
    // Zero means the pan is not below its tare, and the key is then left out. The sign is dropped
    // because the key's name already gives the direction: a deviation of 600 mg is sent as 0.6.
    if (state.below_tare_by.Milligrams() != 0)
      v.below_tare_grams = state.below_tare_by.Abs().Grams();
    v.tared_at = s.tared_at;
    return response::JSON(w, 200, v);
  }
  response::JSON(w, 200,
                 ScaleStatusView{.commands = s.commands,
                                 .ok = true,
                                 .connected = s.connected,
                                 .simulated = s.simulated,
                                 .tared_at = s.tared_at});
}

// Keeps an error that already has an application code, such as scale.port_in_use, and gives any
// other one scale.agent_unreachable with the original wrapped inside as its cause.
errs::Error CommissionFault(const errs::Error& err) {
  if (apperr::From(err)) return err;
  return apperr::New("scale.agent_unreachable").Wrap(err);
}

ScaleSniffView SniffViewOf(const ScaleSniffReport& report) {
  ScaleSniffView v;
  v.port = report.port;
  v.verdict = {report.outcome, report.baud_rate, report.dialect};
  v.results = report.results;
  return v;
}

void HandleScalePlace(const ScaleDeps& deps, httpx::ResponseWriter& w, httpx::Request& r) {
  ScalePlaceBody in;
  if (!response::DecodeJSON(w, r, in)) return;
  // The test for finite numbers is needed because NaN compares false with both bounds and would
  // pass them. Both ends are allowed: 0 empties the pan and 100000 is the heaviest load.
  if (!std::isfinite(in.grams) || in.grams < 0 || in.grams > kMaxPlacedGrams) {
    return response::Error(
        w,
        apperr::Invalid("request.invalid_parameter").WithParams(apperr::ParameterParam("grams")));
  }
  errs::Result<wg::Mass> load = wg::MassIn(wg::Unit::kGram, in.grams);
  if (!load) return response::Error(w, load.error());
  // Calling an empty std::function throws, so it is tested first; without one the balance counts
  // as not simulated.
  const bool simulated = deps.simulated && deps.simulated();
  // With a remote in use, queries go to it and not to the local bench, so a load placed locally
  // would never show in a weight. The command is refused in that case even when place is set.
  errs::Result<void> placed = deps.place && !deps.remote
                                  ? deps.place(r.context, *load)
                                  : errs::Fail(apperr::New("scale.command_not_supported"));
  // A refused load is answered like a failure at the balance, with status 200 and a code. An error
  // without an application code becomes scale.agent_unreachable. The connection is not looked up
  // here, so connected is simply false.
  if (!placed) {
    const std::optional<apperr::Error> fault = apperr::From(placed.error());
    return response::JSON(w, 200,
                          ScaleFaultView{.ok = false,
                                         .code = fault ? std::string(fault->code().String())
                                                       : "scale.agent_unreachable",
                                         .connected = false,
                                         .simulated = simulated});
  }
  response::JSON(w, 200, ScalePlaceView{.ok = true, .simulated = simulated});
}

void HandleScalePorts(const ScaleDeps& deps, httpx::ResponseWriter& w, httpx::Request& r) {
  // DeviceConfigurationTenant has already written the refusal when it returns nothing, so the
  // handler must return without writing a second answer.
  if (!DeviceConfigurationTenant(w, r)) return;
  if (!deps.commission) return response::Error(w, apperr::New("scale.agent_not_configured"));
  errs::Result<std::vector<ScalePort>> ports = deps.commission->Ports(r.context);
  if (!ports) return response::Error(w, CommissionFault(ports.error()));
  ScalePortsView v;
  for (const ScalePort& p : *ports) {
    v.ports.push_back(p);
    // The first usable port in the order of the listing wins; the score is not compared here. The
    // choice therefore depends on the order in which Ports returns them.
    if (p.usable && v.best.empty()) v.best = p.device;
  }
  response::JSON(w, 200, v);
}

void HandleScaleSniff(const ScaleDeps& deps, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!DeviceConfigurationTenant(w, r)) return;
  if (!deps.commission) return response::Error(w, apperr::New("scale.agent_not_configured"));
  ScaleSniffBody in;
  if (!response::DecodeJSON(w, r, in)) return;
  // The comparison is exact, so "PNJ" in capitals counts as an unknown dialect and is refused just
  // below.
  const bool pnj = in.dialect == "pnj";
  if ((!in.dialect.empty() && !pnj) || (pnj && in.sbi_only)) {
    return response::Error(w, apperr::Invalid("request.invalid_parameter"));
  }
  // Trimmed because it must equal a listed device path exactly: " /dev/ttyUSB0 " matches
  // "/dev/ttyUSB0" only after this.
  const std::string port(textfold::TrimSpace(in.port));
  if (port.empty()) return response::Error(w, apperr::Invalid("request.invalid_parameter"));
  ScaleSBICommission* const sbi = deps.commission_sbi;
  ScalePNJCommission* const pnj_sniffer = deps.commission_pnj;
  // Checked before the ports are listed, so a sniffer that is not there costs no access to the
  // hardware. The pointers used further down rely on this check.
  if ((in.sbi_only && sbi == nullptr) || (pnj && pnj_sniffer == nullptr)) {
    return response::Error(w, chain::Unavailable());
  }
  // Only a port the listing offers is ever opened: the path comes from the
  // client.
  errs::Result<std::vector<ScalePort>> ports = deps.commission->Ports(r.context);
  if (!ports) return response::Error(w, CommissionFault(ports.error()));
  // Compares the path alone and ignores usable, so a listed port that is marked unusable still
  // reaches the sniffer, which gives its own reason for refusing it.
  if (std::none_of(ports->begin(), ports->end(),
                   [&](const ScalePort& p) { return p.device == port; })) {
    return response::Error(w, apperr::Invalid("request.invalid_parameter"));
  }
  // The order of the two tests does not matter, since sbi_only together with pnj was refused
  // above.
  errs::Result<ScaleSniffReport> report = in.sbi_only ? sbi->SniffSBI(r.context, port)
                                          : pnj       ? pnj_sniffer->SniffPNJ(r.context, port)
                                                      : deps.commission->Sniff(r.context, port);
  if (!report) return response::Error(w, CommissionFault(report.error()));
  response::JSON(w, 200, SniffViewOf(*report));
}

}  // namespace

// A balance function, when set, replaces bench completely, even if it returns null. It is called
// through the lambda at the time of the query, so a switch of the running balance takes effect
// without registering the routes again.
errs::Result<ScaleSnapshot> ScaleDeps::QueryScale(const ctx::Context& c, std::string_view action,
                                                  std::int64_t wait) const {
  // The remote is passed as a plain pointer and the lambda holds this, so both are valid only as
  // long as this ScaleDeps is. That suffices for a call that finishes before it returns.
  return scalecontrol::QueryBalance(c,
                                    {.remote = remote.get(),
                                     .bench = [this] { return balance ? balance() : bench; },
                                     .simulated = simulated,
                                     .now = now},
                                    action, wait);
}

// Returns a new context and leaves the parent unmarked. The mark lowers the role needed for device
// configuration, so it belongs only on requests that really came through the workstation's
// handler.
ctx::Context WithLocalDeviceRequest(const ctx::Context& parent) {
  return ctx::WithValue(parent, kLocalDeviceKey, true);
}

std::optional<tenant::ID> DeviceConfigurationTenant(httpx::ResponseWriter& w,
                                                    const httpx::Request& r) {
  // Value gives a null pointer when the key was never set, so an unmarked request falls through to
  // the stricter administrator check.
  if (const bool* local = r.context.Value(kLocalDeviceKey); local != nullptr && *local) {
    return chain::SettingsTenant(w, r);
  }
  return chain::SettingsAdminTenant(w, r);
}

// Each handler holds its own copy of deps, so the caller's struct may go away afterwards, and
// later changes to it have no effect here. The copied shared_ptr to commission also keeps alive
// the object that the plain sniffer pointers lead into.
void RegisterScale(chain::APIMux& mux, const ScaleDeps& deps) {
  mux.Handle("GET /api/v1/scale", [deps](httpx::ResponseWriter& w, httpx::Request& r) {
    AnswerScale(w, r, deps, "status", 0);
  });
  mux.Handle("GET /api/v1/scale/weight", [deps](httpx::ResponseWriter& w, httpx::Request& r) {
    errs::Result<std::int64_t> wait = ScaleWaitOf(r);
    // A malformed wait is answered before the balance is asked, so a bad request does not occupy
    // the bench.
    if (!wait) return response::Error(w, wait.error());
    AnswerScale(w, r, deps, "weight", *wait);
  });
  mux.Handle("POST /api/v1/scale/tare", [deps](httpx::ResponseWriter& w, httpx::Request& r) {
    AnswerScale(w, r, deps, "tare", 0);
  });
  mux.Handle("POST /api/v1/scale/zero", [deps](httpx::ResponseWriter& w, httpx::Request& r) {
    AnswerScale(w, r, deps, "zero", 0);
  });
  mux.Handle("POST /api/v1/scale/place",
             [deps](httpx::ResponseWriter& w, httpx::Request& r) { HandleScalePlace(deps, w, r); });
  mux.Handle("GET /api/v1/scale/ports",
             [deps](httpx::ResponseWriter& w, httpx::Request& r) { HandleScalePorts(deps, w, r); });
  mux.Handle("POST /api/v1/scale/sniff",
             [deps](httpx::ResponseWriter& w, httpx::Request& r) { HandleScaleSniff(deps, w, r); });
}

}  // namespace kalvento::httpapi::scale
