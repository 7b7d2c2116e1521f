#include "app/desktop/desktop_runtime.h"

#include <vector>

#include "app/logging/activity_log.h"
#include "app/networkclient/desktop_handler.h"
#include "app/networkclient/room_printers.h"
#include "internal/documents/testprint/testprint.h"
#include "internal/domain/printing/service.h"
#include "internal/httpapi/chain/desktop_static.h"
#include "internal/httpapi/local/local_device_handler.h"
#include "internal/httpapi/local/local_weighing_relay.h"
#include "internal/httpapi/station/station.h"
#include "internal/integrations/printclient/client.h"
#include "internal/integrations/printing/modes.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/clock/clock.h"
#include "internal/services/localhardware/scale_balance.h"
#include "internal/services/network/desktopprinting/network_printing.h"
#include "internal/webui/embed.h"

namespace kalvento::app::desktop {

namespace lh = services::localhardware;

errs::Result<domain::printing::Dispatch> NetworkPrinterRuntime::Dispatch(
    const ctx::Context& c, const domain::printing::DeviceJob& job) {
  return client_->Dispatch(c, job);
}

errs::Result<void> NetworkPrinterRuntime::Send(const ctx::Context& c,
                                               const domain::printing::DeviceJob& job) {
  return client_->Send(c, job);
}

errs::Result<domain::printing::Inventory> NetworkPrinterRuntime::Printers(
    const ctx::Context& c, const tenant::ID& tenant) {
  return client_->Printers(c, tenant);
}

namespace {

// The zone the pharmacy's pages are dated in, as on its server.
constexpr std::string_view kPharmacyZone = "Europe/Berlin";

// The device of the verified actor, for the activity log.
const ctx::Key<std::string> kLocalDeviceKey;
std::string LocalDeviceOf(const ctx::Context& c) {
  const std::string* device = c.Value(kLocalDeviceKey);
  return device != nullptr ? *device : std::string();
}

// The local handlers' actor: the one the server verified, for as long as the
// hardware is open (closing it ends the request), and allowed the
// demonstration's session where the workstation is a demonstration's, whose
// hardware holds only the simulators.
httpapi::local::LocalDeviceAuthority HardwareActor(httpapi::local::LocalDeviceAuthority verified,
                                                   lh::NetworkLocalHardware& hardware, bool demo) {
  return [verified = std::move(verified), hw = &hardware,
          demo](const ctx::Context& c) -> errs::Result<httpapi::local::LocalActor> {
    KV_ASSIGN_OR_RETURN(httpapi::local::LocalActor actor, verified(c));
    actor.demonstration = demo && actor.session.tenant.IsDemo();
    if (!actor.context) return actor;
    errs::Result<lh::NetworkLocalHardware::Operation> begun = hw->Begin(*actor.context);
    if (!begun) {
      if (actor.release) actor.release();
      return errs::Fail(begun.error());
    }
    auto held =
        std::make_shared<std::optional<lh::NetworkLocalHardware::Operation>>(std::move(*begun));
    actor.context = ctx::WithValue((*held)->context(), kLocalDeviceKey, actor.device);
    actor.release = [held, release = std::move(actor.release)] {
      held->reset();
      if (release) release();
    };
    return actor;
  };
}

}  // namespace

DesktopOpeners SystemOpeners(const startup::Config& config, const logx::Logger& logger) {
  const bool demo = config.Network() && config.Network()->document.demo;
  const std::string mode = demo ? "simulated" : config.Inner().integrations.printing.mode;
  DesktopOpeners openers;
  openers.balance = lh::RunningScaleOpener({.logger = logger});
  openers.commission = lh::ScaleCommissionOpener();
  openers.printers = [mode, logger]() -> errs::Result<std::shared_ptr<lh::LocalPrintersRuntime>> {
    integrations::printing::OpenedPrinters opened =
        integrations::printing::OpenPrinters(mode, clock::Now, logger);
    if (opened.device == nullptr) return errs::Fail(apperr::New("internal.unavailable"));
    return std::make_shared<NetworkPrinterRuntime>(std::move(opened.device));
  };
  return openers;
}

errs::Result<std::unique_ptr<DesktopRuntime>> DesktopRuntime::Open(const ctx::Context& c,
                                                                   const startup::Config& config,
                                                                   const DesktopOpeners& openers,
                                                                   std::string version,
                                                                   const logx::Logger& logger) {
  if (!config.Network()) return errs::Fail(networkclient::ServerRequired());
  const startup::NetworkConnection& network = *config.Network();
  std::unique_ptr<DesktopRuntime> runtime(new DesktopRuntime());
  KV_ASSIGN_OR_RETURN(runtime->client_, networkclient::Client::New(network, std::move(version)));
  KV_ASSIGN_OR_RETURN(httpx::Handler bundle, httpapi::chain::DesktopStaticHandler(webui::Bundle()));

  lh::LocalHardwareConfig hardware{.master_key = config.Inner().master_key,
                                   .data_dir = config.DataDir(),
                                   .demo = network.document.demo};
  KV_ASSIGN_OR_RETURN(std::unique_ptr<lh::LocalHardware> opened,
                      lh::OpenNetworkLocalHardware(c, openers.balance, openers.printers,
                                                   openers.commission, hardware));
  runtime->hardware_ = std::move(opened);
  const std::shared_ptr<lh::LocalHardware>& hw = runtime->hardware_;

  runtime->activity_ = logging::OpenRuntimeActivity(logger, config);
  const bool demo = network.document.demo;
  const httpapi::local::LocalDeviceAuthority authority =
      HardwareActor(networkclient::LocalActorResolver(runtime->client_), hw->hardware, demo);
  auto printing = std::make_shared<desktopprinting::NetworkDesktopPrinting>(
      runtime->client_, httpapi::station::From, &hw->profiles, &hw->printers, &hw->flow);
  // A print the last run left unfinished is settled with the server: now
  // when a session is at hand, else before the next print, which waits for
  // it. Every document a printer may have seen is journaled, so none is
  // printed twice.
  if (errs::Result<void> recovered = printing->Recover(c); !recovered) {
    logger.Warn("desktop: an interrupted print is settled with the server before the next print",
                "error", recovered.error().Message());
  }
  KV_ASSIGN_OR_RETURN(const date::time_zone* zone, clock::LoadZone(kPharmacyZone));
  // A test page goes to the workstation's printer; the pharmacy's test mode
  // is the server's, which a test page does not ask.
  auto tests = std::make_shared<domain::printing::TestPrinter>(
      &hw->profiles, &hw->printers, &hw->printers, clock::Now,
      [](const ctx::Context&, const tenant::ID&) -> errs::Result<bool> { return false; }, zone,
      documents::testprint::ForType, hw);
  httpapi::local::LocalDeviceOptions options{
      .authority = authority,
      .devices = lh::Share(hw, &lh::LocalHardware::devices),
      // Every balance query goes to the workstation's own hardware (remote),
      // so the scale routes use no bench of their own.
      .scale = {.remote = lh::Share(hw, &lh::LocalHardware::scale),
                .bench = nullptr,
                .balance = {},
                .simulated = [demo] { return demo; },
                .place = {},
                .now = {},
                .commission = lh::Share(hw, &lh::LocalHardware::commission),
                .commission_sbi = &hw->commission,
                .commission_pnj = &hw->commission},
      // The print log is the server's: the workstation mounts no route for
      // it and the request is forwarded, so no history is handed here.
      .print = {.tests = tests,
                .printer = printing,
                .history = nullptr,
                .bench = lh::Share(hw, &lh::LocalHardware::bench),
                .seam = {.configured = true, .simulated = demo}},
      .print_profiles = lh::Share(hw, &lh::LocalHardware::profiles),
      .room_printers =
          std::make_shared<networkclient::NetworkRoomPrinters>(runtime->client_, &hw->profiles),
      .logger = logger,
      .activity = runtime->activity_.get(),
      .device_id = [](const ctx::Context& c) { return LocalDeviceOf(c); }};
  networkclient::DesktopHandlerParts parts{
      .status = httpapi::local::NewLocalDeviceStatusHandler(
          networkclient::DeviceStatusProbe(runtime->client_)),
      .devices = httpapi::local::NewLocalDeviceHandler(options),
      .weighing = httpapi::local::NewLocalWeighingHandler(
          authority,
          httpapi::local::LocalWeighingRelayRoute(
              std::make_shared<weighingrelay::WeighingRelay>(runtime->client_, &hw->captures))),
      .print = httpapi::local::NewLocalPrintHandler(authority, printing),
      .client = runtime->client_,
      .bundle = std::move(bundle)};
  runtime->handler_ = networkclient::NetworkDesktopHandler(std::move(parts));
  return runtime;
}

DesktopRuntime::~DesktopRuntime() { errs::Discard(Close()); }

errs::Result<void> DesktopRuntime::Close() {
  if (closed_) return *closed_;
  std::vector<errs::Error> failed;
  if (hardware_ != nullptr) {
    if (errs::Result<void> closed = hardware_->hardware.Close(); !closed) {
      failed.push_back(closed.error());
    }
  }
  if (activity_ != nullptr) {
    if (errs::Result<void> closed = activity_->Close(); !closed) failed.push_back(closed.error());
  }
  closed_ = failed.empty() ? errs::Result<void>() : errs::Fail(errs::Join(failed));
  return *closed_;
}

}  // namespace kalvento::app::desktop
