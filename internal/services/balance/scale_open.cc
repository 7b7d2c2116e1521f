/*
 * Chooses the balance configuration and turns it into an opened driver behind a weighing bench.
 * ScaleConfigOf decides between environment and stored assignment, ResolvedScaleConfig may then
 * correct a stored serial port with the prover's answer, and OpenScaleDevice opens a configuration
 * of the same type. Serial ports are checked with ListedSerialPort on both routes: the prover uses
 * one listing per run, while ListedOpener takes a new one at every connection. Opening yields
 * shared ownership of the device, held by the bench and by the caller.
 */
#include "internal/services/balance/scale_open.h"

#include <utility>

#include "devices/scale/errors.h"
#include "devices/scale/simulator.h"
#include "internal/platform/format/format.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/services/balance/scale_bench.h"
#include "internal/services/balance/scale_commission.h"
#include "internal/services/setup/repository.h"

namespace kalvento::balance {
namespace {

namespace sc = devices::scale;
namespace wg = domain::weighing;

// " Serial " and "serial" give the same word, so modes can be compared with plain literals
// afterwards.
std::string ModeWord(std::string_view mode) { return textfold::Lower(textfold::TrimSpace(mode)); }

// A serial port that opens only while the machine's listing offers it: the
// stored assignment arrives through the API, and no other device file may
// be opened in its name.
class ListedOpener final : public sc::Opener {
 public:
  ListedOpener(std::shared_ptr<sc::SerialOpener> serial, PortLister list)
      : serial_(std::move(serial)), list_(std::move(list)) {}

  std::string Address() const override { return serial_->Address(); }
  errs::Result<std::unique_ptr<sc::Transport>> Open(const ctx::Context& c) override {
    // Listed at each Open rather than once at construction, so a reconnect sees ports that have
    // gone or come back since.
    errs::Result<std::vector<sc::SerialPort>> listed = list_();
    if (!listed) {
      // Both refusals wrap kErrDisconnected, so callers that test for it treat them like a lost
      // connection. Here the listing's own error is wrapped as well and stays findable.
      return errs::Fail(errs::Errorf("%w: the serial ports cannot be listed: %w",
                                     sc::kErrDisconnected, listed.error()));
    }
    if (!ListedSerialPort(serial_->Address(), *listed)) {
      return errs::Fail(errs::Errorf("%w: %q is no serial port of this machine",
                                     sc::kErrDisconnected, serial_->Address()));
    }
    return serial_->Open(c);
  }

