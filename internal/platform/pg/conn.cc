#include "internal/platform/pg/conn.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "internal/platform/pg/connect_error.h"
#include "internal/platform/pg/server_error.h"
#include "internal/platform/pg/wire.h"

namespace kalvento::pg {
namespace {

using SteadyClock = std::chrono::steady_clock;

// How long a cancelled statement may take to end before the connection is
// given up.
constexpr auto kCancelGrace = std::chrono::seconds(2);
constexpr char kSQLStateQueryCanceled[] = "57014";

std::string Trimmed(const char* text) {
  std::string s = text != nullptr ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

errs::Error ResultError(const PGresult* res) {
  auto field = [res](int code) {
    const char* v = PQresultErrorField(res, code);
    return std::string(v != nullptr ? v : "");
  };
  ServerError::Fields f;
  f.sqlstate = field(PG_DIAG_SQLSTATE);
  if (f.sqlstate.empty()) {
    std::string msg = Trimmed(PQresultErrorMessage(res));
    return errs::Errorf("pg: %s", msg.empty() ? std::string("unknown failure") : msg);
  }
  f.severity = field(PG_DIAG_SEVERITY);
  f.message = field(PG_DIAG_MESSAGE_PRIMARY);
  f.detail = field(PG_DIAG_MESSAGE_DETAIL);
  f.hint = field(PG_DIAG_MESSAGE_HINT);
  f.schema = field(PG_DIAG_SCHEMA_NAME);
  f.table = field(PG_DIAG_TABLE_NAME);
  f.column = field(PG_DIAG_COLUMN_NAME);
  f.constraint = field(PG_DIAG_CONSTRAINT_NAME);
  return MakeServerError(std::move(f));
}

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

enum class Ready { kSocket, kWake, kTimeout, kFailed };

// Waits for the socket, the wake descriptor or the deadline.
Ready WaitFor(int sock, short events, int wake_fd, std::optional<SteadyClock::time_point> deadline,
              short* revents) {
  for (;;) {
    pollfd fds[2] = {{sock, events, 0}, {wake_fd, POLLIN, 0}};
    int timeout_ms = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - SteadyClock::now());
      timeout_ms = static_cast<int>(
          std::clamp<std::int64_t>(left.count(), 0, std::numeric_limits<int>::max()));
    }
    int n = poll(fds, 2, timeout_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Ready::kFailed;
    }
    if (n == 0) return Ready::kTimeout;
    if (fds[1].revents != 0) return Ready::kWake;
    *revents = fds[0].revents;
    return Ready::kSocket;
  }
}

// Makes the wake descriptor readable when the context ends, while it lives.
class Watch {
 public:
  Watch(const ctx::Context& c, int wake_fd)
      : stop_(ctx::AfterFunc(c, [wake_fd] {
          const std::uint64_t one = 1;
          [[maybe_unused]] auto n = write(wake_fd, &one, sizeof one);
        })) {}
  ~Watch() { stop_(); }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

 private:
  ctx::StopFunc stop_;
};

errs::Error EndedErr(const ctx::Context& c) {
  errs::Error err = c.Err();
  return err ? err : ctx::kCanceled;
}

}  // namespace

struct Conn::Impl {
  PGconn* pg = nullptr;
  PGcancel* cancel = nullptr;
  int wake_fd = -1;
  bool broken = false;
  SteadyClock::time_point created;

  Impl() : wake_fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~Impl() {
    Finish();
    if (wake_fd >= 0) close(wake_fd);
  }

  void Finish() {
    if (cancel != nullptr) PQfreeCancel(cancel);
    cancel = nullptr;
    if (pg != nullptr) PQfinish(pg);
    pg = nullptr;
  }
  void Abandon() {
    Finish();
    broken = true;
  }
  void Drain() const {
    std::uint64_t v;
    while (read(wake_fd, &v, sizeof v) > 0) {
    }
  }
  // The connection's last failure; a lost connection is marked broken.
  errs::Error Failure() {
    std::string msg = Trimmed(PQerrorMessage(pg));
    if (PQstatus(pg) == CONNECTION_BAD) broken = true;
    return errs::Errorf("pg: %s", msg.empty() ? std::string("unknown failure") : msg);
  }
  errs::Result<Rows> Await(const ctx::Context& c);
};

