#pragma once

// The stand-in for the native window in tests and development: the desktop
// handler served over plain HTTP on a loopback address until standard input
// ends or the process is asked to stop (SIGTERM, SIGINT). It never binds
// another address: the handler speaks for the workstation's signed-in staff
// member.

#include <memory>
#include <ostream>
#include <string>

#include "app/desktop/desktop_runtime.h"

namespace kalvento::app::desktop {

class LoopbackWindow final : public DesktopWindow {
 public:
  // `out` receives one line once the handler is served:
  // {"ready":true,"address":"127.0.0.1:PORT"}.
  LoopbackWindow(std::string address, std::ostream& out)
      : address_(std::move(address)), out_(out) {}

  // Fails for an address whose host is not 127.0.0.1 or ::1.
  errs::Result<void> Run(const WindowOptions& options, httpx::Handler handler) override;
  // No dialog can be shown: every choice fails, which the chooser answers
  // with internal.unavailable.
  std::shared_ptr<nativesetup::FileDialog> Dialog() override;

 private:
  std::string address_;
  std::ostream& out_;
};

}  // namespace kalvento::app::desktop
