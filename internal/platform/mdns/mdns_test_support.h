#pragma once

// The network the discovery tests run on. Where network namespaces may be
// made, two of them joined by a veth pair: the client side (10.81.0.1/24,
// fd81::1/64) where discovery runs, and the printer side (10.81.0.2/24,
// fd81::2/64, and 192.0.2.7 on its loopback as a sender off the client's
// link) where a private avahi-daemon and a crafted responder answer. Where
// namespaces are refused, the responder listens on 127.0.0.1 and ::1 and
// discovery is pointed there. Namespaces and daemons are removed on every
// way out, a failing test included.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/dnswire/dnswire_test_support.h"
#include "internal/platform/format/format.h"
#include "internal/platform/mdns/transport.h"

namespace kalvento::mdns::testing {

using dnswire::testing::Header;

inline int Shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

inline std::string ShellOutput(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    ::pclose(p);
  }
  return out;
}

// Puts the calling thread into a network namespace until destroyed; threads
// it starts meanwhile stay there.
class InNamespace {
 public:
  explicit InNamespace(const std::string& name) {
    home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    entered_ = home_ >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) ::close(target);
  }
  ~InNamespace() {
    if (entered_) (void)::setns(home_, CLONE_NEWNET);
    if (home_ >= 0) ::close(home_);
  }
  bool entered() const { return entered_; }

 private:
  int home_ = -1;
  bool entered_ = false;
};

inline constexpr char kNamespacePrefix[] = "kvdnssd-";

class TestNet {
 public:
  // try_namespaces false: the loopback path alone.
  explicit TestNet(bool try_namespaces = true) {
    // The deadline timer of contexts starts with the first deadline; start
    // it here, so that it never lives in a namespace of the test.
    auto [c, cancel] = ctx::WithTimeout(ctx::Background(), std::chrono::hours(1));
    cancel();
    RemoveStale();
    const std::string base = format::Sprintf("%s%d-", kNamespacePrefix, ::getpid());
    client_ = base + "c";
    server_ = base + "s";
    if (!try_namespaces || Shell("ip netns add " + client_) != 0) {
      std::fprintf(stderr, "dnssd tests: loopback path (%s)\n",
                   try_namespaces ? "network namespaces refused" : "namespaces not wanted");
      client_.clear();
      server_.clear();
      return;
    }
    made_ = true;
    bool ok = Shell("ip netns add " + server_) == 0;
    for (const std::string& ns : {client_, server_}) {
      ok = ok && Shell("ip -n " + ns + " link set lo up") == 0;
      ok = ok && Shell("ip netns exec " + ns +
                       " sysctl -qw net.ipv6.conf.all.accept_dad=0"
                       " net.ipv6.conf.default.accept_dad=0 net.ipv4.conf.all.rp_filter=0"
                       " net.ipv4.conf.default.rp_filter=0") == 0;
    }
    ok = ok && Shell("ip link add kvc0 netns " + client_ + " type veth peer name kvs0 netns " +
                     server_) == 0;
    ok = ok && Shell("ip -n " + client_ + " addr add 10.81.0.1/24 dev kvc0") == 0;
    ok = ok && Shell("ip -n " + client_ + " addr add fd81::1/64 dev kvc0 nodad") == 0;
    ok = ok && Shell("ip -n " + server_ + " addr add 10.81.0.2/24 dev kvs0") == 0;
    ok = ok && Shell("ip -n " + server_ + " addr add fd81::2/64 dev kvs0 nodad") == 0;
    ok = ok && Shell("ip -n " + server_ + " addr add 192.0.2.7/32 dev lo") == 0;
    ok = ok && Shell("ip -n " + client_ + " link set kvc0 up") == 0;
    ok = ok && Shell("ip -n " + server_ + " link set kvs0 up") == 0;
    if (!ok) {
      ADD_FAILURE() << "setting up the veth pair between the namespaces failed";
      return;
    }
    std::fprintf(stderr, "dnssd tests: network namespace path (%s, %s)\n", client_.c_str(),
                 server_.c_str());
  }
  TestNet(const TestNet&) = delete;
  TestNet& operator=(const TestNet&) = delete;
  ~TestNet() {
    if (!made_) return;
    (void)Shell("ip netns del " + server_);
    (void)Shell("ip netns del " + client_);
  }