Conn::Conn(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Conn::~Conn() = default;

errs::Result<std::unique_ptr<Conn>> Conn::Connect(const ctx::Context& c, const ConnConfig& config) {
  if (auto err = c.Err()) return errs::Fail(err);

  ConnConfig effective = config;
  effective.Set("client_encoding", "UTF8");
  std::string options = effective.Get("options");
  effective.Set("options", options.empty() ? "-c TimeZone=UTC" : options + " -c TimeZone=UTC");

  // libpq applies connect_timeout only to its blocking calls; the polling
  // loop below enforces it for the whole attempt (at least 2 s, as libpq).
  std::optional<SteadyClock::time_point> deadline;
  if (std::string t = effective.Get("connect_timeout"); !t.empty()) {
    int seconds = 0;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), seconds);
    if (ec == std::errc() && ptr == t.data() + t.size() && seconds > 0) {
      deadline = SteadyClock::now() + std::chrono::seconds(std::max(seconds, 2));
    }
  }

  std::vector<const char*> keywords, values;
  for (const auto& [k, v] : effective.pairs()) {
    keywords.push_back(k.c_str());
    values.push_back(v.c_str());
  }
  keywords.push_back(nullptr);
  values.push_back(nullptr);

  auto impl = std::make_unique<Impl>();
  if (impl->wake_fd < 0) {
    return errs::Fail(errs::Errorf("pg: connect: eventfd: %s", std::strerror(errno)));
  }
  impl->pg = PQconnectStartParams(keywords.data(), values.data(), 0);
  if (impl->pg == nullptr) return errs::Fail(errs::New("pg: connect: out of memory"));
  // Notices (e.g. "relation already exists, skipping") are not failures and
  // must not reach stderr. A FATAL message arrives this way when the server
  // ends an idle session: the connection is gone even before the stream ends.
  PQsetNoticeReceiver(
      impl->pg,
      [](void* arg, const PGresult* res) {
        const char* severity = PQresultErrorField(res, PG_DIAG_SEVERITY_NONLOCALIZED);
        if (severity != nullptr &&
            (std::strcmp(severity, "FATAL") == 0 || std::strcmp(severity, "PANIC") == 0)) {
          static_cast<Impl*>(arg)->broken = true;
        }
      },
      impl.get());
  // Failed attempts keep no result object; the verbose text carries the
  // server's SQLSTATE instead.
  PQsetErrorVerbosity(impl->pg, PQERRORS_VERBOSE);
  if (PQstatus(impl->pg) == CONNECTION_BAD) {
    return errs::Fail(ConnectError(PQerrorMessage(impl->pg)));
  }

  {
    Watch watch(c, impl->wake_fd);
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    while (status != PGRES_POLLING_OK) {
      if (status == PGRES_POLLING_FAILED) {
        return errs::Fail(ConnectError(PQerrorMessage(impl->pg)));
      }
      short revents = 0;
      switch (WaitFor(PQsocket(impl->pg), status == PGRES_POLLING_READING ? POLLIN : POLLOUT,
                      impl->wake_fd, deadline, &revents)) {
        case Ready::kWake:
          return errs::Fail(EndedErr(c));
        case Ready::kTimeout:
          return errs::Fail(errs::New("pg: connect: timeout expired"));
        case Ready::kFailed:
          return errs::Fail(errs::Errorf("pg: connect: poll: %s", std::strerror(errno)));
        case Ready::kSocket:
          status = PQconnectPoll(impl->pg);
          break;
      }
    }
  }
  impl->Drain();
  PQsetErrorVerbosity(impl->pg, PQERRORS_DEFAULT);
  if (PQsetnonblocking(impl->pg, 1) != 0) {
    return errs::Fail(errs::Errorf("pg: connect: %s", Trimmed(PQerrorMessage(impl->pg))));
  }
  impl->cancel = PQgetCancel(impl->pg);
  impl->created = SteadyClock::now();
  return std::unique_ptr<Conn>(new Conn(std::move(impl)));
}

