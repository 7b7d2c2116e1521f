#include "devices/printer/cups.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "devices/tcp.h"
#include "internal/platform/format/format.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::devices::printer {
namespace {

// A unix-socket connection to path; nothing when it does not connect.
std::optional<httpx::NetConn> DialUnix(const std::string& path) {
  sockaddr_un addr{};
  if (path.size() >= sizeof(addr.sun_path)) return std::nullopt;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  httpx::NetConn conn(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!conn.valid()) return std::nullopt;
  if (::connect(conn.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    return std::nullopt;
  }
  return conn;
}

// TCP to host:port under the context; a refusal tests as
// kErrConnectionRefused.
errs::Result<httpx::NetConn> DialTCPConn(const ctx::Context& c, std::string_view network,
                                         std::string_view address) {
  if (network != "tcp" && network != "tcp4" && network != "tcp6") {
    return errs::Fail(errs::Errorf("dial %s: unknown network %s", address, network));
  }
  KV_ASSIGN_OR_RETURN(const auto host_port, httpx::SplitHostPort(address));
  auto fd = devices::DialTCP(c, host_port.first, host_port.second,
                             c.Deadline().value_or(ctx::SteadyTime::max()));
  if (!fd) {
    if (fd.error().Message() == std::strerror(ECONNREFUSED)) {
      return errs::Fail(errs::Errorf("dial tcp %s: %w", address, kErrConnectionRefused));
    }
    return errs::Fail(errs::Errorf("dial tcp %s: %w", address, fd.error()));
  }
  return httpx::NetConn(*fd);
}

// The status line's text after the code: "503 Service Unavailable".
std::string StatusLine(const httpx::ClientResponse& response) {
  return format::Sprintf("%d %s", response.status, response.reason);
}

struct QueueTables {
  std::map<std::string, std::vector<std::string>, std::less<>> texts;
  std::map<std::string, std::int32_t, std::less<>> integers;
  std::map<std::string, bool, std::less<>> flags;

  std::string First(std::string_view name) const {
    const auto it = texts.find(name);
    return it == texts.end() || it->second.empty() ? std::string() : it->second.front();
  }
};

// The path of a printer URI: after "://", after the first "/" that follows,
// without "/" at either end.
std::string URIPath(std::string_view uri) {
  const std::size_t scheme = uri.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = uri.substr(scheme + 3);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return {};
  rest = rest.substr(slash + 1);
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  return std::string(rest);
}

}  // namespace

const std::vector<std::string>& LocalPrintServiceSockets() {
  static const std::vector<std::string> sockets = {
      "/private/var/run/cupsd", "/var/run/cupsd", "/run/cups/cups.sock", "/var/run/cups/cups.sock"};
  return sockets;
}

errs::Result<httpx::NetConn> LocalPrintServiceDial(const ctx::Context& c, std::string_view network,
                                                   std::string_view address,
                                                   const std::vector<std::string>& sockets) {
  for (const std::string& path : sockets) {
    if (auto conn = DialUnix(path)) return std::move(*conn);
  }
  return DialTCPConn(c, network, address);
}

httpx::DialFunc LocalPrintServiceDialer(std::vector<std::string> sockets) {
  return [sockets = std::move(sockets)](const ctx::Context& c, std::string_view network,
                                        std::string_view address) {
    return LocalPrintServiceDial(c, network, address, sockets);
  };
}

namespace internal {

errs::Result<std::string> ReadAnswer(httpx::Body& body, std::size_t max) {
  auto bytes = httpx::ReadAll(body, max);
  if (bytes) return bytes;
  if (errs::Is(bytes.error(), httpx::kErrBodyTooLarge)) {
    return errs::Fail(errs::Errorf("%w: answer exceeds %d bytes", kErrMalformedResponse, max));
  }
  return errs::Fail(errs::Errorf("printer: reading the answer: %w", bytes.error()));
}

}  // namespace internal

CUPSOption WithCUPSHTTPClient(std::shared_ptr<const httpx::Client> client) {
  return [client = std::move(client)](CUPS& cups) {
    if (client) cups.client_ = client;
  };
}

CUPS::CUPS(std::string_view address, std::vector<CUPSOption> options)
    : address_(textfold::TrimSpace(address).empty() ? std::string(kLocalPrintServiceAddress)
                                                    : std::string(address)) {
  for (const CUPSOption& option : options) {
    if (option) option(*this);
  }
  // The default client dials TCP itself so that a refusal can be told from
  // other failures.
  if (!client_) {
    httpx::ClientOptions options;
    options.dial = DialTCPConn;
    client_ = std::make_shared<const httpx::Client>(std::move(options));
  }
}

errs::Result<std::vector<LocalQueue>> CUPS::Queues(const ctx::Context& c) {
  const std::uint32_t id = ++request_id_;
  auto request = httpx::NewClientRequest("POST", "http://" + address_ + "/",
                                         EncodeCUPSGetPrinters(static_cast<std::int32_t>(id)));
  if (!request) return errs::Fail(request.error());
  request->header.Set("Content-Type", "application/ipp");
  auto [limited, cancel] = ctx::WithTimeout(c, timeout_);
  auto response = client_->RoundTrip(limited, std::move(*request));
  if (!response) {
    cancel();
    if (errs::Is(response.error(), kErrConnectionRefused)) {
      return errs::Fail(errs::Errorf("%w at %s", kErrNoLocalPrintService, address_));
    }
    return errs::Fail(errs::Errorf("printer: %s: %w", address_, response.error()));
  }
  if (response->status != 200) {
    response->body->Close();
    cancel();
    return errs::Fail(errs::Errorf("%w: the print service answered HTTP %s", kErrMalformedResponse,
                                   StatusLine(*response)));
  }
  auto body = internal::ReadAnswer(*response->body, kCUPSMaxAnswerBytes);
  response->body->Close();
  cancel();
  if (!body) return errs::Fail(body.error());
  KV_ASSIGN_OR_RETURN(const IPPMessage message, DecodeIPP(*body));
  if (errs::Error err = IPPStatusError(message.status, message.StatusMessage())) {
    return errs::Fail(err);
  }
  std::vector<LocalQueue> queues;
  for (const IPPGroup& group : message.groups) {
    if (group.tag != kIPPTagPrinter) continue;
    if (auto queue = ReadQueueGroup(group, address_)) queues.push_back(std::move(*queue));
  }
  return queues;
}

std::optional<LocalQueue> ReadQueueGroup(const IPPGroup& group, const std::string& address) {
  QueueTables t;
  for (const IPPAttribute& a : group.attributes) {
    std::vector<std::string> texts;
    for (const IPPValue& v : a.values) texts.emplace_back(v.data);
    t.texts[a.name] = std::move(texts);
    if (a.values.empty()) continue;
    const std::string_view first = a.values.front().data;
    t.integers[a.name] = IPPInteger(first);
    t.flags[a.name] = first.size() == 1 && first[0] != 0;
  }
  const std::string name = t.First("printer-name");
  if (name.empty()) return std::nullopt;
  LocalQueue q;
  q.name = name;
  q.description = t.First("printer-info");
  q.location = t.First("printer-location");
  q.model = t.First("printer-make-and-model");
  q.media = t.First("media-default");
  q.device_uri = t.First("device-uri");
  const auto state = t.integers.find("printer-state");
  q.state = IPPPrinterState(state == t.integers.end() ? 0 : state->second);
  if (const auto it = t.texts.find("printer-state-reasons"); it != t.texts.end()) {
    q.reasons = it->second;
  }
  const auto accepting = t.flags.find("printer-is-accepting-jobs");
  q.accepting = accepting != t.flags.end() && accepting->second;
  q.transport = LocalTransport::kIPP;
  q.address = address;
  if (const auto it = t.texts.find("printer-uri-supported"); it != t.texts.end()) {
    for (const std::string& uri : it->second) {
      std::string path = URIPath(uri);
      if (!path.empty()) {
        q.resource_path = std::move(path);
        break;
      }
    }
  }
  if (q.resource_path.empty()) q.resource_path = "printers/" + name;
  return q;
}

std::unique_ptr<CUPS> NewCUPS(std::string_view address, std::vector<CUPSOption> options) {
  return std::make_unique<CUPS>(address, std::move(options));
}

LocalPrintService NamedPrintService(std::string_view named) {
  const std::string_view name = textfold::TrimSpace(named);
  if (name.empty()) {
    return {.address = std::string(kLocalPrintServiceAddress),
            .sockets = LocalPrintServiceSockets()};
  }
  if (name.starts_with('/')) {
    return {.address = std::string(kLocalPrintServiceAddress), .sockets = {std::string(name)}};
  }
  // A host alone is served on the print service's port.
  const bool has_port =
      name.starts_with('[') ? !name.ends_with(']') : name.find(':') != std::string_view::npos;
  return {.address = has_port ? std::string(name) : std::string(name) + ":631", .sockets = {}};
}

std::shared_ptr<LocalQueues> SystemLocalQueues() {
  const char* named = std::getenv("CUPS_SERVER");
  LocalPrintService service = NamedPrintService(named != nullptr ? named : "");
  httpx::ClientOptions options;
  options.dial = LocalPrintServiceDialer(std::move(service.sockets));
  auto client = std::make_shared<const httpx::Client>(std::move(options));
  return NewCUPS(service.address, {WithCUPSHTTPClient(std::move(client))});
}

}  // namespace kalvento::devices::printer
