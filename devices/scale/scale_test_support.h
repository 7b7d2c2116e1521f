#pragma once

// Test support for the balance tests: a bridge that serves a simulated
// balance on the master side of a pseudo-terminal (and on a TCP listener), so
// that the driver reaches it through the real serial opener, the real
// terminal layer and the real TCP opener.
//
// Bytes from a peer are cut at CR LF and handed to the simulator one whole
// command per write (it matches whole writes); its replies go back in 8-byte
// chunks. The master stays open while the driver closes and reopens the
// slave: reading the master then fails with EIO, which is an idle cable; the
// simulator session ends there and replies still held back are dropped.
//
// A pseudo-terminal carries bytes at any speed, so a bridge given a baud rate
// plays a balance set to that rate: it reads the speed the code under test
// set on the slave and answers only at that rate; at any other rate every
// command, and every tick of streaming, is answered with noise (bytes that
// form no readable line, with or without a line end). A streaming bridge
// prints a reading line by itself at every tick while the slave is open, as
// an MT-SICS balance in continuous mode.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "devices/scale/driver.h"
#include "devices/scale/simulator.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/sync/sync.h"

extern char** environ;

namespace kalvento::devices::scale::fixtures {

inline const Dialect& Named(std::string_view name) {
  for (const Dialect& d : Dialects()) {
    if (d.name == name) return d;
  }
  throw std::logic_error("no such dialect");
}

// That many grams.
inline Weight G(std::string_view text) { return ParseWeightText(std::string(text) + " g").value(); }

// A simulator of that dialect whose display already settled on w: its clock
// jumps a minute ahead once the load is placed.
inline std::shared_ptr<Simulator> SettledSimulator(std::string_view dialect, const Weight& w) {
  auto ahead = std::make_shared<std::atomic<std::int64_t>>(0);
  auto sim = Simulator::New(Named(dialect), {WithSimulatorClock([ahead] {
                              return clock::Now() + std::chrono::nanoseconds(ahead->load());
                            })});
  if (!sim->Place(w).has_value()) std::abort();
  ahead->store(std::chrono::nanoseconds(std::chrono::minutes(1)).count());
  return sim;
}

// A fresh directory under the system's temporary directory, removed with
// everything in it at the end of the scope.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kv-scale-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct BridgeOptions {
  // The balance's rate on the pseudo-terminal; 0 answers at any rate.
  int baud_rate = 0;
  // The noise at a wrong rate ends in CR LF.
  bool noise_line_end = false;
  // Bytes of noise per answer (none of them CR or LF).
  std::size_t noise_bytes = 200;
  // A reading line (noise at a wrong rate) every tick; zero streams nothing.
  std::chrono::nanoseconds stream_every{0};
};

// The speed set on a terminal as a plain rate; 0 when unknown.
inline int TerminalRate(int fd) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return 0;
  static constexpr std::pair<speed_t, int> kRates[] = {
      {B300, 300},     {B600, 600},       {B1200, 1200},    {B2400, 2400},
      {B4800, 4800},   {B9600, 9600},     {B19200, 19200},  {B38400, 38400},
      {B57600, 57600}, {B115200, 115200}, {B230400, 230400}};
  const speed_t speed = ::cfgetospeed(&t);
  for (const auto& [constant, rate] : kRates) {
    if (constant == speed) return rate;
  }
  return 0;
}

// What a balance at another rate seems to say: high bytes and control bytes
// that no line grammar reads, never CR or LF, unless a line end is asked for.
inline std::string Noise(std::size_t n, bool line_end) {
  static constexpr unsigned char kPattern[] = {0xf8, 0x80, 0xe6, 0x1e, 0x9c, 0x00, 0xfe, 0x86,
                                               0x7f, 0xe0, 0x98, 0x03, 0xf0, 0x8e, 0xff, 0x18};
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(kPattern[i % 16]));
  if (line_end) out += "\r\n";
  return out;
}

class Bridge {
 public:
  // Serves sim on a new pseudo-terminal whose slave is linked at link_path,
  // and on a TCP listener on 127.0.0.1.
  Bridge(std::shared_ptr<Simulator> sim, std::string link_path, BridgeOptions options = {})
      : sim_(std::move(sim)), link_(std::move(link_path)), options_(options) {
    StartPty();
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::abort();
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::jthread([this] { Accept(); });
  }

  ~Bridge() {
    StopPty();
    stop_all_ = true;
    acceptor_.join();
    ::close(listener_);
    std::vector<std::jthread> conns;
    {
      sync::MutexLock lock(mu_);
      conns.swap(connections_);
    }
    for (std::jthread& t : conns) t.join();
  }
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  const std::string& path() const { return link_; }
  std::string tcp_address() const { return "127.0.0.1:" + std::to_string(port_); }

