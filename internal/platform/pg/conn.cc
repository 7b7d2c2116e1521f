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
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/platform/pg/cancel_probe.h"
#include "internal/platform/pg/connect_error.h"
#include "internal/platform/pg/server_error.h"
#include "internal/platform/pg/unavailable.h"
#include "internal/platform/pg/wire.h"

namespace kalvento::pg {
namespace {

using SteadyClock = std::chrono::steady_clock;

// How long a cancelled statement may take to end before the connection is
// given up.
constexpr auto kCancelGrace = std::chrono::seconds(2);
// How long the server may take to accept a cancellation request at all.
constexpr auto kCancelProbe = std::chrono::milliseconds(1000);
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

// A failed connection attempt is the database's absence unless the server
// answered with a fault of its own (a refused password, an unknown
// database), which IsUnavailable judges by its SQLSTATE.
errs::Error Unreached(errs::Error err) {
  return errs::As<ServerError>(err) ? err : MarkUnavailable(std::move(err));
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

// Parameters in libpq's arrays; values point into the Params, which must
// outlive the send.
struct Bound {
  std::vector<Oid> types;
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  int count() const { return static_cast<int>(types.size()); }
};

errs::Result<Bound> Bind(const Params& params) {
  const std::size_t n = params.size();
  if (n > 65535) return errs::Fail(errs::New("pg: too many parameters"));
  Bound b{std::vector<Oid>(n, 0), std::vector<const char*>(n, nullptr), std::vector<int>(n, 0),
          std::vector<int>(n, 1)};
  for (std::size_t i = 0; i < n; ++i) {
    const Param& p = params[i];
    b.values[i] = p.data().c_str();
    b.lengths[i] = static_cast<int>(p.data().size());
    switch (p.kind()) {
      case Param::Kind::kNull:
        b.values[i] = nullptr;
        b.formats[i] = 0;
        break;
      case Param::Kind::kText:
        // Text goes as a C string; a zero byte would silently cut it short.
        if (p.data().find('\0') != std::string::npos) {
          return errs::Fail(errs::Errorf("pg: text parameter $%d holds a zero byte", i + 1));
        }
        b.formats[i] = 0;
        break;
      case Param::Kind::kBytes:
        b.types[i] = wire::kBytea;
        break;
      case Param::Kind::kInt64:
        b.types[i] = wire::kInt8;
        break;
      case Param::Kind::kInt32:
        b.types[i] = wire::kInt4;
        break;
      case Param::Kind::kBool:
        b.types[i] = wire::kBool;
        break;
      case Param::Kind::kTime:
        b.types[i] = wire::kTimestamptz;
        break;
    }
  }
  return b;
}

// The key of a prepared statement: its text and the types its parameters
// were prepared with (a NULL leaves the type to the server, like text).
std::string StatementKey(std::string_view sql, const Bound& bound) {
  std::string key(sql);
  key.push_back('\0');
  for (Oid t : bound.types) key += std::to_string(t) + ",";
  return key;
}

// Failures after which the session's prepared statements cannot be trusted:
// a plan whose result type changed, or a statement the server no longer has.
bool InvalidatesPrepared(const PGresult* res) {
  const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
  return state != nullptr && (std::strcmp(state, "0A000") == 0 || std::strcmp(state, "26000") == 0);
}

}  // namespace

struct Conn::Impl {
  PGconn* pg = nullptr;
  PGcancel* cancel = nullptr;
  int wake_fd = -1;
  bool broken = false;
  SteadyClock::time_point created;
  // Prepared statements of this session, by text and parameter types.
  std::unordered_map<std::string, std::string> prepared;
  std::uint64_t next_statement = 0;
  std::uint64_t generation = 0;
  bool deallocate = false;  // the server still holds statements we forgot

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
    return Lost(errs::Errorf("pg: %s", msg.empty() ? std::string("unknown failure") : msg));
  }
  // err, marked as the database's absence when the connection is gone.
  errs::Error Lost(errs::Error err) {
    if (pg == nullptr || PQstatus(pg) != CONNECTION_BAD) return err;
    broken = true;
    return MarkUnavailable(std::move(err));
  }
  errs::Result<Rows> Await(const ctx::Context& c);
  errs::Result<CommandTag> AwaitCopy(const ctx::Context& c, std::string_view data);
  errs::Result<std::vector<Rows>> AwaitPipeline(const ctx::Context& c,
                                                const std::vector<int>& items,
                                                std::size_t statements, std::size_t* failed_at);
  void Forget() {
    prepared.clear();
    deallocate = true;
  }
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
    return errs::Fail(Unreached(ConnectError(PQerrorMessage(impl->pg))));
  }

