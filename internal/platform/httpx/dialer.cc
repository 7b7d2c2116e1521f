/*
 * Turns a "host:port" text into a connected socket. The function made by SystemDialer splits the
 * address, sends a host that is not an IP literal through the Resolver, and gives the resulting
 * "ip:port" texts to DialStaggered, which runs a Race on the calling thread and returns the
 * winning descriptor as a NetConn. Lookups pass through a queue to worker threads, and a caller
 * and its worker share one Job. The resolver's mu_ guards the queue and the worker bookkeeping;
 * the job's own mu guards its result.
 */
#include "internal/platform/httpx/dialer.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <optional>

#include "internal/platform/ctx/wait.h"
#include "internal/platform/format/format.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::httpx {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

errs::Error AddrError(std::string_view address, std::string_view what) {
  return errs::New(format::Sprintf("address %s: %s", std::string(address), std::string(what)));
}

errs::Error DialError(std::string_view address, const boost::system::error_code& ec) {
  return errs::New(format::Sprintf("dial tcp %s: connect: %s", std::string(address), ec.message()));
}

errs::Result<tcp::endpoint> EndpointOf(std::string_view address) {
  KV_ASSIGN_OR_RETURN(auto parts, SplitHostPort(address));
  boost::system::error_code ec;
  const auto ip = asio::ip::make_address(parts.first, ec);
  if (ec) return errs::Fail(AddrError(address, "not an IP address"));
  unsigned port = 0;
  // Five digits at most keep the sum below 100000, so it cannot overflow; the check after the loop
  // then refuses values such as 70000.
  if (parts.second.empty() || parts.second.size() > 5) {
    return errs::Fail(AddrError(address, "invalid port"));
  }
  for (const char ch : parts.second) {
    if (ch < '0' || ch > '9') return errs::Fail(AddrError(address, "invalid port"));
    port = port * 10 + static_cast<unsigned>(ch - '0');
  }
  if (port > 65535) return errs::Fail(AddrError(address, "invalid port"));
  return tcp::endpoint(ip, static_cast<unsigned short>(port));
}

// One race of connection attempts, run on the dialling thread's own
// io_context. Cancellation of the context is posted into that context, so
// every socket is touched only from the thread that runs it.
class Race {
 public:
  Race(std::vector<tcp::endpoint> endpoints, std::vector<std::string> names,
       std::chrono::nanoseconds stagger)
      : endpoints_(std::move(endpoints)),
        names_(std::move(names)),
        stagger_(stagger),
        timer_(ioc_) {
    // With room for every endpoint, emplace_back in StartNext never reallocates, so no socket is
    // moved while its connect is outstanding.
    sockets_.reserve(endpoints_.size());
  }

  errs::Result<NetConn> Run(const ctx::Context& c) {
    auto stop = ctx::AfterFunc(c, [this] { asio::post(ioc_, [this] { Abort(); }); });
    // When the context ends early enough for Abort to be posted first, StartNext finds done_ set
    // and opens nothing.
    asio::post(ioc_, [this] { StartNext(); });
    // Returns once no connect, timer wait or posted handler is left. Handlers of aborted connects
    // use this object too, so they must have run before it goes away.
    ioc_.run();
    stop();
    // The win is checked before the context, so a connection made just before the context ended is
    // still delivered.
    if (winner_) return NetConn(sockets_[*winner_].release());
    if (auto err = c.Err()) return errs::Fail(err);
    if (last_error_) return errs::Fail(last_error_);
    return errs::Fail(errs::New("dial tcp: no address to connect to"));
  }

 private:
  void StartNext() {
    // Cancelling the timer does not recall a handler already queued with success, so this can be
    // called after the race was decided.
    if (done_ || next_ >= endpoints_.size()) return;
    // next_ and sockets_ grow together, so i names the same attempt in sockets_, endpoints_ and
    // names_.
    const std::size_t i = next_++;
    sockets_.emplace_back(ioc_);
    ++pending_;
    sockets_[i].async_connect(endpoints_[i],
                              [this, i](const boost::system::error_code& ec) { Finished(i, ec); });
    if (next_ < endpoints_.size()) {
      timer_.expires_after(stagger_);
      timer_.async_wait([this](const boost::system::error_code& ec) {
        if (!ec) StartNext();
      });
    } else {
      timer_.cancel();
    }
  }