  // The next reply is held back this long.
  void DelayNextReply(std::chrono::nanoseconds d) {
    sync::MutexLock lock(mu_);
    delay_ = d;
  }
  // The next reply is replaced by these bytes.
  void ReplaceNextReply(std::string bytes) {
    sync::MutexLock lock(mu_);
    replacement_ = std::move(bytes);
  }
  // The balance prints these bytes on its own, unasked (its print key, an
  // auto-print), on the pseudo-terminal.
  void PrintUnasked(std::string bytes) {
    sync::MutexLock lock(mu_);
    unasked_.push_back(std::move(bytes));
  }
  // Whether everything PrintUnasked was given has been written to the line.
  bool UnaskedPrinted() {
    sync::MutexLock lock(mu_);
    return unasked_.empty() && unasked_in_flight_ == 0;
  }
  // Every command the simulator was handed, in order.
  std::vector<std::string> Commands() {
    sync::MutexLock lock(mu_);
    return commands_;
  }
  // The last reply sent (or held back).
  std::string LastReply() {
    sync::MutexLock lock(mu_);
    return last_reply_;
  }
  // How many simulator sessions were opened (one per connection of a driver).
  int Sessions() {
    sync::MutexLock lock(mu_);
    return sessions_;
  }
  // Pulls the cable: the simulator is unplugged and the device file goes.
  void Unplug() {
    sim_->Unplug();
    StopPty();
  }
  void Plug() {
    sim_->Plug();
    StartPty();
  }

 private:
  struct Held {
    std::chrono::steady_clock::time_point due;
    std::string bytes;
    // A streamed line goes out in one write: a reader that closes the port
    // between the pieces of a line would otherwise leave its tail behind for
    // the next opening, which hears a fragment the balance never sent alone.
    bool whole = false;
    bool unasked = false;
  };

