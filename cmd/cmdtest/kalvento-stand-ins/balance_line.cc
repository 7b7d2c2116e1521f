#include "cmd/cmdtest/kalvento-stand-ins/balance_line.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "internal/platform/errs/errs.h"

namespace kalvento::standins {

namespace {

// How long a wait for the client's bytes lasts before the session is asked
// for its own: the balance answers within this.
constexpr int kPollMillis = 20;

}  // namespace

BalanceLine::BalanceLine(std::shared_ptr<devices::scale::Simulator> simulator)
    : simulator_(std::move(simulator)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw errs::Panic("stand-ins: the balance line has no socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(listener_, 4) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listener_);
    throw errs::Panic("stand-ins: the balance line cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  task_ = std::jthread([this](const std::stop_token& stop) { Serve(stop); });
}

BalanceLine::~BalanceLine() {
  task_.request_stop();
  if (task_.joinable()) task_.join();
  ::close(listener_);
}

void BalanceLine::Serve(const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    pollfd waiting{.fd = listener_, .events = POLLIN, .revents = 0};
    if (::poll(&waiting, 1, kPollMillis * 5) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    Pump(stop, client);
    ::close(client);
  }
}

void BalanceLine::Pump(const std::stop_token& stop, int client) {
  auto session = simulator_->Open(ctx::Background());
  if (!session) return;
  std::array<char, 512> buffer{};
  while (!stop.stop_requested()) {
    pollfd readable{.fd = client, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&readable, 1, kPollMillis);
    if (ready > 0) {
      const ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      const devices::scale::Transfer written =
          (*session)->Write(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      if (written.err) break;
    } else if (ready < 0 && errno != EINTR) {
      break;
    }
    const devices::scale::Transfer read = (*session)->Read(buffer);
    if (read.err) break;
    if (read.n > 0 && ::send(client, buffer.data(), read.n, MSG_NOSIGNAL) < 0) break;
  }
  errs::Discard((*session)->Close());
}

}  // namespace kalvento::standins