  void Finished(std::size_t i, const boost::system::error_code& ec) {
    --pending_;
    boost::system::error_code ignored;
    // Aborted connects arrive here as well; returning early keeps their cancellation from
    // replacing a real connect fault in last_error_.
    if (done_) {
      // A late success of a losing attempt: not wanted any more.
      sockets_[i].close(ignored);
      return;
    }
    if (!ec) {
      // Must be set before Abort, which closes every socket but the winner's.
      winner_ = i;
      Abort();
      return;
    }
    sockets_[i].close(ignored);
    last_error_ = DialError(names_[i], ec);
    // While addresses remain, the armed timer keeps the race alive with nothing pending. With two
    // addresses and the first refused at once, pending_ is 0 but next_ is 1, so the second still
    // gets its turn.
    if (pending_ == 0 && next_ >= endpoints_.size()) done_ = true;
  }

  // Stops the race: no further attempts, the pending ones aborted.
  void Abort() {
    done_ = true;
    timer_.cancel();
    boost::system::error_code ignored;
    for (std::size_t i = 0; i < sockets_.size(); ++i) {
      // The context can end after the win and bring a second Abort; the winner's descriptor must
      // survive that too.
      if (winner_ && *winner_ == i) continue;
      sockets_[i].close(ignored);
    }
  }

  // Declared before timer_ and sockets_, which are built on it and have to be destroyed first.
  asio::io_context ioc_{1};
  std::vector<tcp::endpoint> endpoints_;
  std::vector<std::string> names_;
  std::chrono::nanoseconds stagger_;
  asio::steady_timer timer_;
  std::vector<tcp::socket> sockets_;
  std::size_t next_ = 0;
  int pending_ = 0;
  bool done_ = false;
  std::optional<std::size_t> winner_;
  errs::Error last_error_;
};

}  // namespace

NetConn& NetConn::operator=(NetConn&& other) noexcept {
  if (this != &other) {
    // Without the self check above, this would close the very descriptor being assigned.
    Close();
    fd_ = other.Release();
  }
  return *this;
}

int NetConn::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void NetConn::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Forgetting the number makes a second Close harmless; the system may have reused it for another
  // file by then.
  fd_ = -1;
}

std::string NetConn::RemoteAddr() const {
  if (fd_ < 0) return "";
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  char host[NI_MAXHOST];
  char port[NI_MAXSERV];
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "";
  }
  return JoinHostPort(host, port);
}

errs::Result<NetConn> DialStaggered(const ctx::Context& c, std::span<const std::string> addresses,
                                    std::chrono::nanoseconds stagger) {
  if (auto err = c.Err()) return errs::Fail(err);
  std::vector<tcp::endpoint> endpoints;
  std::vector<std::string> names;
  // Every address is parsed before the first connect, so one malformed entry fails the whole dial.
  for (const auto& a : addresses) {
    KV_ASSIGN_OR_RETURN(auto ep, EndpointOf(a));
    endpoints.push_back(ep);
    names.push_back(a);
  }
  Race race(std::move(endpoints), std::move(names), stagger);
  return race.Run(c);
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  // A colon in the host means an IPv6 literal. The host must come without brackets, since they
  // would be added a second time.
  if (host.find(':') != std::string_view::npos) {
    return "[" + std::string(host) + "]:" + std::string(port);
  }
  return std::string(host) + ":" + std::string(port);
}

errs::Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos)
    return errs::Fail(AddrError(address, "missing port in address"));
  std::string_view host;
  if (!address.empty() && address[0] == '[') {
    const auto end = address.find(']');
    if (end == std::string_view::npos)
      return errs::Fail(AddrError(address, "missing ']' in address"));
    // The last colon may lie inside the brackets: "[::1]" passes the colon check above and is
    // caught here.
    if (end + 1 == address.size()) return errs::Fail(AddrError(address, "missing port in address"));
    if (end + 1 != colon) return errs::Fail(AddrError(address, "too many colons in address"));
    // For "[::1]:80", end is 4 and colon is 5, so the host is the 3 characters from index 1,
    // "::1".
    host = address.substr(1, end - 1);
    if (host.find('[') != std::string_view::npos) {
      return errs::Fail(AddrError(address, "unexpected '[' in address"));
    }
  } else {
    host = address.substr(0, colon);
    if (host.find(':') != std::string_view::npos) {
      return errs::Fail(AddrError(address, "too many colons in address"));
    }
    if (host.find_first_of("[]") != std::string_view::npos) {
      return errs::Fail(AddrError(address, "unexpected bracket in address"));
    }
  }
  // Either part may be empty and the port is not checked here: "h:" gives "h" and "".
  return std::pair{std::string(host), std::string(address.substr(colon + 1))};
}