  bool namespaced() const { return made_; }
  const std::string& client() const { return client_; }
  const std::string& server() const { return server_; }

  // Runs fn on the client side.
  void OnClient(const std::function<void()>& fn) const {
    if (!made_) return fn();
    InNamespace in(client_);
    ASSERT_TRUE(in.entered());
    fn();
  }

 private:
  // Namespaces of test processes that have gone without removing them.
  static void RemoveStale() {
    std::istringstream names(ShellOutput("ip netns list 2>/dev/null"));
    std::string line;
    while (std::getline(names, line)) {
      const std::string name = line.substr(0, line.find(' '));
      if (!name.starts_with(kNamespacePrefix)) continue;
      const std::string pid =
          name.substr(sizeof kNamespacePrefix - 1, name.rfind('-') - (sizeof kNamespacePrefix - 1));
      if (!std::filesystem::exists("/proc/" + pid)) (void)Shell("ip netns del " + name);
    }
  }

  std::string client_;
  std::string server_;
  bool made_ = false;
};

// One datagram the responder sends back, from the printer side's own
// address or from the sender off the client's link.
struct Reply {
  std::string bytes;
  bool off_link = false;
};
// The replies to one query that arrived over IPv4 (4) or IPv6 (6).
using Answerer = std::function<std::vector<Reply>(int family)>;

