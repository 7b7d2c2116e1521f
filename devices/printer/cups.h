#pragma once

// The local print service (CUPS): the dialer through which this package
// reaches it (its unix sockets first, then TCP at 127.0.0.1:631) and the
// client that lists its queues with CUPS-Get-Printers.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/printer/local_queue.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/client.h"

namespace kalvento::devices::printer {

// No local print service can be reached.
inline const errs::Error kErrNoLocalPrintService = errs::New("printer: no local print service");

inline constexpr std::string_view kLocalPrintServiceAddress = "127.0.0.1:631";
inline constexpr std::chrono::nanoseconds kCUPSTimeout = std::chrono::seconds(2);
// Answers above these sizes are refused.
inline constexpr std::size_t kIPPMaxAnswerBytes = 1048576;
inline constexpr std::size_t kCUPSMaxAnswerBytes = 4194304;

// The print service's sockets, tried in this order.
const std::vector<std::string>& LocalPrintServiceSockets();

// Connects to the first of `sockets` that accepts a unix-socket connection;
// when none does, dials network and address over TCP. Only the last dial's
// failure is returned; a refused TCP connection tests as
// kErrConnectionRefused.
errs::Result<httpx::NetConn> LocalPrintServiceDial(const ctx::Context& c, std::string_view network,
                                                   std::string_view address,
                                                   const std::vector<std::string>& sockets);
// The dial function over the given sockets (the production list by default).
httpx::DialFunc LocalPrintServiceDialer(
    std::vector<std::string> sockets = LocalPrintServiceSockets());

// A TCP connection that nothing accepted.
inline const errs::Error kErrConnectionRefused = errs::New("connection refused");

// A source of local queues.
class LocalQueues {
 public:
  virtual ~LocalQueues() = default;
  virtual errs::Result<std::vector<LocalQueue>> Queues(const ctx::Context& c) = 0;
};

class CUPS;
using CUPSOption = std::function<void(CUPS&)>;
// Lists through this client; a null client keeps the default.
CUPSOption WithCUPSHTTPClient(std::shared_ptr<const httpx::Client> client);

class CUPS final : public LocalQueues {
 public:
  // A blank address means 127.0.0.1:631; another one is kept as given.
  explicit CUPS(std::string_view address, std::vector<CUPSOption> options = {});

  // One CUPS-Get-Printers exchange; each printer group with a name becomes
  // a queue. One listing takes at most 2 s.
  errs::Result<std::vector<LocalQueue>> Queues(const ctx::Context& c) override;

  const std::string& address() const { return address_; }

 private:
  friend CUPSOption WithCUPSHTTPClient(std::shared_ptr<const httpx::Client> client);

  std::string address_;
  std::shared_ptr<const httpx::Client> client_;
  std::chrono::nanoseconds timeout_ = kCUPSTimeout;
  std::atomic<std::uint32_t> request_id_{0};
};

std::unique_ptr<CUPS> NewCUPS(std::string_view address, std::vector<CUPSOption> options = {});

// Where the local print service is: its address for IPP and the sockets
// tried first.
struct LocalPrintService {
  std::string address;
  std::vector<std::string> sockets;
};
// The service a CUPS_SERVER value names, read as every CUPS client reads
// it: empty, the usual sockets and 127.0.0.1:631; a path, that socket; a
// host with an optional port (631 when absent), that address alone.
LocalPrintService NamedPrintService(std::string_view named);

// The local queues of the print service the environment's CUPS_SERVER
// names (the usual one without it).
std::shared_ptr<LocalQueues> SystemLocalQueues();

// Reads one printer-attributes group of a CUPS-Get-Printers answer into a
// queue listed by the service at `address`; nothing without a name. A name
// given twice in the group counts with its later attribute.
std::optional<LocalQueue> ReadQueueGroup(const IPPGroup& group, const std::string& address);

namespace internal {
// Reads an answer body of at most `max` bytes; a longer one is malformed.
errs::Result<std::string> ReadAnswer(httpx::Body& body, std::size_t max);
}  // namespace internal

}  // namespace kalvento::devices::printer
