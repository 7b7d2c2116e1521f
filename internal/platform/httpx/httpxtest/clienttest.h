#pragma once

// Peers for tests of outbound HTTP: throw-away certificates, a small HTTP/1.1
// server (TLS or plain) on a loopback address that answers each request with
// bytes the test chooses, and a listener that never completes a handshake.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/httpx/header.h"

namespace kalvento::httpx::clienttest {

struct Certificates {
  std::string ca_pem;    // the root a client must trust
  std::string cert_pem;  // the server's certificate
  std::string key_pem;   // its private key
};

// A fresh root and a server certificate for `names`: DNS names, or IP
// addresses (which become IP entries).
Certificates MakeCertificates(const std::vector<std::string>& names);

// One request as the server read it.
struct Received {
  std::string method;
  std::string target;
  Header header;
  std::string body;
  std::string server_name;  // the TLS server name the client sent
};

// What the server sends back: `raw` bytes (status line, fields, body) after
// `delay`; with `hang`, the connection then stays open, silent, until the
// server stops.
struct Reply {
  std::string raw = "";
  std::chrono::milliseconds delay{0};
  bool hang = false;
};

// "HTTP/1.1 <status> X\r\n" + fields + "Content-Length" (unless a field names
// a length or a transfer coding, or `with_length` is false) + body.
std::string Response(int status, const std::vector<std::pair<std::string, std::string>>& fields,
                     std::string_view body = "", bool with_length = true);

class Server {
 public:
  using Handler = std::function<Reply(const Received&)>;
  struct Options {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;  // 0: any free port
    // TLS with these certificates; plain HTTP when null.
    const Certificates* tls = nullptr;
  };

  Server(const Options& options, Handler handler);
  ~Server();  // stops and joins every connection
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;
  // Requests read so far, in arrival order.
  std::vector<Received> received() const;
  // Connections accepted so far (also those that sent no request).
  int connections() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// A listening socket on address:port whose backlog is already full, so that
// connection attempts to it neither succeed nor fail but wait.
class Blackhole {
 public:
  Blackhole(const std::string& address, std::uint16_t port);
  ~Blackhole();
  Blackhole(const Blackhole&) = delete;
  Blackhole& operator=(const Blackhole&) = delete;

 private:
  int listener_ = -1;
  int filler_ = -1;
};

}  // namespace kalvento::httpx::clienttest
