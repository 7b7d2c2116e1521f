#pragma once

// The serial commissioning seam of the scale routes: lists this machine's
// serial ports, ranked, and sniffs one of them for a balance's baud rate and
// protocol, with the general, the SBI or the PNJ sniffer. It only looks and
// stores nothing; the port of the balance in use is never sniffed, and only
// a port the listing offers is ever opened.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "devices/scale/detect.h"
#include "devices/scale/serial.h"
#include "devices/scale/sniff.h"
#include "internal/platform/errs/errs.h"
#include "internal/services/scalecontrol/ports.h"

namespace kalvento::balance {

struct ScaleCommissionOptions {
  // This machine's serial ports; ListSerialPorts of /dev when empty.
  std::function<errs::Result<std::vector<devices::scale::SerialPort>>()> list{};
  // Opens a port for sniffing; the serial layer when empty.
  devices::scale::DialFunc dial{};
  // How long every probe listens; the sniffers' own 3 s when zero.
  std::chrono::nanoseconds dwell{0};
};

// The seam, offering ScaleSBICommission and ScalePNJCommission as well.
// in_use gives the serial port of the balance in use, empty when it uses
// none; an empty function means no balance is in use. Fails, building
// nothing, when a sniffer cannot be built.
errs::Result<std::shared_ptr<scalecontrol::ScaleCommission>> OpenScaleCommission(
    std::function<std::string()> in_use, ScaleCommissionOptions options = {});
// The same seam with its SBI and PNJ sniffers named beside it.
errs::Result<scalecontrol::ScaleCommissionSeam> OpenScaleCommissionSeam(
    std::function<std::string()> in_use, ScaleCommissionOptions options = {});

// The port leads to the device file of a port of the listing, whatever link
// names either. Empty names no port.
bool ListedSerialPort(std::string_view port, const std::vector<devices::scale::SerialPort>& listed);

// Both name one port, also when one is a link to the other, is written in
// other letter case, or names the other device file of one macOS adapter
// (/dev/tty.x and /dev/cu.x). Empty names no port.
bool SameSerialPort(std::string_view a, std::string_view b);
// Trimmed, links resolved, lower-cased, "/dev/tty." written "/dev/cu.".
std::string NormalisedSerialPort(std::string_view port);

// The sniffer's report in the commissioning contract's form (the routes'
// records carry the same members), without the matches and the verdict's
// probe.
scalecontrol::ScaleSniffReport SniffReportOf(const devices::scale::SniffReport& report);

}  // namespace kalvento::balance
