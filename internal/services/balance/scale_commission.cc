/*
 * Lists serial ports and sniffs one of them with one of three sniffers, all built in advance by
 * OpenScaleCommissionSeam with the same dial function and dwell. The three sniff calls differ just
 * in the sniffer they pass to SniffWith, which runs the checks in a fixed order before a port is
 * opened. Port comparisons rest on Resolved, so a link and its target count as one port. One
 * object implements all three interfaces, and the seam hands it out once as owner and twice as
 * plain pointers.
 */
#include "internal/services/balance/scale_commission.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::balance {
namespace {

namespace sc = devices::scale;

using Lister = std::function<errs::Result<std::vector<sc::SerialPort>>()>;

// The file a port name leads to; the trimmed name when it leads nowhere.
std::string Resolved(std::string_view port) {
  const std::string trimmed(textfold::TrimSpace(port));
  std::error_code ec;
  // With an error_code, canonical reports a missing file instead of throwing. An unplugged port
  // can therefore still be compared by its trimmed name.
  const std::filesystem::path target = std::filesystem::canonical(trimmed, ec);
  return ec || trimmed.empty() ? trimmed : target.string();
}

errs::Result<sc::Dialect> Named(std::string_view name, std::string_view shown) {
  // The name must match exactly; shown appears just in the error text.
  for (const sc::Dialect& d : sc::Dialects()) {
    if (d.name == name) return d;
  }
  return errs::Fail(errs::New(std::string(shown) + " dialect is unavailable"));
}

// A sniffer for one dialect: listening, then its request, at rates (the
// sniffer's defaults when empty), in one pass.
errs::Result<sc::Sniffer> DialectSniffer(const sc::DialFunc& dial, std::string_view name,
                                         std::string_view shown, bool own_rates,
                                         std::chrono::nanoseconds dwell) {
  KV_ASSIGN_OR_RETURN(sc::Dialect dialect, Named(name, shown));
  std::vector<int> rates = own_rates ? dialect.baud_rates : std::vector<int>{};
  // Listening comes first, so a balance that streams by itself is heard before anything is sent.
  // The probes copy the name and request here because the dialect is moved away in the next
  // statement.
  std::vector<sc::SniffProbe> probes = {{.key = "listen"},
                                        {.key = dialect.name, .send = dialect.request}};
  return sc::NewSerialSniffer(dial, std::move(rates), std::move(probes), {std::move(dialect)},
                              dwell, 0, nullptr, nullptr);
}

// The members are const after construction, so sniffs leave no state behind here. in_use_ is a
// function rather than a stored name: it is asked again at each sniff and follows a change of
// balance.
class ScaleCommission final : public scalecontrol::ScaleCommission,
                              public scalecontrol::ScaleSBICommission,
                              public scalecontrol::ScalePNJCommission {
 public:
  ScaleCommission(Lister list, sc::Sniffer sniff, sc::Sniffer sbi, sc::Sniffer pnj,
                  std::function<std::string()> in_use)
      : list_(std::move(list)),
        sniff_(std::move(sniff)),
        sbi_(std::move(sbi)),
        pnj_(std::move(pnj)),
        in_use_(std::move(in_use)) {}

  errs::Result<std::vector<scalecontrol::ScalePort>> Ports(const ctx::Context& c) override {
    // The lister takes no context, so an ended call has to be caught before it starts.
    if (errs::Error err = c.Err()) return errs::Fail(err);
    KV_ASSIGN_OR_RETURN(const std::vector<sc::SerialPort> listed, list_());
    std::vector<scalecontrol::ScalePort> ports;
    for (const sc::RankedPort& p : sc::RankPorts(listed)) {
      ports.push_back(scalecontrol::ScalePort{p.device, p.description, p.score, p.usable});
    }
    return ports;
  }
  errs::Result<scalecontrol::ScaleSniffReport> Sniff(const ctx::Context& c,
                                                     std::string_view port) override {
    return SniffWith(c, port, sniff_);
  }
  errs::Result<scalecontrol::ScaleSniffReport> SniffSBI(const ctx::Context& c,
                                                        std::string_view port) override {
    return SniffWith(c, port, sbi_);
  }
  errs::Result<scalecontrol::ScaleSniffReport> SniffPNJ(const ctx::Context& c,
                                                        std::string_view port) override {
    return SniffWith(c, port, pnj_);
  }

 private:
  errs::Result<scalecontrol::ScaleSniffReport> SniffWith(
      const ctx::Context& c, std::string_view port, const std::optional<sc::Sniffer>& sniffer) {
    // This check comes before the listing, so the port of the running balance is answered with
    // scale.port_in_use even when the listing fails or lacks it. in_use_ is tested first because
    // calling an empty std::function throws; an empty name from it matches no port.
    if (in_use_ && SameSerialPort(port, in_use_())) {
      return errs::Fail(apperr::New("scale.port_in_use"));
    }
    if (!sniffer) return errs::Fail(apperr::New("internal.unavailable"));
    // The port comes from the client: only a port of the listing is opened,
    // whatever link names it.
    KV_ASSIGN_OR_RETURN(const std::vector<sc::SerialPort> listed, list_());
    if (!ListedSerialPort(port, listed)) {
      return errs::Fail(apperr::Invalid("request.invalid_parameter"));
    }
    KV_ASSIGN_OR_RETURN(const sc::SniffReport report, sniffer->Sniff(c, port));
    return SniffReportOf(report);
  }

  const Lister list_;
  const std::optional<sc::Sniffer> sniff_;
  const std::optional<sc::Sniffer> sbi_;
  const std::optional<sc::Sniffer> pnj_;
  const std::function<std::string()> in_use_;
};

}  // namespace

