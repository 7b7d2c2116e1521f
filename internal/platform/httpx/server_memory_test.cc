// The server's memory under many slow, large request heads, measured on a
// server running in a process of its own.

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "internal/platform/httpx/server.h"
#include "internal/platform/httpx/server_test_support.h"

namespace kalvento::httpx {
namespace {

using namespace std::chrono_literals;
using servertest::Answer;
using servertest::RawClient;
using servertest::ReadAnswer;

// Resident memory of a process in MiB.
double ResidentMiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

// A server with the default options in a child process; the port comes back
// through a pipe.
class ChildServer {
 public:
  ChildServer() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      auto listener = Listen("127.0.0.1:0");
      ServerOptions o;
      o.handler = [](ResponseWriter& w, Request&) { errs::Discard(w.Write("ok")); };
      o.error_log = logx::Logger();
      auto server = Server::Create(std::move(o));
      if (!listener || !server) ::_exit(1);
      const std::string addr = listener->Addr() + "\n";
      if (::write(fds[1], addr.data(), addr.size()) != static_cast<ssize_t>(addr.size())) {
        ::_exit(1);
      }
      errs::Discard((*server)->Serve(std::move(*listener)));
      ::_exit(0);
    }
    ::close(fds[1]);
    char buf[64] = {};
    const ssize_t n = ::read(fds[0], buf, sizeof buf - 1);
    ::close(fds[0]);
    if (n > 0) {
      const std::string addr(buf, static_cast<std::size_t>(n));
      port_ = std::stoi(addr.substr(addr.rfind(':') + 1));
    }
  }
  ~ChildServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

TEST(ResilienceTest, SlowLargeHeadsKeepMemoryBoundedAndGiveItBack) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's allocator holds freed memory in quarantine and pads
  // every block, so resident figures say nothing about the server there.
  GTEST_SKIP() << "resident memory is not the server's under AddressSanitizer";
#endif
  ChildServer server;
  ASSERT_GT(server.port(), 0);
  const auto served = [&] {
    RawClient c(server.port());
    c.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    return ReadAnswer(c).status == 200;
  };
  ASSERT_TRUE(served());
  const double before = ResidentMiB(server.pid());

  // 400 connections, each trickling a 1 MB header field.
  constexpr int kClients = 400;
  constexpr std::size_t kHeader = 1 << 20;
  constexpr std::size_t kStep = 4096;
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<RawClient>(server.port(), 100ms));
    ASSERT_TRUE(clients.back()->connected());
    clients.back()->Send("GET / HTTP/1.1\r\nHost: h\r\nX-Big: ");
  }
  const std::string step(kStep, 'a');
  double peak = before;
  std::size_t taken = 0;  // by the server's side of the connections
  for (std::size_t sent = 0; sent < kHeader; sent += kStep) {
    for (auto& c : clients) {
      // Without waiting: a connection the server refused takes nothing.
      const ssize_t n = ::send(c->fd(), step.data(), step.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) taken += static_cast<std::size_t>(n);
    }
    if (sent % (16 * kStep) == 0) {
      peak = std::max(peak, ResidentMiB(server.pid()));
      std::this_thread::sleep_for(5ms);
    }
  }
  peak = std::max(peak, ResidentMiB(server.pid()));
  // Every head was refused (the 431 may be lost to the reset that bytes
  // sent after the close cause); the server still answers.
  int refused = 0;
  for (auto& c : clients) {
    const Answer a = ReadAnswer(*c);
    if (a.status == 431 || c->closed()) ++refused;
  }
  EXPECT_EQ(refused, kClients);
  EXPECT_TRUE(served());

  // The heads in flight are bounded: 64 KiB each, and all of them together
  // within the server's budget for heads, whatever the clients send.
  EXPECT_LT(peak - before, 96.0) << "before " << before << " MiB, peak " << peak << " MiB, "
                                 << (taken >> 20) << " MiB sent";

  // Once they are gone, most of the memory goes back to the system (what is
  // kept over the first load is the allocator's own bookkeeping).
  clients.clear();
  const double kept = before + (peak - before) * 0.6;
  double after = peak;
  for (int i = 0; i < 50 && after >= kept; ++i) {
    std::this_thread::sleep_for(100ms);
    after = ResidentMiB(server.pid());
  }
  std::printf("resident memory: %.1f MiB before, %.1f MiB at the peak, %.1f MiB after\n", before,
              peak, after);
  EXPECT_LT(after, kept) << "before " << before << " MiB, peak " << peak << " MiB, after " << after
                         << " MiB";
}

}  // namespace
}  // namespace kalvento::httpx
