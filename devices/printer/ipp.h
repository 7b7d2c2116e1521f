#pragma once

// The driver for every printer reached over IPP: network printers found by
// DNS-SD and the queues of the local print service (IPP printers at
// 127.0.0.1:631, reached through its sockets). One request per operation,
// each under the device guard, so a hanging printer cannot hold the caller
// past the operation's deadline.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/devices.h"
#include "devices/guard.h"
#include "devices/printer/ipp_codec.h"
#include "devices/printer/printer.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/client.h"

namespace kalvento::devices::printer {

inline constexpr std::chrono::nanoseconds kIPPTimeout = std::chrono::seconds(10);
inline constexpr std::chrono::nanoseconds kIPPSubmitTimeout = std::chrono::seconds(15);

class IPP;
using IPPOption = std::function<void(IPP&)>;
// The sockets tried for the local print service's address (its four paths
// by default).
IPPOption WithIPPLocalSockets(std::vector<std::string> sockets);
// The roots a printer's TLS certificate must chain to (the system's by
// default).
IPPOption WithIPPRoots(httpx::CertPool roots);

class IPP final : public Printer {
 public:
  // The descriptor must be valid, of a printer, with an address; "ipps"
  // among its capabilities secures the connection, the first "rp=" names
  // the resource path (ipp/print otherwise).
  static errs::Result<std::unique_ptr<IPP>> New(devices::Descriptor descriptor,
                                                std::vector<IPPOption> options = {});
  IPP(const IPP&) = delete;
  IPP& operator=(const IPP&) = delete;

  // Each request has a connection of its own, so nothing is held between
  // operations.
  errs::Result<void> Close() override { return {}; }
  devices::Descriptor Descriptor() const override { return descriptor_; }
  // The id must be a decimal number; Get-Job-Attributes for its low 32 bits.
  errs::Result<JobStatus> Job(const ctx::Context& c, const std::string& id) override;
  // Status, then the failure its reasons and state amount to.
  errs::Result<void> Probe(const ctx::Context& c) override;
  errs::Result<printer::Status> Status(const ctx::Context& c) override;
  errs::Result<JobStatus> Submit(const ctx::Context& c, const printer::Job& job) override;

  const std::string& endpoint() const { return endpoint_; }
  const std::string& printer_uri() const { return printer_uri_; }
  // Whether requests reach the printer through the local print service's
  // sockets.
  bool local_print_service() const { return local_; }

 private:
  friend IPPOption WithIPPLocalSockets(std::vector<std::string> sockets);
  friend IPPOption WithIPPRoots(httpx::CertPool roots);

  explicit IPP(devices::Descriptor descriptor) : descriptor_(std::move(descriptor)) {}

  // One request and its decoded answer, whose values view *body.
  errs::Result<IPPMessage> Exchange(const ctx::Context& c, std::string request,
                                    std::string& body) const;
  std::int32_t NextRequestID() { return static_cast<std::int32_t>(++request_id_); }

  const devices::Descriptor descriptor_;
  std::string endpoint_;
  std::string printer_uri_;
  bool local_ = false;
  std::vector<std::string> local_sockets_;
  std::optional<httpx::CertPool> roots_;
  std::shared_ptr<const httpx::Client> client_;
  std::chrono::nanoseconds timeout_ = kIPPTimeout;
  std::chrono::nanoseconds submit_timeout_ = kIPPSubmitTimeout;
  std::atomic<std::uint32_t> request_id_{0};

  // Last: destroyed first, so an operation it abandoned ends before the
  // state it touches goes.
  devices::Guard guard_;
};

errs::Result<std::unique_ptr<IPP>> NewIPP(devices::Descriptor descriptor,
                                          std::vector<IPPOption> options = {});

}  // namespace kalvento::devices::printer