errs::Result<CommandTag> Conn::Exec(const ctx::Context& c, std::string_view sql,
                                    const Params& params) {
  // Without parameters the simple protocol runs, which accepts a script of
  // several statements.
  KV_ASSIGN_OR_RETURN(Rows rows, Run(c, sql, params, params.empty()));
  return rows.CommandTag();
}

errs::Result<Rows> Conn::Query(const ctx::Context& c, std::string_view sql, const Params& params) {
  return Run(c, sql, params, false);
}

errs::Result<Rows> Conn::Run(const ctx::Context& c, std::string_view sql, const Params& params,
                             bool simple) {
  Impl& im = *impl_;
  if (im.broken) return errs::Fail(kErrConnBroken);
  if (im.pg == nullptr) return errs::Fail(kErrConnClosed);
  if (auto err = c.Err()) return errs::Fail(err);

  const std::string text(sql);
  int sent = 0;
  if (simple) {
    sent = PQsendQuery(im.pg, text.c_str());
  } else {
    const std::size_t n = params.size();
    std::vector<Oid> types(n, 0);
    std::vector<const char*> values(n, nullptr);
    std::vector<int> lengths(n, 0);
    std::vector<int> formats(n, 1);
    for (std::size_t i = 0; i < n; ++i) {
      const Param& p = params[i];
      values[i] = p.data().c_str();
      lengths[i] = static_cast<int>(p.data().size());
      switch (p.kind()) {
        case Param::Kind::kNull:
          values[i] = nullptr;
          formats[i] = 0;
          break;
        case Param::Kind::kText:
          // Text goes as a C string; a zero byte would silently cut it short.
          if (p.data().find('\0') != std::string::npos) {
            return errs::Fail(errs::Errorf("pg: text parameter $%d holds a zero byte", i + 1));
          }
          formats[i] = 0;
          break;
        case Param::Kind::kBytes:
          types[i] = wire::kBytea;
          break;
        case Param::Kind::kInt64:
          types[i] = wire::kInt8;
          break;
        case Param::Kind::kInt32:
          types[i] = wire::kInt4;
          break;
        case Param::Kind::kBool:
          types[i] = wire::kBool;
          break;
        case Param::Kind::kTime:
          types[i] = wire::kTimestamptz;
          break;
      }
    }
    if (n > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
      return errs::Fail(errs::New("pg: too many parameters"));
    }
    sent = PQsendQueryParams(im.pg, text.c_str(), static_cast<int>(n), types.data(), values.data(),
                             lengths.data(), formats.data(), 1);
  }
  if (sent == 0) return errs::Fail(im.Failure());
  return im.Await(c);
}

