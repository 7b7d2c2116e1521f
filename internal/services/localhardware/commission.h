#pragma once

// Commissioning a balance on the workstation: the serial ports and what a
// sniff hears on one, through the commissioning seam of the hardware. One
// adapter answers the plain sniff and the SBI and PNJ ones, which the scale
// routes find on it.

#include <memory>
#include <string_view>
#include <vector>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/protocols/scalecommission/contract.h"
#include "internal/services/localhardware/hardware.h"
#include "internal/services/scalecontrol/ports.h"

namespace kalvento::services::localhardware {

// The commissioning seam of a demonstration: no ports, and every sniff
// refused with authz.forbidden.
scalecontrol::ScaleCommissionSeam DemoScaleCommission();

// It looks at the ports and stores nothing, and never sniffs the running
// balance's port. It holds the hardware alone for a whole sniff.
class HardwareCommission final : public scalecontrol::ScaleCommission,
                                 public scalecontrol::ScaleSBICommission,
                                 public scalecontrol::ScalePNJCommission {
 public:
  explicit HardwareCommission(NetworkLocalHardware& hardware) : hw_(hardware) {}

  errs::Result<std::vector<scalecontrol::ScalePort>> Ports(const ctx::Context& c) override;
  errs::Result<scalecontrol::ScaleSniffReport> Sniff(const ctx::Context& c,
                                                     std::string_view port) override;
  errs::Result<scalecontrol::ScaleSniffReport> SniffSBI(const ctx::Context& c,
                                                        std::string_view port) override;
  errs::Result<scalecontrol::ScaleSniffReport> SniffPNJ(const ctx::Context& c,
                                                        std::string_view port) override;
  // request.invalid_parameter for a request the contract refuses, before
  // anything else; internal.unavailable without a seam (or the variant
  // asked for) and for a result of the seam that the contract refuses.
  errs::Result<scalecommission::Result> CommissionScale(const ctx::Context& c,
                                                        const scalecommission::Request& request);

 private:
  // The work of CommissionScale under the hardware's exclusive hold.
  errs::Result<scalecommission::Result> CommissionLocked(const NetworkLocalHardware::Operation& op,
                                                         const scalecommission::Request& request);
  errs::Result<scalecontrol::ScaleSniffReport> SniffScale(const ctx::Context& c,
                                                          std::string_view port, bool sbi_only,
                                                          std::string_view dialect);

  NetworkLocalHardware& hw_;
};

}  // namespace kalvento::services::localhardware
