/*
 * Runs port listing and the three kinds of sniff along one path. The public methods build a
 * request and pass it to CommissionScale, which validates it, has it admitted by the hardware's
 * guard and calls CommissionLocked under the exclusive access lock. There the request goes to the
 * commissioning seam or to its SBI or PNJ sniffer, and a successful answer is checked against the
 * contract before it leaves. The demonstration's seam is one object that can stand behind the same
 * path.
 */
#include "internal/services/localhardware/commission.h"

#include <string>

#include "internal/kernel/apperr/apperr.h"
#include "internal/services/balance/scale_commission.h"

namespace kalvento::services::localhardware {

namespace {

namespace sc = scalecommission;

class DemoCommission final : public scalecontrol::ScaleCommission,
                             public scalecontrol::ScaleSBICommission,
                             public scalecontrol::ScalePNJCommission {
 public:
  errs::Result<std::vector<scalecontrol::ScalePort>> Ports(const ctx::Context& c) override {
    if (errs::Error ended = c.Err()) return errs::Fail(ended);
    return std::vector<scalecontrol::ScalePort>{};
  }
  errs::Result<scalecontrol::ScaleSniffReport> Sniff(const ctx::Context&,
                                                     std::string_view) override {
    return errs::Fail(apperr::Forbidden("authz.forbidden"));
  }
  errs::Result<scalecontrol::ScaleSniffReport> SniffSBI(const ctx::Context&,
                                                        std::string_view) override {
    return errs::Fail(apperr::Forbidden("authz.forbidden"));
  }
  errs::Result<scalecontrol::ScaleSniffReport> SniffPNJ(const ctx::Context&,
                                                        std::string_view) override {
    return errs::Fail(apperr::Forbidden("authz.forbidden"));
  }
};

errs::Error Unwired() { return apperr::New("internal.unavailable"); }

}  // namespace

scalecontrol::ScaleCommissionSeam DemoScaleCommission() {
  auto demo = std::make_shared<DemoCommission>();
  // The raw pointers are taken while demo still holds the object, because the move below leaves it
  // null. They own nothing: the shared pointer in commission keeps the one object alive for all
  // three.
  scalecontrol::ScaleSBICommission* sbi = demo.get();
  scalecontrol::ScalePNJCommission* pnj = demo.get();
  return {.commission = std::move(demo), .sbi = sbi, .pnj = pnj};
}

errs::Result<sc::Result> HardwareCommission::CommissionScale(const ctx::Context& c,
                                                             const sc::Request& request) {
  if (!request.Valid()) return errs::Fail(apperr::Invalid("request.invalid_parameter"));
  KV_ASSIGN_OR_RETURN(const NetworkLocalHardware::Operation op, hw_.Begin(c));
  // Held alone, so that the balance is not switched to the port being
  // sniffed meanwhile.
  return hw_.Write(op, [&](NetworkHardwareRecord&) { return CommissionLocked(op, request); });
}

errs::Result<sc::Result> HardwareCommission::CommissionLocked(
    const NetworkLocalHardware::Operation& op, const sc::Request& request) {
  scalecontrol::ScaleCommission* const seam = hw_.commission();
  if (seam == nullptr) return errs::Fail(Unwired());

  sc::Result result{.request = request};
  if (request.action == sc::kActionPorts) {
    KV_ASSIGN_OR_RETURN(result.ports, seam->Ports(op.context()));
  } else {
    // Asked under the exclusive lock, so the answer still holds when the sniff starts: saving a
    // new assignment, which switches the balance, needs the same lock.
    const std::string in_use =
        hw_.scale() != nullptr ? hw_.scale()->SerialPortInUse() : std::string();
    // More than a comparison of text: with /dev/cu.usbserial-1 in use, a request for
    // /dev/tty.usbserial-1 ends here, before the seam is called.
    if (kalvento::balance::SameSerialPort(request.port, in_use)) {
      return errs::Fail(apperr::Conflict("scale.port_in_use"));
    }
    // Stays the answer when the branch taken finds no sniffer. A missing SBI or PNJ sniffer does
    // not fall back to the plain Sniff.
    errs::Result<scalecontrol::ScaleSniffReport> report = errs::Fail(Unwired());
    // The order of these tests decides nothing, since Valid has already refused a request that
    // sets sbi_only together with the pnj dialect.
    if (request.sbi_only) {
      if (scalecontrol::ScaleSBICommission* sbi = hw_.sbi_commission()) {
        report = sbi->SniffSBI(op.context(), request.port);
      }
    } else if (request.dialect == sc::kDialectPNJ) {
      if (scalecontrol::ScalePNJCommission* pnj = hw_.pnj_commission()) {
        report = pnj->SniffPNJ(op.context(), request.port);
      }
    } else {
      report = seam->Sniff(op.context(), request.port);
    }
    KV_ASSIGN_OR_RETURN(result.report, std::move(report));
  }
  // A context that ended during the call outranks a successful answer, so a list or report that
  // arrives after the cancel is dropped.
  if (errs::Error ended = op.context().Err()) return errs::Fail(ended);
  if (!result.Valid()) return errs::Fail(Unwired());
  return result;
}

errs::Result<std::vector<scalecontrol::ScalePort>> HardwareCommission::Ports(
    const ctx::Context& c) {
  KV_ASSIGN_OR_RETURN(sc::Result result,
                      CommissionScale(c, sc::Request{.action = std::string(sc::kActionPorts)}));
  return result.ports.value_or(std::vector<scalecontrol::ScalePort>{});
}

// Shared by the three sniffs below, which differ in two arguments: the plain one passes false and
// no dialect, SBI true and no dialect, PNJ false and its dialect. The views are copied into
// strings, so the request owns its text during the call.
errs::Result<scalecontrol::ScaleSniffReport> HardwareCommission::SniffScale(
    const ctx::Context& c, std::string_view port, bool sbi_only, std::string_view dialect) {
  KV_ASSIGN_OR_RETURN(sc::Result result,
                      CommissionScale(c, sc::Request{.action = std::string(sc::kActionSniff),
                                                     .port = std::string(port),
                                                     .sbi_only = sbi_only,
                                                     .dialect = std::string(dialect)}));
  // A valid sniff result always carries its report.
  return result.report.value_or(scalecontrol::ScaleSniffReport{});
}

errs::Result<scalecontrol::ScaleSniffReport> HardwareCommission::Sniff(const ctx::Context& c,
                                                                       std::string_view port) {
  return SniffScale(c, port, false, "");
}

errs::Result<scalecontrol::ScaleSniffReport> HardwareCommission::SniffSBI(const ctx::Context& c,
                                                                          std::string_view port) {
  return SniffScale(c, port, true, "");
}

errs::Result<scalecontrol::ScaleSniffReport> HardwareCommission::SniffPNJ(const ctx::Context& c,
                                                                          std::string_view port) {
  return SniffScale(c, port, false, sc::kDialectPNJ);
}

}  // namespace kalvento::services::localhardware