  void StartPty() {
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) std::abort();
    // Nobody holds the slave open: the driver's opening it plugs the cable in.
    ::close(slave);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    std::error_code ec;
    std::filesystem::remove(link_, ec);
    std::filesystem::create_symlink(name, link_);
    master_ = master;
    stop_pty_ = false;
    pty_thread_ = std::jthread([this, master] { Serve(master, true, stop_pty_); });
  }

  void StopPty() {
    if (master_ < 0) return;
    stop_pty_ = true;
    pty_thread_.join();
    std::error_code ec;
    std::filesystem::remove(link_, ec);
    ::close(master_);
    master_ = -1;
  }

  void Accept() {
    while (!stop_all_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      sync::MutexLock lock(mu_);
      connections_.emplace_back([this, fd] {
        Serve(fd, false, stop_all_);
        ::close(fd);
      });
    }
  }

  std::string TakeReply(std::string reply, std::chrono::nanoseconds* delay) {
    sync::MutexLock lock(mu_);
    *delay = delay_;
    delay_ = std::chrono::nanoseconds::zero();
    if (replacement_) {
      reply = std::move(*replacement_);
      replacement_.reset();
    }
    if (!reply.empty()) last_reply_ = reply;
    return reply;
  }

  static void WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        return;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Whether the code under test set the balance's rate (the master reports
  // the slave's settings). The TCP side has no rate.
  bool AtRate(int fd, bool pty) const {
    return !pty || options_.baud_rate == 0 || TerminalRate(fd) == options_.baud_rate;
  }

  // The simulator's answer to command, in a session opened on first use.
  std::string Answer(std::unique_ptr<Transport>& session, const std::string& command) {
    if (!session) {
      auto opened = sim_->Open(ctx::Background());
      if (!opened) return {};
      session = std::move(*opened);
      sync::MutexLock lock(mu_);
      ++sessions_;
    }
    if (session->Write(command).err) return {};
    std::string reply;
    char chunk[8];
    for (Transfer t = session->Read(chunk); !t.err && t.n > 0; t = session->Read(chunk)) {
      reply.append(chunk, t.n);
    }
    return reply;
  }

  void Serve(int fd, bool pty, const std::atomic<bool>& stop) {
    std::unique_ptr<Transport> session;
    std::string in;
    std::deque<Held> held;
    auto end_session = [&] {
      if (session) errs::Discard(session->Close());
      session.reset();
      in.clear();
      // What the balance printed unasked is lost with the session, as on a
      // pulled cable.
      const auto lost =
          std::count_if(held.begin(), held.end(), [](const Held& h) { return h.unasked; });
      if (lost > 0) {
        sync::MutexLock lock(mu_);
        unasked_in_flight_ -= static_cast<int>(lost);
      }
      held.clear();
    };
    auto next_tick = std::chrono::steady_clock::now() + options_.stream_every;
    while (!stop) {
      const auto now = std::chrono::steady_clock::now();
      if (pty && options_.stream_every > std::chrono::nanoseconds::zero() && now >= next_tick) {
        next_tick = now + options_.stream_every;
        pollfd open_slave{fd, 0, 0};
        // Only while the slave is open: nobody would read the line, and a
        // full buffer would block the bridge.
        if (::poll(&open_slave, 1, 0) == 0) {
          const std::string line = AtRate(fd, pty)
                                       ? Answer(session, sim_->dialect().request)
                                       : Noise(options_.noise_bytes, options_.noise_line_end);
          if (!line.empty()) held.push_back(Held{now, line, true});
        }
      }
      if (pty) {
        sync::MutexLock lock(mu_);
        for (std::string& bytes : unasked_) {
          held.push_back(Held{now, std::move(bytes), true, true});
          ++unasked_in_flight_;
        }
        unasked_.clear();
      }
      while (!held.empty() && held.front().due <= now) {
        // Replies go out in pieces, as a balance's UART delivers them.
        const std::size_t piece = held.front().whole ? held.front().bytes.size() : 8;
        for (std::size_t i = 0; i < held.front().bytes.size(); i += piece) {
          WriteAll(fd, std::string_view(held.front().bytes).substr(i, piece));
        }
        if (held.front().unasked) {
          sync::MutexLock lock(mu_);
          --unasked_in_flight_;
        }
        held.pop_front();
      }
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5) <= 0) continue;
      if (pty) {
        // Read only what waits: a driver that opens the port between the
        // poll (which saw no slave) and a blocking read, and then only
        // listens, would leave the bridge stuck in that read and hear no
        // stream at all.
        int waiting = 0;
        if (::ioctl(fd, FIONREAD, &waiting) != 0 || waiting <= 0) {
          if (p.revents & (POLLHUP | POLLERR)) {
            // No slave open: an idle cable.
            end_session();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
          continue;
        }
      }
      char buf[256];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        end_session();
        if (!pty) return;
        // No slave open: an idle cable.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      in.append(buf, static_cast<std::size_t>(n));
      for (std::size_t at = in.find("\r\n"); at != std::string::npos; at = in.find("\r\n")) {
        const std::string command = in.substr(0, at + 2);
        in.erase(0, at + 2);
        {
          sync::MutexLock lock(mu_);
          commands_.push_back(command);
        }
        std::string reply = AtRate(fd, pty) ? Answer(session, command)
                                            : Noise(options_.noise_bytes, options_.noise_line_end);
        std::chrono::nanoseconds delay{0};
        reply = TakeReply(std::move(reply), &delay);
        if (!reply.empty()) {
          held.push_back(Held{std::chrono::steady_clock::now() + delay, reply, false});
        }
      }
    }
    end_session();
  }

  std::shared_ptr<Simulator> sim_;
  std::string link_;
  const BridgeOptions options_;
  int master_ = -1;
  std::atomic<bool> stop_pty_{false};
  std::jthread pty_thread_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_all_{false};
  std::jthread acceptor_;
  sync::Mutex mu_;
  std::vector<std::jthread> connections_ KV_GUARDED_BY(mu_);
  std::chrono::nanoseconds delay_ KV_GUARDED_BY(mu_){0};
  std::optional<std::string> replacement_ KV_GUARDED_BY(mu_);
  std::vector<std::string> commands_ KV_GUARDED_BY(mu_);
  std::string last_reply_ KV_GUARDED_BY(mu_);
  int sessions_ KV_GUARDED_BY(mu_) = 0;
  std::vector<std::string> unasked_ KV_GUARDED_BY(mu_);
  int unasked_in_flight_ KV_GUARDED_BY(mu_) = 0;
};

// socat linking a new pseudo-terminal at link_path to a TCP address; ended
// (by its own process id) at the end of the scope.
class Socat {
 public:
  Socat(const std::string& link_path, const std::string& tcp_address) {
    const std::string pty = "PTY,link=" + link_path + ",raw,echo=0,wait-slave";
    const std::string tcp = "TCP:" + tcp_address;
    std::vector<char*> argv = {const_cast<char*>("socat"), const_cast<char*>(pty.c_str()),
                               const_cast<char*>(tcp.c_str()), nullptr};
    if (::posix_spawnp(&pid_, "socat", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    for (int i = 0; i < 300 && pid_ > 0 && !std::filesystem::exists(link_path); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Socat() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  Socat(const Socat&) = delete;
  Socat& operator=(const Socat&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

}  // namespace kalvento::devices::scale::fixtures