  {
    Watch watch(c, impl->wake_fd);
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    while (status != PGRES_POLLING_OK) {
      if (status == PGRES_POLLING_FAILED) {
        return errs::Fail(Unreached(ConnectError(PQerrorMessage(impl->pg))));
      }
      short revents = 0;
      switch (WaitFor(PQsocket(impl->pg), status == PGRES_POLLING_READING ? POLLIN : POLLOUT,
                      impl->wake_fd, deadline, &revents)) {
        case Ready::kWake:
          return errs::Fail(EndedErr(c));
        case Ready::kTimeout:
          return errs::Fail(MarkUnavailable(errs::New("pg: connect: timeout expired")));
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
  // A caller whose context has ended hears of that first: a cancellation
  // that cost the connection is still the caller's own end, not a failure
  // of the database.
  if (auto err = c.Err()) return errs::Fail(err);
  if (im.broken) return errs::Fail(kErrConnBroken);
  if (im.pg == nullptr) return errs::Fail(kErrConnClosed);

  const std::string text(sql);
  int sent = 0;
  if (simple) {
    sent = PQsendQuery(im.pg, text.c_str());
  } else {
    KV_ASSIGN_OR_RETURN(Bound bound, Bind(params));
    sent = PQsendQueryParams(im.pg, text.c_str(), bound.count(), bound.types.data(),
                             bound.values.data(), bound.lengths.data(), bound.formats.data(), 1);
  }
  if (sent == 0) return errs::Fail(im.Failure());
  return im.Await(c);
}

namespace {

// One exchange with the server: sending what libpq holds and reading the
// answers, while watching the context. When the context ends the server is
// asked once to cancel; a server that does not answer within the grace
// period costs the connection.
class Exchange {
 public:
  Exchange(Conn::Impl& im, const ctx::Context& c) : im_(im), c_(c), watch_(c, im.wake_fd) {}

  bool cancelled() const { return cancelled_; }

  // Once the context has ended, every failure reads as the context's end.
  errs::Error Fail(errs::Error err) {
    if (im_.pg != nullptr && PQstatus(im_.pg) == CONNECTION_BAD) im_.broken = true;
    return cancelled_ ? EndedErr(c_) : std::move(err);
  }

  // Sends everything libpq buffered.
  std::optional<errs::Error> Flush() {
    for (;;) {
      int flushed = PQflush(im_.pg);
      if (flushed == 0) return std::nullopt;
      if (flushed < 0) return Fail(im_.Failure());
      if (auto err = Wait(POLLIN | POLLOUT)) return Fail(*err);
    }
  }

  // The next result; null at the end of one statement's results.
  errs::Result<ResultPtr> Next() {
    while (PQisBusy(im_.pg) != 0) {
      if (auto err = Wait(POLLIN)) return errs::Fail(Fail(*err));
    }
    return ResultPtr(PQgetResult(im_.pg));
  }

  // The outcome of a cancellation once the answers are read: a cancel that
  // took effect is spent; any other outcome may leave it pending, to strike
  // a later statement, so the connection is given up.
  void SettleCancel(const PGresult* error) {
    if (!cancelled_) return;
    const char* state = error != nullptr ? PQresultErrorField(error, PG_DIAG_SQLSTATE) : nullptr;
    if (state == nullptr || std::strcmp(state, kSQLStateQueryCanceled) != 0) im_.broken = true;
  }

 private:
  // Asks the server to cancel the statement; false when that cannot be sent.
  bool OnWake() {
    im_.Drain();
    if (cancelled_) return true;
    cancelled_ = true;
    give_up_ = SteadyClock::now() + kCancelGrace;
    if (im_.cancel == nullptr) return false;
    // A server that does not take the request in time would hold PQcancel
    // for as long as it stays frozen; the connection is given up instead.
    if (!ServerTakesCancels(PQsocket(im_.pg), kCancelProbe)) return false;
    char errbuf[256];
    return PQcancel(im_.cancel, errbuf, sizeof errbuf) != 0;
  }

  // Waits for the socket; nullopt to go on, else the failure to return.
  std::optional<errs::Error> Wait(short events) {
    short revents = 0;
    switch (WaitFor(PQsocket(im_.pg), events, im_.wake_fd, give_up_, &revents)) {
      case Ready::kWake:
        if (OnWake()) return std::nullopt;
        im_.Abandon();
        return EndedErr(c_);
      case Ready::kTimeout:
        im_.Abandon();
        return EndedErr(c_);
      case Ready::kFailed:
        return errs::Errorf("pg: poll: %s", std::strerror(errno));
      case Ready::kSocket:
        if ((revents & (POLLIN | POLLERR | POLLHUP)) != 0 && PQconsumeInput(im_.pg) == 0) {
          return im_.Failure();
        }
        return std::nullopt;
    }
    return std::nullopt;
  }

  Conn::Impl& im_;
  const ctx::Context& c_;
  Watch watch_;
  bool cancelled_ = false;
  std::optional<SteadyClock::time_point> give_up_;
};

// libpq's status enum grows with its releases, so these ask for the few
// statuses they mean instead of switching over all of them.
bool IsError(const PGresult* res) {
  const ExecStatusType s = PQresultStatus(res);
  return s == PGRES_FATAL_ERROR || s == PGRES_NONFATAL_ERROR || s == PGRES_BAD_RESPONSE;
}

bool IsCopy(const PGresult* res) {
  const ExecStatusType s = PQresultStatus(res);
  return s == PGRES_COPY_IN || s == PGRES_COPY_OUT || s == PGRES_COPY_BOTH;
}

// Reads the results of one statement to their end and settles them: its
// last result, or its first fault.
errs::Result<Rows> Collect(Conn::Impl& im, Exchange& ex, const ctx::Context& c) {
  ResultPtr last, error;
  for (;;) {
    KV_ASSIGN_OR_RETURN(ResultPtr res, ex.Next());
    if (!res) break;
    if (IsCopy(res.get())) {
      im.Abandon();
      return errs::Fail(ex.Fail(errs::New("pg: COPY is not supported here")));
    }
    if (IsError(res.get())) {
      if (!error) error = std::move(res);
    } else if (!error) {
      last = std::move(res);
    }
  }
  if (PQstatus(im.pg) == CONNECTION_BAD) im.broken = true;

  if (ex.cancelled()) {
    ex.SettleCancel(error.get());
    // A statement that finished before the cancel arrived: its outcome
    // stands, but the connection is given up above.
    if (error) return errs::Fail(EndedErr(c));
  }
  if (error) {
    if (InvalidatesPrepared(error.get())) im.Forget();
    return errs::Fail(im.Lost(ResultError(error.get())));
  }
  return Rows(last.release());
}

}  // namespace

errs::Result<Rows> Conn::Impl::Await(const ctx::Context& c) {
  Drain();
  Exchange ex(*this, c);
  if (auto err = ex.Flush()) return errs::Fail(*err);
  return Collect(*this, ex, c);
}

errs::Result<CommandTag> Conn::CopyFrom(const ctx::Context& c, std::string_view sql,
                                        std::string_view data) {
  Impl& im = *impl_;
  if (auto err = c.Err()) return errs::Fail(err);
  if (im.broken) return errs::Fail(kErrConnBroken);
  if (im.pg == nullptr) return errs::Fail(kErrConnClosed);
  const std::string text(sql);
  if (PQsendQueryParams(im.pg, text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1) == 0) {
    return errs::Fail(im.Failure());
  }
  return im.AwaitCopy(c, data);
}

errs::Result<CommandTag> Conn::Impl::AwaitCopy(const ctx::Context& c, std::string_view data) {
  // Pieces of the input handed to libpq at a time.
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  Drain();
  Exchange ex(*this, c);
  if (auto err = ex.Flush()) return errs::Fail(*err);
  KV_ASSIGN_OR_RETURN(ResultPtr first, ex.Next());
  if (!first || PQresultStatus(first.get()) != PGRES_COPY_IN) {
    if (first && IsCopy(first.get())) {
      Abandon();
      return errs::Fail(ex.Fail(errs::New("pg: COPY to the client is not supported here")));
    }
    // The statement ran as something else, or failed: its results are read
    // to their end so the connection stays usable.
    const bool failed = first && IsError(first.get());
    ResultPtr error = failed ? std::move(first) : nullptr;
    KV_TRY(Collect(*this, ex, c));
    if (error) {
      if (ex.cancelled()) {
        ex.SettleCancel(error.get());
        return errs::Fail(EndedErr(c));
      }
      return errs::Fail(ResultError(error.get()));
    }
    return errs::Fail(errs::New("pg: the statement is not a COPY from the client"));
  }
  first.reset();
  // The copy is abandoned on the server once the context ends: the server
  // answers with its cancellation fault, which keeps the connection usable.
  const char* abandon = nullptr;
  // The server ended the copy early, with a fault that is read below.
  bool ended = false;
  // Hands libpq one piece, sending what it holds while it cannot take more.
  auto put = [&](auto&& call) -> std::optional<errs::Error> {
    for (;;) {
      const int r = call();
      if (r == 1) return std::nullopt;
      if (r < 0) {
        if (PQstatus(pg) != CONNECTION_OK) return ex.Fail(Failure());
        ended = true;
        return std::nullopt;
      }
      if (auto err = ex.Flush()) return err;
    }
  };
  for (std::size_t at = 0; at < data.size() && !ended; at += kPiece) {
    if (ex.cancelled() || c.Err()) {
      abandon = "canceled";
      break;
    }
    const std::string_view piece = data.substr(at, kPiece);
    if (auto err =
            put([&] { return PQputCopyData(pg, piece.data(), static_cast<int>(piece.size())); })) {
      Abandon();
      return errs::Fail(*err);
    }
  }
  if (!ended) {
    if (auto err = put([&] { return PQputCopyEnd(pg, abandon); })) {
      Abandon();
      return errs::Fail(*err);
    }
  }
  if (auto err = ex.Flush()) return errs::Fail(*err);
  auto rows = Collect(*this, ex, c);
  if (!rows) {
    if (abandon != nullptr) return errs::Fail(EndedErr(c));
    return errs::Fail(rows.error());
  }
  return rows->CommandTag();
}

errs::Result<std::vector<Rows>> Conn::Pipeline(const ctx::Context& c,
                                               std::span<const Statement> statements,
                                               std::size_t* failed_at) {
  Impl& im = *impl_;
  if (auto err = c.Err()) return errs::Fail(err);
  if (im.broken) return errs::Fail(kErrConnBroken);
  if (im.pg == nullptr) return errs::Fail(kErrConnClosed);
  if (statements.empty()) return std::vector<Rows>();

  std::vector<Bound> bound;
  bound.reserve(statements.size());
  for (const Statement& st : statements) {
    KV_ASSIGN_OR_RETURN(Bound b, Bind(st.params));
    bound.push_back(std::move(b));
  }
  if (PQenterPipelineMode(im.pg) == 0) return errs::Fail(im.Failure());

  // Every item sent gives one run of results: the statement index i for its
  // execution, -2 - i for its preparation, -1 for the cleanup.
  std::vector<int> items;
  std::vector<std::string> fresh;  // keys prepared by this pipeline
  auto sent = [&]() -> bool {
    if (im.deallocate) {
      if (PQsendQueryParams(im.pg, "DEALLOCATE ALL", 0, nullptr, nullptr, nullptr, nullptr, 1) ==
          0) {
        return false;
      }
      items.push_back(-1);
    }
    for (std::size_t i = 0; i < statements.size(); ++i) {
      const Bound& b = bound[i];
      std::string key = StatementKey(statements[i].sql, b);
      auto found = im.prepared.find(key);
      std::string name;
      if (found != im.prepared.end()) {
        name = found->second;
      } else {
        name = "kv_" + std::to_string(++im.next_statement);
        const std::string text(statements[i].sql);
        if (PQsendPrepare(im.pg, name.c_str(), text.c_str(), b.count(), b.types.data()) == 0) {
          return false;
        }
        items.push_back(-2 - static_cast<int>(i));
        im.prepared.emplace(key, name);
        fresh.push_back(std::move(key));
      }
      if (PQsendQueryPrepared(im.pg, name.c_str(), b.count(), b.values.data(), b.lengths.data(),
                              b.formats.data(), 1) == 0) {
        return false;
      }
      items.push_back(static_cast<int>(i));
    }
    return PQpipelineSync(im.pg) != 0;
  }();
  if (!sent) {
    errs::Error err = im.Failure();
    // The pipeline's state is unknown; the session cannot be used again.
    im.Abandon();
    return errs::Fail(err);
  }
  auto out = im.AwaitPipeline(c, items, statements.size(), failed_at);
  if (!out) {
    // A pipeline left half read cannot carry the next statement.
    if (im.pg != nullptr && PQpipelineStatus(im.pg) != PQ_PIPELINE_OFF) im.Abandon();
    // Preparations in a failed pipeline may not have reached the server.
    for (const std::string& key : fresh) im.prepared.erase(key);
  } else {
    im.deallocate = false;
  }
  return out;
}

errs::Result<std::vector<Rows>> Conn::Impl::AwaitPipeline(const ctx::Context& c,
                                                          const std::vector<int>& items,
                                                          std::size_t statements,
                                                          std::size_t* failed_at) {
  Drain();
  Exchange ex(*this, c);
  if (auto err = ex.Flush()) return errs::Fail(*err);

  std::vector<Rows> rows(statements);
  ResultPtr error;
  bool lost = false;
  for (int item : items) {
    for (;;) {
      KV_ASSIGN_OR_RETURN(ResultPtr res, ex.Next());
      if (!res) break;
      if (PQstatus(pg) == CONNECTION_BAD || IsCopy(res.get())) {
        lost = true;
        if (!error && IsError(res.get())) error = std::move(res);
        break;
      }
      if (IsError(res.get())) {
        if (!error && failed_at != nullptr && item != -1) {
          *failed_at = static_cast<std::size_t>(item >= 0 ? item : -2 - item);
        }
        if (!error) error = std::move(res);
      } else if (item >= 0 && !error && PQresultStatus(res.get()) != PGRES_PIPELINE_ABORTED) {
        rows[static_cast<std::size_t>(item)] = Rows(res.release());
      }
    }
    if (lost) break;
  }
  if (!lost) {
    // The sync's own answer ends the pipeline.
    KV_ASSIGN_OR_RETURN(ResultPtr res, ex.Next());
    if (!res || PQresultStatus(res.get()) != PGRES_PIPELINE_SYNC) lost = true;
  }
  if (lost || PQexitPipelineMode(pg) == 0) {
    errs::Error err = error ? Lost(ResultError(error.get())) : Failure();
    Abandon();
    return errs::Fail(ex.Fail(err));
  }
  if (ex.cancelled()) {
    ex.SettleCancel(error.get());
    if (error) return errs::Fail(EndedErr(c));
  }
  if (error) {
    if (InvalidatesPrepared(error.get())) Forget();
    return errs::Fail(ResultError(error.get()));
  }
  return rows;
}

void Conn::ForgetPrepared(std::uint64_t generation) {
  impl_->Forget();
  impl_->generation = generation;
}

std::uint64_t Conn::prepared_generation() const { return impl_->generation; }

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

errs::Result<std::vector<Conn::Notification>> Conn::WaitForNotifications(const ctx::Context& c) {
  Impl& im = *impl_;
  if (im.pg == nullptr) return errs::Fail(kErrConnClosed);
  if (IsBroken()) return errs::Fail(kErrConnBroken);
  Watch watch(c, im.wake_fd);
  for (;;) {
    std::vector<Notification> out;
    while (PGnotify* note = PQnotifies(im.pg)) {
      out.push_back({note->relname != nullptr ? note->relname : "",
                     note->extra != nullptr ? note->extra : ""});
      PQfreemem(note);
    }
    if (!out.empty()) return out;
    if (c.Err()) return errs::Fail(EndedErr(c));
    short revents = 0;
    switch (WaitFor(PQsocket(im.pg), POLLIN, im.wake_fd, std::nullopt, &revents)) {
      case Ready::kWake:
        im.Drain();
        if (c.Err()) return errs::Fail(EndedErr(c));
        continue;
      case Ready::kTimeout:
        continue;
      case Ready::kFailed:
        return errs::Fail(errs::Errorf("pg: poll: %s", std::strerror(errno)));
      case Ready::kSocket:
        if (PQconsumeInput(im.pg) == 0 || PQstatus(im.pg) != CONNECTION_OK) {
          im.broken = true;
          return errs::Fail(im.Failure());
        }
        continue;
    }
  }
}

int Conn::BackendPID() const { return impl_->pg != nullptr ? PQbackendPID(impl_->pg) : 0; }

std::string Conn::ParameterStatus(std::string_view name) const {
  if (impl_->pg == nullptr) return {};
  const char* v = PQparameterStatus(impl_->pg, std::string(name).c_str());
  return v != nullptr ? v : "";
}

std::chrono::steady_clock::time_point Conn::created_at() const { return impl_->created; }

}  // namespace kalvento::pg