errs::Result<std::shared_ptr<scalecontrol::ScaleCommission>> OpenScaleCommission(
    std::function<std::string()> in_use, ScaleCommissionOptions options) {
  KV_ASSIGN_OR_RETURN(scalecontrol::ScaleCommissionSeam seam,
                      OpenScaleCommissionSeam(std::move(in_use), std::move(options)));
  // Only the owning pointer is passed on. It still leads to the same object, so a caller can reach
  // the SBI and PNJ interfaces with dynamic_cast.
  return std::move(seam.commission);
}

errs::Result<scalecontrol::ScaleCommissionSeam> OpenScaleCommissionSeam(
    std::function<std::string()> in_use, ScaleCommissionOptions options) {
  KV_ASSIGN_OR_RETURN(sc::Sniffer sniff, sc::NewSerialSniffer(options.dial, {}, {}, {},
                                                              options.dwell, 0, nullptr, nullptr));
  KV_ASSIGN_OR_RETURN(sc::Sniffer sbi,
                      DialectSniffer(options.dial, "sbi", "SBI", false, options.dwell));
  KV_ASSIGN_OR_RETURN(sc::Sniffer pnj,
                      DialectSniffer(options.dial, "pnj", "PNJ", true, options.dwell));
  // The default has to be filled in here, because Ports and SniffWith call the lister without
  // testing it.
  Lister list = options.list ? std::move(options.list) : [] { return sc::ListSerialPorts(); };
  auto seam = std::make_shared<ScaleCommission>(std::move(list), std::move(sniff), std::move(sbi),
                                                std::move(pnj), std::move(in_use));
  // Both pointers are taken before seam is moved from. They own nothing and stay valid only while
  // a shared pointer to the commission is alive.
  scalecontrol::ScaleSBICommission* sbi_sniffer = seam.get();
  scalecontrol::ScalePNJCommission* pnj_sniffer = seam.get();
  return scalecontrol::ScaleCommissionSeam{
      .commission = std::move(seam), .sbi = sbi_sniffer, .pnj = pnj_sniffer};
}

std::string NormalisedSerialPort(std::string_view port) {
  // Links are resolved before lower-casing, since a lower-cased path may no longer name the file.
  std::string p = textfold::Lower(Resolved(port));
  constexpr std::string_view kDialIn = "/dev/tty.";
  // "/dev/tty.usbserial-1" becomes "/dev/cu.usbserial-1". The dot in the prefix keeps names such
  // as "/dev/ttyUSB0" out of this rewrite; that one just becomes "/dev/ttyusb0".
  if (p.starts_with(kDialIn)) p = "/dev/cu." + p.substr(kDialIn.size());
  return p;
}

bool ListedSerialPort(std::string_view port, const std::vector<sc::SerialPort>& listed) {
  const std::string target = Resolved(port);
  // Stricter than SameSerialPort: the resolved paths must be equal letter for letter, and the tty.
  // and cu. forms stay distinct. This decides what may be opened, while the other decides what
  // must be left alone.
  return !target.empty() && std::any_of(listed.begin(), listed.end(), [&](const sc::SerialPort& p) {
    return Resolved(p.device) == target;
  });
}

bool SameSerialPort(std::string_view a, std::string_view b) {
  const std::string na = NormalisedSerialPort(a);
  // Testing one side for emptiness is enough, as an equal other side would be empty too.
  return !na.empty() && na == NormalisedSerialPort(b);
}

scalecontrol::ScaleSniffReport SniffReportOf(const sc::SniffReport& report) {
  scalecontrol::ScaleSniffReport out;
  out.port = report.port;
  out.outcome = sc::String(report.verdict.outcome);
  out.baud_rate = report.verdict.baud_rate;
  out.dialect = report.verdict.dialect;
  for (const sc::SniffResult& r : report.results) {
    scalecontrol::ScaleSniffResult& o = out.results.emplace_back();
    o.baud_rate = r.baud_rate;
    o.probe = r.probe;
    o.command_hex = r.command_hex;
    o.bytes = r.bytes;
    o.text = r.text;
    o.hex = r.hex;
    o.lines = r.lines;
    o.readable = r.readable;
    o.error = r.error;
  }
  return out;
}

}  // namespace kalvento::balance
