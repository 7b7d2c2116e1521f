#pragma once

// The desktop edition once its installation is active: the network client
// of its server, the workstation's own hardware, the local device, weighing
// and status handlers, and the desktop handler over them and the embedded
// web bundle. The window the handler is shown in is a seam (DesktopWindow):
// the native shell implements it, and a loopback stand-in serves the same
// handler to tests and development.

#include <functional>
#include <memory>
#include <string>

#include "app/logging/activity_log.h"
#include "app/nativesetup/setup_files.h"
#include "app/networkclient/client.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/logx/logger.h"
#include "internal/services/localhardware/hardware.h"
#include "internal/services/localhardware/local_hardware.h"
#include "internal/services/localhardware/open.h"
#include "internal/services/startup/config.h"

namespace kalvento::integrations::printclient {
class Client;
}

namespace kalvento::app::desktop {

// The workstation's printers over the print client of the printing mode
// (the simulator in a demonstration).
class NetworkPrinterRuntime final : public services::localhardware::LocalPrintersRuntime {
 public:
  explicit NetworkPrinterRuntime(std::shared_ptr<integrations::printclient::Client> client)
      : client_(std::move(client)) {}
  errs::Result<void> Close() override { return {}; }
  errs::Result<domain::printing::Dispatch> Dispatch(
      const ctx::Context& c, const domain::printing::DeviceJob& job) override;
  errs::Result<void> Send(const ctx::Context& c, const domain::printing::DeviceJob& job) override;
  errs::Result<domain::printing::Inventory> Printers(const ctx::Context& c,
                                                     const tenant::ID& tenant) override;

 private:
  std::shared_ptr<integrations::printclient::Client> client_;
};

// What the window is given.
struct WindowOptions {
  std::string title = "Kalvento";
  int width = 1400;
  int height = 900;
  int min_width = 1024;
  int min_height = 700;
  // The window's bound object "SetupFiles"; its dialog is the window's.
  std::shared_ptr<nativesetup::SetupFiles> setup_files{};
};

// The window the desktop edition runs in.
class DesktopWindow {
 public:
  virtual ~DesktopWindow() = default;
  // Shows the handler's pages until the window closes; the handler is
  // called from the window's own tasks.
  virtual errs::Result<void> Run(const WindowOptions& options, httpx::Handler handler) = 0;
  // The window's open-file dialog, for the set-up file chooser.
  virtual std::shared_ptr<nativesetup::FileDialog> Dialog() = 0;
};

struct DesktopOpeners {
  services::localhardware::BalanceOpener balance{};
  services::localhardware::PrintersOpener printers{};
  services::localhardware::CommissionOpener commission{};
};

// The openers of this machine's balances, serial ports and printers.
DesktopOpeners SystemOpeners(const startup::Config& config, const logx::Logger& logger);

class DesktopRuntime {
 public:
  // Needs the configuration of an active workstation (a server connection);
  // a failing step closes what the earlier ones opened.
  static errs::Result<std::unique_ptr<DesktopRuntime>> Open(const ctx::Context& c,
                                                            const startup::Config& config,
                                                            const DesktopOpeners& openers,
                                                            std::string version,
                                                            const logx::Logger& logger);
  ~DesktopRuntime();

  const httpx::Handler& Handler() const { return handler_; }
  const std::shared_ptr<networkclient::Client>& client() const { return client_; }
  // Closes the hardware and the activity log once; later calls answer the
  // first result.
  errs::Result<void> Close();

 private:
  DesktopRuntime() = default;

  std::shared_ptr<networkclient::Client> client_;
  // The workstation's hardware with its adapters. The local device routes
  // and the test printer share it; every other service over it holds its
  // adapters by reference and lives in the handler, which is declared
  // after it and so goes first.
  std::shared_ptr<services::localhardware::LocalHardware> hardware_;
  // The workstation's activity log.
  std::shared_ptr<logging::RuntimeActivity> activity_;
  httpx::Handler handler_;
  std::optional<errs::Result<void>> closed_;
};

}  // namespace kalvento::app::desktop