// A crafted responder: on the printer side it listens on the multicast DNS
// groups of kvs0; on the loopback path on ports of its own.
class Responder {
 public:
  Responder(const TestNet& net, Answerer answer) : answer_(std::move(answer)) {
    std::promise<void> ready;
    auto started = ready.get_future();
    task_ = std::jthread([this, &net, ready = std::move(ready)]() mutable {
      std::unique_ptr<InNamespace> in;
      if (net.namespaced()) in = std::make_unique<InNamespace>(net.server());
      Open(net.namespaced());
      ready.set_value();
      Serve();
    });
    started.wait();
  }
  ~Responder() {
    stop_ = true;
    task_ = {};
    for (int fd : {v4_, v6_, off_link_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  // Where the loopback path sends its queries.
  std::vector<UDPAddr> LoopbackDestinations() const {
    return {UDPAddr{.ip = netaddr::Addr::From4({127, 0, 0, 1}), .port = port4_},
            UDPAddr{.ip = *netaddr::ParseAddr("::1"), .port = port6_}};
  }

 private:
  void Open(bool namespaced) {
    const int one = 1;
    v4_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    v6_ = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    for (int fd : {v4_, v6_}) {
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    }
    ::setsockopt(v6_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in a4{};
    a4.sin_family = AF_INET;
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    if (namespaced) {
      a4.sin_port = htons(5353);
      a6.sin6_port = htons(5353);
    } else {
      a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a6.sin6_addr = in6addr_loopback;
    }
    ::bind(v4_, reinterpret_cast<sockaddr*>(&a4), sizeof a4);
    ::bind(v6_, reinterpret_cast<sockaddr*>(&a6), sizeof a6);
    socklen_t len = sizeof a4;
    ::getsockname(v4_, reinterpret_cast<sockaddr*>(&a4), &len);
    len = sizeof a6;
    ::getsockname(v6_, reinterpret_cast<sockaddr*>(&a6), &len);
    port4_ = ntohs(a4.sin_port);
    port6_ = ntohs(a6.sin6_port);
    if (!namespaced) return;
    const int index = static_cast<int>(::if_nametoindex("kvs0"));
    ip_mreqn group4{};
    ::inet_pton(AF_INET, "224.0.0.251", &group4.imr_multiaddr);
    group4.imr_ifindex = index;
    ::setsockopt(v4_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group4, sizeof group4);
    ipv6_mreq group6{};
    ::inet_pton(AF_INET6, "ff02::fb", &group6.ipv6mr_multiaddr);
    group6.ipv6mr_interface = static_cast<unsigned>(index);
    ::setsockopt(v6_, IPPROTO_IPV6, IPV6_JOIN_GROUP, &group6, sizeof group6);
    off_link_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, "192.0.2.7", &from.sin_addr);
    ::bind(off_link_, reinterpret_cast<sockaddr*>(&from), sizeof from);
  }

  void Serve() {
    while (!stop_) {
      pollfd p[2] = {{.fd = v4_, .events = POLLIN, .revents = 0},
                     {.fd = v6_, .events = POLLIN, .revents = 0}};
      if (::poll(p, 2, 20) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if ((p[i].revents & POLLIN) == 0) continue;
        char buf[9000];
        sockaddr_storage from{};
        socklen_t len = sizeof from;
        if (::recvfrom(p[i].fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len) < 0) {
          continue;
        }
        // Queries only; the replies of other responders pass by.
        if ((static_cast<unsigned char>(buf[2]) & 0x80) != 0) continue;
        for (const Reply& r : answer_(i == 0 ? 4 : 6)) {
          // The loopback path has no sender off the link.
          if (r.off_link && (i != 0 || off_link_ < 0)) continue;
          const int fd = r.off_link ? off_link_ : p[i].fd;
          ::sendto(fd, r.bytes.data(), r.bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
      }
    }
  }

  Answerer answer_;
  int v4_ = -1;
  int v6_ = -1;
  int off_link_ = -1;
  std::uint16_t port4_ = 0;
  std::uint16_t port6_ = 0;
  std::atomic<bool> stop_{false};
  std::jthread task_;
};

// A private avahi-daemon on the printer side: its own configuration, D-Bus
// off, kvs0 only, and one static service group; stopped by its pid.
class Avahi {
 public:
  Avahi(const TestNet& net, const std::string& services_xml) {
    dir_ = std::filesystem::temp_directory_path() / format::Sprintf("kvdnssd-avahi-%d", ::getpid());
    std::filesystem::create_directories(dir_ / "services");
    std::ofstream(dir_ / "avahi-daemon.conf")
        << "[server]\nhost-name=kvprinter\ndomain-name=local\nuse-ipv4=yes\nuse-ipv6=yes\n"
           "allow-interfaces=kvs0\nenable-dbus=no\n[wide-area]\nenable-wide-area=no\n"
           "[publish]\npublish-hinfo=no\npublish-workstation=no\n";
    std::ofstream(dir_ / "services" / "printer.service") << services_xml;
    // The daemon's fixed folders (its services and its run folder) are
    // replaced in a mount namespace of its own.
    const std::string script = format::Sprintf(
        "mount -t tmpfs kvdnssd /run && mount --bind %s /etc/avahi/services && exec "
        "avahi-daemon -f %s --no-drop-root --no-chroot --no-rlimits",
        (dir_ / "services").string(), (dir_ / "avahi-daemon.conf").string());
    const std::string log = (dir_ / "log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> args = {"ip", "netns", "exec", net.server(), "unshare",
                                     "-m", "sh",    "-c",   script};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "ip", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  Avahi(const Avahi&) = delete;
  Avahi& operator=(const Avahi&) = delete;
  ~Avahi() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Waits until the daemon reports its services established.
  bool Ready(std::chrono::seconds within) const {
    const auto until = std::chrono::steady_clock::now() + within;
    while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
      if (Log().find("successfully established") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::string Log() const {
    std::ifstream in(dir_ / "log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

// Waits until a fresh veth pair carries multicast of both families: the
// kernel lets IPv6 through only about a second after the link came up.
inline bool WaitUntilCarried(const TestNet& net) {
  if (!net.namespaced()) return true;
  const Responder probe(
      net, [](int family) { return std::vector<Reply>{{family == 4 ? "four" : "six"}}; });
  MulticastTransport t;
  t.window = std::chrono::milliseconds(100);
  // Generous: the wait ends as soon as both families are carried.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool carried = false;
  while (!carried && std::chrono::steady_clock::now() < until) {
    net.OnClient([&] {
      const QueryResult got = t.Query(ctx::Background(), Header(0, 0, 0));
      carried = got.answers.size() == 2;
    });
  }
  return carried;
}

}  // namespace kalvento::mdns::testing