errs::Result<Rows> Conn::Impl::Await(const ctx::Context& c) {
  Drain();
  Watch watch(c, wake_fd);
  bool cancelled = false;
  std::optional<SteadyClock::time_point> give_up;

  // Once the context has ended, every failure reads as the context's end.
  auto fail = [&](errs::Error err) -> errs::Result<Rows> {
    if (pg != nullptr && PQstatus(pg) == CONNECTION_BAD) broken = true;
    return errs::Fail(cancelled ? EndedErr(c) : std::move(err));
  };
  // Asks the server to cancel the statement; false when that cannot be sent.
  auto on_wake = [&]() -> bool {
    Drain();
    if (cancelled) return true;
    cancelled = true;
    give_up = SteadyClock::now() + kCancelGrace;
    char errbuf[256];
    return cancel != nullptr && PQcancel(cancel, errbuf, sizeof errbuf) != 0;
  };
  // Waits for the socket; nullopt to go on, else the failure to return.
  auto wait = [&](short events) -> std::optional<errs::Error> {
    short revents = 0;
    switch (WaitFor(PQsocket(pg), events, wake_fd, give_up, &revents)) {
      case Ready::kWake:
        if (on_wake()) return std::nullopt;
        Abandon();
        return EndedErr(c);
      case Ready::kTimeout:
        Abandon();
        return EndedErr(c);
      case Ready::kFailed:
        return errs::Errorf("pg: poll: %s", std::strerror(errno));
      case Ready::kSocket:
        if ((revents & (POLLIN | POLLERR | POLLHUP)) != 0 && PQconsumeInput(pg) == 0) {
          return Failure();
        }
        return std::nullopt;
    }
    return std::nullopt;
  };

  for (;;) {
    int flushed = PQflush(pg);
    if (flushed == 0) break;
    if (flushed < 0) return fail(Failure());
    if (auto err = wait(POLLIN | POLLOUT)) return fail(*err);
  }

  ResultPtr last, error;
  for (;;) {
    while (PQisBusy(pg) != 0) {
      if (auto err = wait(POLLIN)) return fail(*err);
    }
    ResultPtr res(PQgetResult(pg));
    if (!res) break;
    switch (PQresultStatus(res.get())) {
      case PGRES_COPY_IN:
      case PGRES_COPY_OUT:
      case PGRES_COPY_BOTH:
        Abandon();
        return fail(errs::New("pg: COPY is not supported"));
      case PGRES_FATAL_ERROR:
      case PGRES_NONFATAL_ERROR:
      case PGRES_BAD_RESPONSE:
        if (!error) error = std::move(res);
        break;
      default:
        if (!error) last = std::move(res);
        break;
    }
  }
  if (PQstatus(pg) == CONNECTION_BAD) broken = true;

  if (cancelled) {
    if (error) {
      // A cancel that took effect is spent; any other outcome may leave it
      // pending, to strike a later statement.
      const char* state = PQresultErrorField(error.get(), PG_DIAG_SQLSTATE);
      if (state == nullptr || std::strcmp(state, kSQLStateQueryCanceled) != 0) broken = true;
      return errs::Fail(EndedErr(c));
    }
    // The statement finished before the cancel arrived: its outcome stands.
    broken = true;
  }
  if (error) return errs::Fail(ResultError(error.get()));
  return Rows(last.release());
}

void Conn::Close() { impl_->Finish(); }

bool Conn::IsClosed() const { return impl_->pg == nullptr; }

bool Conn::IsBroken() const {
  return impl_->broken || (impl_->pg != nullptr && PQstatus(impl_->pg) == CONNECTION_BAD);
}

bool Conn::IsIdle() const {
  return impl_->pg != nullptr && PQtransactionStatus(impl_->pg) == PQTRANS_IDLE;
}

bool Conn::CheckIdleHealth() {
  Impl& im = *impl_;
  if (im.pg == nullptr || IsBroken() || !IsIdle()) return false;
  // An idle session should send nothing; what arrives is a notice, or the
  // server's goodbye followed by the end of the stream.
  for (int i = 0; i < 4; ++i) {
    pollfd p{PQsocket(im.pg), POLLIN, 0};
    int n = poll(&p, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (PQconsumeInput(im.pg) == 0) {
      im.broken = true;
      return false;
    }
    while (PGnotify* note = PQnotifies(im.pg)) PQfreemem(note);
  }
  // The notice receiver marks the connection broken on a goodbye message.
  if (PQstatus(im.pg) != CONNECTION_OK || !IsIdle()) im.broken = true;
  return !im.broken;
}

int Conn::BackendPID() const { return impl_->pg != nullptr ? PQbackendPID(impl_->pg) : 0; }

std::string Conn::ParameterStatus(std::string_view name) const {
  if (impl_->pg == nullptr) return {};
  const char* v = PQparameterStatus(impl_->pg, std::string(name).c_str());
  return v != nullptr ? v : "";
}

std::chrono::steady_clock::time_point Conn::created_at() const { return impl_->created; }

}  // namespace kalvento::pg