// One lookup handed to a worker. The caller may stop waiting; the worker
// still completes the job, and the shared state keeps it valid.
struct Resolver::Job {
  // Set before the job is queued and left alone afterwards, so the worker reads it without taking
  // mu.
  std::string host;
  sync::Mutex mu;
  sync::CondVar cv;
  bool done KV_GUARDED_BY(mu) = false;
  errs::Result<std::vector<std::string>> result KV_GUARDED_BY(mu) = std::vector<std::string>{};
};

Resolver::Resolver(int max_workers) : max_workers_(std::max(1, max_workers)) {}

Resolver::~Resolver() {
  for (auto& w : workers_) w.request_stop();
  wake_.notify_all();
  // Joined without holding mu_, which the workers need to finish. They empty the queue first, so
  // destruction can last as long as the lookups still queued.
  workers_.clear();  // joins
}

namespace {

errs::Result<std::vector<std::string>> SystemLookup(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type avoids getting each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    const bool unknown = rc == EAI_NONAME || rc == EAI_NODATA;
    return errs::Fail(errs::New(
        format::Sprintf("lookup %s: %s", host,
                        unknown ? std::string("no such host") : std::string(::gai_strerror(rc)))));
  }
  std::vector<std::string> out;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    char text[NI_MAXHOST];
    if (::getnameinfo(ai->ai_addr, ai->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) !=
        0) {
      continue;
    }
    if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
  }
  ::freeaddrinfo(list);
  if (out.empty()) return errs::Fail(errs::New(format::Sprintf("lookup %s: no such host", host)));
  return out;
}

}  // namespace

void Resolver::Work(std::stop_token stop) {
  sync::MutexLock lock(mu_);
  while (true) {
    ++idle_;
    wake_.wait(lock, stop, [this]() KV_REQUIRES(mu_) { return !queue_.empty(); });
    --idle_;
    // A stop request alone does not end the worker: queued jobs are still run, so their waiting
    // callers get an answer.
    if (stop.stop_requested() && queue_.empty()) return;
    auto job = std::move(queue_.front());
    queue_.pop_front();
    // The lookup can block for long; holding mu_ would stop callers from queueing and other
    // workers from taking jobs.
    lock.Unlock();
    auto result = SystemLookup(job->host);
    {
      sync::MutexLock job_lock(job->mu);
      job->result = std::move(result);
      job->done = true;
    }
    job->cv.NotifyAll();
    lock.Lock();
  }
}

errs::Result<std::vector<std::string>> Resolver::LookupIP(const ctx::Context& c,
                                                          std::string_view host) {
  if (auto err = c.Err()) return errs::Fail(err);
  auto job = std::make_shared<Job>();
  job->host = std::string(host);
  {
    sync::MutexLock lock(mu_);
    queue_.push_back(job);
    // A woken worker counts as idle until it takes its job, so queue and idle count are compared
    // as a pair: two jobs and one idle worker start another thread. At max_workers_ the job waits
    // its turn.
    if (static_cast<int>(queue_.size()) > idle_ &&
        static_cast<int>(workers_.size()) < max_workers_) {
      workers_.emplace_back([this](std::stop_token stop) { Work(stop); });
    }
  }
  wake_.notify_one();
  sync::MutexLock lock(job->mu);
  // Giving up here drops only the caller's reference; the queue or the worker still holds the job.
  if (auto err = ctx::Wait(c, lock, job->cv, [&]() KV_REQUIRES(job->mu) { return job->done; }))
    return errs::Fail(err);
  return job->result;
}

DialFunc SystemDialer(std::shared_ptr<Resolver> resolver) {
  return [resolver = std::move(resolver)](const ctx::Context& c, std::string_view network,
                                          std::string_view address) -> errs::Result<NetConn> {
    if (network != "tcp" && network != "tcp4" && network != "tcp6") {
      return errs::Fail(errs::New(format::Sprintf("dial %s: unknown network %s",
                                                  std::string(network), std::string(network))));
    }
    KV_ASSIGN_OR_RETURN(auto parts, SplitHostPort(address));
    std::vector<std::string> targets;
    boost::system::error_code ec;
    // Parsed only to learn whether the host is a literal; the address itself is discarded.
    asio::ip::make_address(parts.first, ec);
    if (!ec) {
      targets.push_back(std::string(address));
    } else {
      KV_ASSIGN_OR_RETURN(auto ips, resolver->LookupIP(c, parts.first));
      // The lookup order becomes the order of attempts. The port text is first checked in
      // DialStaggered, so a bad port on a host name shows up only after the lookup.
      for (const auto& ip : ips) targets.push_back(JoinHostPort(ip, parts.second));
    }
    return DialStaggered(c, targets);
  };
}

}  // namespace kalvento::httpx
