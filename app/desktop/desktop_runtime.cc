#include "app/desktop/desktop_runtime.h"

#include "app/localhardware/scale_balance.h"
#include "app/networkclient/desktop_handler.h"
#include "app/networkclient/network_printing.h"
#include "app/networkclient/room_printers.h"
#include "internal/httpapi/desktop_static.h"
#include "internal/httpapi/local_device_handler.h"
#include "internal/integrations/printclient/client.h"
#include "internal/integrations/printing/modes.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/clock/clock.h"
#include "internal/webui/embed.h"

namespace kalvento::app::desktop {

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

DesktopOpeners SystemOpeners(const startup::Config& config, const logx::Logger& logger) {
  const bool demo = config.Network() && config.Network()->document.demo;
  const std::string mode = demo ? "simulated" : config.Inner().integrations.printing.mode;
  DesktopOpeners openers;
  openers.balance = localhardware::RunningScaleOpener({.logger = logger});
  openers.commission = localhardware::ScaleCommissionOpener();
  openers.printers =
      [mode, logger]() -> errs::Result<std::shared_ptr<localhardware::LocalPrintersRuntime>> {
    printing::OpenedPrinters opened = printing::OpenPrinters(mode, clock::Now, logger);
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
  KV_ASSIGN_OR_RETURN(httpx::Handler bundle, httpapi::DesktopStaticHandler(webui::Bundle()));

  localhardware::LocalHardwareConfig hardware{.master_key = config.Inner().master_key,
                                              .data_dir = config.DataDir(),
                                              .demo = network.document.demo};
  KV_ASSIGN_OR_RETURN(std::unique_ptr<localhardware::NetworkLocalHardware> opened,
                      localhardware::OpenNetworkLocalHardware(c, openers.balance, openers.printers,
                                                              openers.commission, hardware));
  runtime->hardware_ = std::move(opened);
  const std::shared_ptr<localhardware::NetworkLocalHardware>& hw = runtime->hardware_;

  const httpapi::LocalDeviceAuthority authority =
      networkclient::LocalActorResolver(runtime->client_);
  httpapi::LocalDeviceOptions options{
      .authority = authority,
      .devices = hw,
      .scale = {.remote = hw,
                .bench = nullptr,
                .balance = {},
                .simulated = {},
                .place = {},
                .now = {},
                .commission = hw},
      .print = {.tests = nullptr, .printer = nullptr, .history = nullptr, .bench = hw, .seam = {}},
      .print_profiles = hw,
      .room_printers = std::make_shared<networkclient::NetworkRoomPrinters>(runtime->client_, hw),
      .logger = logger,
      .activity = nullptr,
      .device_id = nullptr};
  networkclient::DesktopHandlerParts parts{
      .status =
          httpapi::NewLocalDeviceStatusHandler(networkclient::DeviceStatusProbe(runtime->client_)),
      .devices = httpapi::NewLocalDeviceHandler(options),
      .weighing = httpapi::NewLocalWeighingHandler(authority, nullptr),
      .print = httpapi::NewLocalPrintHandler(
          authority,
          std::make_shared<networkclient::NetworkDesktopPrinting>(runtime->client_, hw, hw)),
      .client = runtime->client_,
      .bundle = std::move(bundle)};
  runtime->handler_ = networkclient::NetworkDesktopHandler(std::move(parts));
  return runtime;
}

DesktopRuntime::~DesktopRuntime() { errs::Discard(Close()); }

errs::Result<void> DesktopRuntime::Close() {
  if (!closed_) closed_ = hardware_ != nullptr ? hardware_->Close() : errs::Result<void>();
  return *closed_;
}

}  // namespace kalvento::app::desktop
