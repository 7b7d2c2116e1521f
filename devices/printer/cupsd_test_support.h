#pragma once

// A private print service for the tests: Debian's cupsd in the foreground
// with its own configuration in a temporary folder, listening on a loopback
// port kept for it and a private socket, no browsing, file devices allowed.
// Two queues: "Label", which writes every job to a file in the folder
// unchanged, and "Office", whose device is a DNS-SD printer. The service is
// stopped by its pid when the fixture goes, also when a test failed.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "devices/port_test_support.h"
#include "devices/printer/cupsd_process_test_support.h"
#include "devices/printer/printer_test_support.h"
#include "internal/platform/format/format.h"

namespace kalvento::devices::printer::cupsdtest {

inline constexpr std::string_view kOfficeUUID = "5B2C0A9E-1111-4222-8333-944455556666";

class Cupsd {
 public:
  Cupsd() {
    char tmpl[] = "/tmp/kvcupsXXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ::chmod(dir_.c_str(), 0755);
    port_ = ports_.port();
    CupsdSetup setup{
        .dir = dir_,
        .port = port_,
        .socket = socket_path(),
        .queues = {{.name = "Label",
                    .info = "Etiketten",
                    .location = "Labor",
                    .make_model = "Kalvento Label",
                    .device_uri = "file://" + output_path(),
                    .ppd = PassThroughPPD("LABEL.PPD", "Label", "Kalvento Label",
                                          {{"w62h100", "62x100mm", 175.75, 283.46}})},
                   {.name = "Office",
                    .info = "Office Printer",
                    .location = "Flur",
                    .make_model = "",
                    .device_uri = format::Sprintf(
                        "dnssd://Office%%20Printer._ipp._tcp.local./?uuid=%s", kOfficeUUID),
                    .ppd = ""}},
        .backends = {}};
    // Generous: the service starts slowly on a loaded machine, and the wait
    // ends as soon as it listens.
    auto started = CupsdProcess::Start(std::move(setup), std::chrono::seconds(60));
    if (!started) {
      ADD_FAILURE() << started.error().Message();
      return;
    }
    service_ = *std::move(started);
  }
  ~Cupsd() {
    Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Cupsd(const Cupsd&) = delete;
  Cupsd& operator=(const Cupsd&) = delete;

  bool running() const { return service_ != nullptr && service_->running(); }
  std::string address() const { return format::Sprintf("127.0.0.1:%d", port_); }
  int port() const { return port_; }
  std::string socket_path() const { return dir_ + "/cups.sock"; }
  // Where the "Label" queue writes its jobs.
  std::string output_path() const { return dir_ + "/label-out.bin"; }
  std::string Read(std::string_view name) const { return service_ ? service_->Read(name) : ""; }
  // Runs one of the service's command line tools against this service.
  testing::ToolRun Tool(std::string_view tool, std::string_view args) const {
    return testing::Run(format::Sprintf("%s -h %s %s", tool, address(), args));
  }
  // The service's own log, for failure messages.
  std::string Log() const { return service_ ? service_->Log() : ""; }

  void Stop() {
    if (service_) service_->Stop();
  }

 private:
  std::string dir_;
  // Its port, kept from the rest of the machine until the service has gone.
  porttest::ReservedPorts ports_;
  int port_ = 0;
  std::unique_ptr<CupsdProcess> service_;
};

}  // namespace kalvento::devices::printer::cupsdtest