 private:
  std::shared_ptr<sc::SerialOpener> serial_;
  PortLister list_;
};

devices::Descriptor HardwareDescriptor(std::string id, std::string address,
                                       const sc::Dialect& dialect) {
  devices::Descriptor desc;
  desc.id = std::move(id);
  desc.kind = devices::Kind::kScale;
  desc.mode = devices::Mode::kHardware;
  desc.name = "Waage";
  desc.address = std::move(address);
  desc.capabilities = {"read", "stream"};
  // The optional words depend on whether the dialect has the command. ScaleBench::ScaleCommands
  // reads them back from here, so a changed spelling would hide the command there.
  if (dialect.tare) desc.capabilities.emplace_back("tare");
  if (dialect.zero) desc.capabilities.emplace_back("zero");
  return desc;
}

std::vector<sc::DriverOption> DriverOptions(const clock::NowFunc& now) {
  return {sc::WithClock(now), sc::WithSleeper(sc::SleepContext)};
}

errs::Result<std::unique_ptr<sc::Driver>> OpenSerialScale(const config::ScaleConfig& cfg,
                                                          const sc::Dialect& dialect,
                                                          const clock::NowFunc& now,
                                                          const PortLister& listed) {
  // Zero means not configured and takes the dialect's default rate; any other value wins over it.
  const std::int64_t baud = cfg.baud != 0 ? cfg.baud : dialect.default_baud_rate;
  KV_ASSIGN_OR_RETURN(std::shared_ptr<sc::SerialOpener> serial,
                      sc::SerialOpener::New(
                          sc::SerialConfig{.port = cfg.port, .baud_rate = static_cast<int>(baud)}));
  std::shared_ptr<sc::Opener> opener = serial;
  if (listed) opener = std::make_shared<ListedOpener>(serial, listed);
  // The address is read through serial, not opener, because opener is moved in the same call and
  // argument order is not fixed.
  return sc::Driver::New(HardwareDescriptor("scale-serial", serial->Address(), dialect), dialect,
                         std::move(opener), DriverOptions(now));
}

errs::Result<std::unique_ptr<sc::Driver>> OpenNetworkScale(const config::ScaleConfig& cfg,
                                                           const sc::Dialect& dialect,
                                                           const clock::NowFunc& now) {
  KV_ASSIGN_OR_RETURN(std::shared_ptr<sc::TCPOpener> tcp,
                      sc::TCPOpener::New(std::string(textfold::TrimSpace(cfg.address))));
  // Built in its own statement because it needs tcp->Address(), and tcp is moved into the driver
  // in the next one.
  devices::Descriptor desc = HardwareDescriptor("scale-network", tcp->Address(), dialect);
  return sc::Driver::New(std::move(desc), dialect, std::move(tcp), DriverOptions(now));
}

}  // namespace

PortLister SystemPorts() {
  return [] { return sc::ListSerialPorts(); };
}

bool SameScaleConfig(const config::ScaleConfig& a, const config::ScaleConfig& b) {
  return a.mode == b.mode && a.port == b.port && a.baud == b.baud && a.address == b.address &&
         a.dialect == b.dialect;
}

bool FromStoredRecord(const config::ScaleConfig& env) {
  const std::string mode = ModeWord(env.mode);
  // Any other word, even one that OpenScaleDevice will reject, counts as a choice by the
  // environment and keeps the stored balance out.
  return mode.empty() || mode == "off";
}

std::pair<config::ScaleConfig, bool> ScaleFromStoredDevices(const setup::Devices& stored) {
  const std::string scale(textfold::TrimSpace(stored.scale));
  // An assignment of nothing but spaces counts as none.
  if (scale.empty()) return {config::ScaleConfig{}, false};
  config::ScaleConfig cfg;
  cfg.dialect = std::string(textfold::TrimSpace(stored.scale_dialect));
  // The form of the text decides: a network address fills address, anything else is taken as a
  // port and also carries the stored baud rate.
  if (sc::IsNetworkAddress(scale)) {
    cfg.mode = "tcp";
    cfg.address = scale;
  } else {
    cfg.mode = "serial";
    cfg.port = scale;
    cfg.baud = stored.scale_baud;
  }
  return {cfg, true};
}

config::ScaleConfig ScaleConfigOf(const config::ScaleConfig& env, const setup::Devices& stored) {
  if (FromStoredRecord(env)) {
    auto [cfg, found] = ScaleFromStoredDevices(stored);
    // When the assignment names nothing, env is returned with its empty or "off" mode, which
    // OpenScaleDevice answers with an empty OpenedScale.
    if (found) return cfg;
  }
  return env;
}

ScaleProver SystemScaleProver(PortLister list) {
  // Filled in before the capture, because the returned function calls list without testing it.
  if (!list) list = SystemPorts();
  return [list = std::move(list)](const ctx::Context& c,
                                  const config::ScaleConfig& cfg) -> errs::Result<sc::Resolution> {
    // One listing per run serves both the dial check and Resolve, so the two cannot disagree about
    // which ports exist. The dial function holds its own copy.
    KV_ASSIGN_OR_RETURN(const std::vector<sc::SerialPort> ports, list());
    // The stored port is probed only when the listing offers it.
    sc::DialFunc dial =
        [ports](const ctx::Context& dc,
                sc::SerialConfig serial) -> errs::Result<std::unique_ptr<sc::Transport>> {
      if (!ListedSerialPort(serial.port, ports)) {
        return errs::Fail(errs::Errorf("%w: %q is no serial port of this machine",
                                       sc::kErrDisconnected, serial.port));
      }
      return sc::SerialDial(dc, std::move(serial));
    };
    KV_ASSIGN_OR_RETURN(const sc::Detector detector,
                        sc::NewSerialDetector(std::move(dial), {}, static_cast<int>(cfg.baud), {},
                                              {}, nullptr, nullptr));
    return detector.Resolve(c, cfg.port, cfg.dialect, ports);
  };
}

config::ScaleConfig ResolvedScaleConfig(const ctx::Context& c, const ScaleProver& prover,
                                        const config::ScaleConfig& env,
                                        const setup::Devices& stored) {
  config::ScaleConfig cfg = ScaleConfigOf(env, stored);
  // Only a stored serial balance is looked for; a port chosen by the environment is kept as given.
  // Comparing with "serial" directly is enough, since a stored configuration has its mode written
  // by ScaleFromStoredDevices.
  if (!prover || !FromStoredRecord(env) || cfg.mode != "serial" ||
      textfold::TrimSpace(cfg.port).empty()) {
    return cfg;
  }
  errs::Result<sc::Resolution> found = prover(c, cfg);
  // A result without swept_one leaves the configuration untouched, just as a failure does.
  if (!found || !found->swept_one) return cfg;
  cfg.port = found->port;
  // An empty dialect in the answer keeps the stored one. The baud rate is not changed in either
  // case.
  if (const std::string_view dialect = textfold::TrimSpace(found->dialect); !dialect.empty()) {
    cfg.dialect = std::string(dialect);
  }
  return cfg;
}

setup::Devices StoredDevices(const ctx::Context& c, const setup::Repository* repository) {
  if (repository == nullptr) return {};
  errs::Result<setup::Devices> devices = repository->Devices(c);
  // A failed read looks the same as an empty assignment from here on, so start-up goes on without
  // a stored balance.
  return devices ? *devices : setup::Devices{};
}

errs::Result<sc::Dialect> ScaleDialectOf(std::string_view name) {
  const std::string_view trimmed = textfold::TrimSpace(name);
  // front() relies on the dialect list holding at least one entry; its order decides the default
  // protocol.
  if (trimmed.empty()) return sc::Dialects().front();
  for (const sc::Dialect& d : sc::Dialects()) {
    if (d.name == trimmed) return d;
  }
  return errs::Fail(errs::New(format::Sprintf("app: no balance protocol is called %q", trimmed)));
}

errs::Result<OpenedScale> OpenScaleDevice(const config::ScaleConfig& cfg, clock::NowFunc now,
                                          const PortLister& listed) {
  const std::string mode = ModeWord(cfg.mode);
  // Returned as a success, and before the dialect is looked up, so an unknown dialect name does no
  // harm while no balance is wanted.
  if (mode.empty() || mode == "off") return OpenedScale{};
  // Must come before the driver and the bench are built, as both receive this clock.
  if (!now) now = clock::Now;
  KV_ASSIGN_OR_RETURN(const sc::Dialect dialect, ScaleDialectOf(cfg.dialect));
  std::unique_ptr<sc::Driver> driver;
  std::shared_ptr<sc::Simulator> simulator;
  const bool simulated = mode == "simulated";
  if (mode == "serial") {
    KV_ASSIGN_OR_RETURN(driver, OpenSerialScale(cfg, dialect, now, listed));
  } else if (mode == "tcp") {
    KV_ASSIGN_OR_RETURN(driver, OpenNetworkScale(cfg, dialect, now));
  } else if (simulated) {
    // The driver and the returned OpenedScale share this simulator, so what the caller changes on
    // it is what the driver reads.
    simulator = sc::Simulator::New(dialect);
    KV_ASSIGN_OR_RETURN(driver,
                        sc::NewSimulatedScale("scale-simulator", std::string(kSimulatedScaleName),
                                              simulator, dialect, {sc::WithClock(now)}));
  } else {
    return errs::Fail(
        errs::New(format::Sprintf("app: %q is not a balance this server can open", cfg.mode)));
  }
  // Ownership becomes shared because ScaleBench and the returned OpenedScale both hold the device.
  std::shared_ptr<sc::Scale> device = std::move(driver);
  auto balance = std::make_unique<ScaleBench>(device, simulated);
  // Taken before balance is moved from. Moving the unique_ptr leaves the object where it is, so
  // the pointer stays valid as long as the bench keeps the balance it is given.
  const wg::CommandLister* const commands = balance.get();
  auto bench = std::make_shared<wg::BalanceBench>(std::move(balance), commands, now, SleepUntil);
  return OpenedScale{.bench = std::move(bench),
                     .device = std::move(device),
                     .simulated = simulated,
                     .simulator = std::move(simulator)};
}

}  // namespace kalvento::balance
