#include "internal/platform/pg/conn.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include "internal/platform/pg/pg_test_support.h"
#include "internal/platform/pg/server_error.h"

namespace kalvento::pg {
namespace {

using namespace std::chrono_literals;
using clock::Instant;

class ConnTest : public DatabaseTest {};

Instant At(std::int64_t unix_ns) { return Instant(std::chrono::nanoseconds(unix_ns)); }

TEST_F(ConnTest, ParametersAndResultsRoundTrip) {
  auto conn = Connect();
  ASSERT_TRUE(conn);
  const std::string bytes("a\0b\xff\0", 5);
  const Instant fine = At(1'709'647'629'123'456'789);  // 2024-03-05T14:07:09.123456789Z
  const Instant old = At(-1);                          // 1969-12-31T23:59:59.999999999Z
  auto rows = conn->Query(ctx::Background(),
                          "SELECT $1::text, $2::bytea, $3::int8, $4::int4, $5::bool, $6, $7, $8, "
                          "$9::text, 7::int2, $6::timestamp, '{\"a\": 1}'::jsonb, 42::oid",
                          {"grüße", Param::Bytes(bytes), std::int64_t{-9'000'000'000},
                           Param::Int32(-7), true, fine, old, Param::Null(), ""});
  ASSERT_TRUE(rows) << rows.error().Message();
  ASSERT_EQ(rows->size(), 1u);
  Row r = (*rows)[0];
  EXPECT_EQ(r.Text(0).value(), "grüße");
  EXPECT_EQ(r.Bytes(1).value(), bytes);
  EXPECT_EQ(r.Int64(2).value(), -9'000'000'000);
  EXPECT_EQ(r.Int64(3).value(), -7);
  EXPECT_EQ(r.Bool(4).value(), true);
  EXPECT_EQ(r.Time(5).value(), At(1'709'647'629'123'456'000));
  EXPECT_EQ(r.Time(6).value(), At(-1000));  // truncated towards the past
  EXPECT_TRUE(r.IsNull(7));
  EXPECT_FALSE(r.IsNull(8));
  EXPECT_EQ(r.Text(8).value(), "");
  EXPECT_EQ(r.Int64(9).value(), 7);
  EXPECT_EQ(r.Time(10).value(), At(1'709'647'629'123'456'000));
  EXPECT_EQ(r.Text(11).value(), "{\"a\": 1}");
  EXPECT_EQ(r.Int64(12).value(), 42);

  // Asking for the wrong type, or reading NULL, is a failure.
  EXPECT_FALSE(r.Int64(0));
  EXPECT_FALSE(r.Text(2));
  EXPECT_FALSE(r.Bool(3));
  EXPECT_FALSE(r.Time(0));
  auto null_text = r.Text(7);
  ASSERT_FALSE(null_text);
  EXPECT_EQ(null_text.error().Message(), "pg: column 7 \"?column?\" is NULL");
  EXPECT_FALSE(r.Text(99));
}

TEST_F(ConnTest, InfiniteTimestampIsAFailure) {
  auto conn = Connect();
  ASSERT_TRUE(conn);
  auto rows = conn->QueryRow(ctx::Background(), "SELECT 'infinity'::timestamptz");
  ASSERT_TRUE(rows) << rows.error().Message();
  EXPECT_FALSE((*rows)[0].Time(0));
}

TEST_F(ConnTest, TextParameterTakesTheTypeTheServerInfers) {
  auto conn = Connect();
  ASSERT_TRUE(conn);
  const ctx::Context c;
  ASSERT_TRUE(conn->Exec(c, "CREATE TABLE t (id uuid PRIMARY KEY, doc jsonb)"));
  auto ins = conn->Exec(c, "INSERT INTO t VALUES ($1, $2)",
                        {"7c9e6679-7425-40de-944b-e07fc1f90ae7", "{\"k\": [1, 2]}"});
  ASSERT_TRUE(ins) << ins.error().Message();
  EXPECT_EQ(ins->RowsAffected(), 1);
  auto row = conn->QueryRow(c, "SELECT doc->'k' FROM t WHERE id = $1",
                            {"7c9e6679-7425-40de-944b-e07fc1f90ae7"});
  ASSERT_TRUE(row) << row.error().Message();
  EXPECT_EQ((*row)[0].Text(0).value(), "[1, 2]");

  // A zero byte cannot travel in a text parameter; it is refused, not cut.
  auto zero = conn->Exec(c, "SELECT $1::text", {std::string("a\0b", 3)});
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().Message(), "pg: text parameter $1 holds a zero byte");
}

TEST_F(ConnTest, ExecWithoutParametersRunsAScript) {
  auto conn = Connect();
  ASSERT_TRUE(conn);
  auto tag =
      conn->Exec(ctx::Background(), "CREATE TABLE s (x int); INSERT INTO s VALUES (1), (2), (3)");
  ASSERT_TRUE(tag) << tag.error().Message();
  EXPECT_EQ(tag->String(), "INSERT 0 3");
  EXPECT_EQ(tag->RowsAffected(), 3);
  auto none = conn->QueryRow(ctx::Background(), "SELECT x FROM s WHERE x > $1", {10});
  ASSERT_FALSE(none);
  EXPECT_TRUE(errs::Is(none.error(), kErrNoRows));
  EXPECT_EQ(none.error().Message(), "pg: no rows in result set");
}

TEST_F(ConnTest, UniqueViolationCarriesSQLState) {
  auto conn = Connect();
  ASSERT_TRUE(conn);
  const ctx::Context c;
  ASSERT_TRUE(conn->Exec(c, "CREATE TABLE u (k text CONSTRAINT u_k UNIQUE)"));
  ASSERT_TRUE(conn->Exec(c, "INSERT INTO u VALUES ($1)", {"a"}));
  auto dup = conn->Exec(c, "INSERT INTO u VALUES ($1)", {"a"});
  ASSERT_FALSE(dup);
  errs::Error wrapped = errs::Errorf("store: %w", dup.error());
  EXPECT_TRUE(HasSQLState(wrapped, "23505"));
  auto server = errs::As<ServerError>(wrapped);
  ASSERT_TRUE(server);
  EXPECT_EQ(server->constraint(), "u_k");
  EXPECT_EQ(server->table(), "u");
  EXPECT_EQ(server->detail(), "Key (k)=(a) already exists.");
  EXPECT_EQ(dup.error().Message(),
            "ERROR: duplicate key value violates unique constraint \"u_k\" (SQLSTATE 23505)");
  // The failure leaves the connection usable.
  EXPECT_TRUE(conn->Exec(c, "SELECT 1"));
  EXPECT_FALSE(conn->IsBroken());
}

TEST_F(ConnTest, SessionSettingsAreForced) {
  ConnConfig config = config_;
  config.Set("options", "-c search_path=" + schema_ + " -c TimeZone=Europe/Berlin");
  config.Set("client_encoding", "LATIN1");
  config.Set("application_name", "kalvento-test");
  auto conn = Connect(config);
  ASSERT_TRUE(conn);
  auto row =
      conn->QueryRow(ctx::Background(),
                     "SELECT current_setting('TimeZone'), current_setting('client_encoding'), "
                     "current_setting('application_name'), current_schema()");
  ASSERT_TRUE(row) << row.error().Message();
  EXPECT_EQ((*row)[0].Text(0).value(), "UTC");
  EXPECT_EQ((*row)[0].Text(1).value(), "UTF8");
  EXPECT_EQ((*row)[0].Text(2).value(), "kalvento-test");
  EXPECT_EQ((*row)[0].Text(3).value(), schema_);
  EXPECT_GT(conn->BackendPID(), 0);
  EXPECT_FALSE(conn->ParameterStatus("server_version").empty());
}

TEST_F(ConnTest, AFrozenBackendCostsTheConnectionNotTheWait) {
  auto conn = Connect();
  ASSERT_TRUE(conn);
  const int backend = conn->BackendPID();
  ASSERT_GT(backend, 0);
  // Only this test's own session stops; the cluster goes on serving others.
  ASSERT_EQ(::kill(backend, SIGSTOP), 0) << std::strerror(errno);
  struct Resume {
    int pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{backend};
  auto [c, cancel] = ctx::WithTimeout(ctx::Background(), 300ms);
  const auto start = std::chrono::steady_clock::now();
  auto frozen = conn->Query(c, "SELECT 1::int4");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(frozen);
  EXPECT_EQ(frozen.error(), ctx::kDeadlineExceeded) << frozen.error().Message();
  // The deadline, then the cancellation's grace at most.
  EXPECT_LT(took, 5s);
  EXPECT_TRUE(conn->IsBroken()) << "a cancel that never took effect may still strike";
}

TEST_F(ConnTest, ContextEndCancelsTheStatementAndKeepsTheConnection) {
  struct Case {
    const char* name;
    bool in_tx;
    bool by_deadline;
  };
  const Case cases[] = {
      {"deadline", false, true},
      {"cancel", false, false},
      {"deadline inside a transaction", true, true},
  };
  auto conn = Connect();
  ASSERT_TRUE(conn);
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    if (tc.in_tx) {
      ASSERT_TRUE(conn->Exec(ctx::Background(), "BEGIN"));
    }
    auto [c, cancel] = tc.by_deadline ? ctx::WithTimeout(ctx::Background(), 100ms)
                                      : ctx::WithCancel(ctx::Background());
    std::jthread canceller;
    if (!tc.by_deadline) {
      // The caller gives up once the statement runs, as the server's own
      // view of its sessions tells.
      canceller = std::jthread([this, cancel = cancel, backend = conn->BackendPID()] {
        auto watcher = Connect();
        for (int i = 0; watcher && i < 500; ++i) {
          auto running = watcher->QueryRow(
              ctx::Background(),
              "SELECT count(*) FROM pg_stat_activity WHERE pid = $1 AND state = 'active'"
              " AND query = 'SELECT pg_sleep(10)'",
              {Param::Int32(backend)});
          if (running && (*running)[0].Int64(0).value_or(0) > 0) break;
          std::this_thread::sleep_for(10ms);
        }
        cancel();
      });
    }
    const auto start = std::chrono::steady_clock::now();
    auto slept = conn->Exec(c, "SELECT pg_sleep(10)", {});
    const auto took = std::chrono::steady_clock::now() - start;
    cancel();
    ASSERT_FALSE(slept);
    EXPECT_EQ(slept.error(), tc.by_deadline ? ctx::kDeadlineExceeded : ctx::kCanceled)
        << slept.error().Message();
    EXPECT_EQ(SQLStateOf(slept.error()), "");
    EXPECT_LT(took, 2s);
    EXPECT_FALSE(conn->IsBroken());
    if (tc.in_tx) {
      ASSERT_TRUE(conn->Exec(ctx::Background(), "ROLLBACK"));
    }
    auto after = conn->QueryRow(ctx::Background(), "SELECT 1::int4");
    ASSERT_TRUE(after) << after.error().Message();
    EXPECT_EQ((*after)[0].Int64(0).value(), 1);
  }

  // An already ended context runs nothing.
  auto [ended, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  auto refused = conn->Exec(ended, "SELECT 1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ctx::kCanceled);
}

TEST_F(ConnTest, TerminatedSessionMarksTheConnectionBroken) {
  auto victim = Connect();
  ASSERT_TRUE(victim);
  ASSERT_TRUE(admin_->Exec(ctx::Background(), "SELECT pg_terminate_backend($1::int4)",
                           {victim->BackendPID()}));
  auto lost = victim->Exec(ctx::Background(), "SELECT 1");
  ASSERT_FALSE(lost);
  EXPECT_TRUE(victim->IsBroken());
  auto again = victim->Exec(ctx::Background(), "SELECT 1");
  ASSERT_FALSE(again);
  EXPECT_TRUE(errs::Is(again.error(), kErrConnBroken));
}

// A statement cut short by its caller can cost the connection (a cancel
// that did not settle). The caller's next statement on it must still read
// as the caller's end, or the store would take it for a failing database.
TEST_F(ConnTest, AnEndedCallerOnABrokenConnectionHearsOfItsOwnEnd) {
  auto victim = Connect();
  ASSERT_TRUE(victim);
  ASSERT_TRUE(admin_->Exec(ctx::Background(), "SELECT pg_terminate_backend($1::int4)",
                           {victim->BackendPID()}));
  ASSERT_FALSE(victim->Exec(ctx::Background(), "SELECT 1"));
  ASSERT_TRUE(victim->IsBroken());
  auto [ended, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  const Statement one[] = {{"SELECT 1", {}}};
  auto query = victim->Query(ended, "SELECT $1::int8", {1});
  auto pipeline = victim->Pipeline(ended, one, nullptr);
  auto copy = victim->CopyFrom(ended, "COPY t FROM STDIN", "");
  for (const errs::Error* err : {&query.error(), &pipeline.error(), &copy.error()}) {
    EXPECT_TRUE(errs::Is(*err, ctx::kCanceled)) << err->Message();
    EXPECT_FALSE(errs::Is(*err, kErrConnBroken)) << err->Message();
  }
  auto alive = victim->Exec(ctx::Background(), "SELECT 1");
  ASSERT_FALSE(alive);
  EXPECT_TRUE(errs::Is(alive.error(), kErrConnBroken));
}

TEST_F(ConnTest, PipelineIsOneImplicitTransaction) {
  auto conn = Connect();
  ASSERT_TRUE(conn);
  const ctx::Context bg = ctx::Background();
  ASSERT_TRUE(conn->Exec(bg, "CREATE TABLE t (k int8 PRIMARY KEY, v text)"));

  // A transaction-local setting set by the first statement is seen by the
  // next; the writes commit at the sync.
  const Statement ok[] = {
      {"SELECT set_config('app.x', $1, true)", {"seen"}},
      {"INSERT INTO t VALUES ($1, current_setting('app.x')) RETURNING v", {std::int64_t{1}}},
      {"SELECT count(*) FROM t", {}},
  };
  auto rows = conn->Pipeline(bg, ok);
  ASSERT_TRUE(rows) << rows.error().Message();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[1][0].Text(0).value(), "seen");
  EXPECT_EQ((*rows)[2][0].Int64(0).value(), 1);
  EXPECT_TRUE(conn->IsIdle());

  // A failure rolls the whole pipeline back and reports the first fault;
  // the connection stays usable and its prepared statements still work.
  const Statement failing[] = {
      {"INSERT INTO t VALUES ($1, 'b')", {std::int64_t{2}}},
      {"INSERT INTO t VALUES ($1, 'dup')", {std::int64_t{1}}},
      {"SELECT count(*) FROM t", {}},
  };
  auto failed = conn->Pipeline(bg, failing);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(HasSQLState(failed.error(), "23505"));
  auto again = conn->Pipeline(bg, std::span(ok).subspan(2));
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ((*again)[0][0].Int64(0).value(), 1);

  // Inside a transaction block the pipeline runs in it.
  ASSERT_TRUE(conn->Exec(bg, "BEGIN"));
  ASSERT_TRUE(conn->Pipeline(bg, std::span(failing).subspan(0, 1)));
  ASSERT_TRUE(conn->Exec(bg, "ROLLBACK"));
  auto count = conn->Pipeline(bg, std::span(ok).subspan(2));
  ASSERT_TRUE(count);
  EXPECT_EQ((*count)[0][0].Int64(0).value(), 1);

  // Forgotten statements are dropped on the server and prepared afresh,
  // also after the table they read changed shape.
  ASSERT_TRUE(conn->Exec(bg, "ALTER TABLE t ADD COLUMN w int"));
  const Statement star[] = {{"SELECT * FROM t", {}}};
  ASSERT_TRUE(conn->Pipeline(bg, star));
  ASSERT_TRUE(conn->Exec(bg, "ALTER TABLE t DROP COLUMN w"));
  auto changed = conn->Pipeline(bg, star);
  ASSERT_FALSE(changed);
  EXPECT_TRUE(HasSQLState(changed.error(), "0A000"));
  auto replanned = conn->Pipeline(bg, star);
  ASSERT_TRUE(replanned) << replanned.error().Message();
  EXPECT_EQ((*replanned)[0].ColumnCount(), 2);
  conn->ForgetPrepared(7);
  EXPECT_EQ(conn->prepared_generation(), 7u);
  ASSERT_TRUE(conn->Pipeline(bg, star));
}

TEST_F(ConnTest, PipelineCancelledByTheContext) {
  auto conn = Connect();
  ASSERT_TRUE(conn);
  auto [c, cancel] = ctx::WithTimeout(ctx::Background(), 100ms);
  const Statement slow[] = {{"SELECT 1", {}}, {"SELECT pg_sleep(5)", {}}};
  auto out = conn->Pipeline(c, slow);
  cancel();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), ctx::kDeadlineExceeded);
  EXPECT_FALSE(conn->IsBroken());
  auto next = conn->Pipeline(ctx::Background(), std::span(slow).subspan(0, 1));
  ASSERT_TRUE(next) << next.error().Message();
}

TEST_F(ConnTest, CopyFromSendsTheDataAndKeepsTheConnection) {
  auto conn = Connect();
  ASSERT_TRUE(conn);
  const ctx::Context& bg = ctx::Background();
  ASSERT_TRUE(conn->Exec(bg, "CREATE TEMP TABLE copied (n int8 PRIMARY KEY, t text)"));

  // More than one piece of input, in text form.
  std::string data;
  for (int n = 1; n <= 200'000; ++n)
    data += std::to_string(n) + "\tline " + std::to_string(n) + "\n";
  auto tag = conn->CopyFrom(bg, "COPY copied (n, t) FROM STDIN", data);
  ASSERT_TRUE(tag) << tag.error().Message();
  EXPECT_EQ(tag->String(), "COPY 200000");
  auto count = conn->QueryRow(bg, "SELECT count(*), max(t) FROM copied WHERE t = 'line ' || n");
  ASSERT_TRUE(count) << count.error().Message();
  EXPECT_EQ((*count)[0].Int64(0).value(), 200'000);

  struct Case {
    const char* name;
    const char* sql;
    std::string data;
    const char* sqlstate;  // "" when the fault is not the server's
  };
  const Case cases[] = {
      {"duplicate row", "COPY copied (n, t) FROM STDIN", "1\tagain\n", "23505"},
      {"malformed data", "COPY copied (n, t) FROM STDIN", "one\ttwo\n", "22P02"},
      // The server refuses the first row while megabytes are still to come.
      {"malformed data, more to come", "COPY copied (n, t) FROM STDIN",
       "one\ttwo\n" + std::string(8 << 20, '\n'), "22P02"},
      {"not a copy", "SELECT 1", "", ""},
      {"unknown table", "COPY nowhere FROM STDIN", "", "42P01"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto failed = conn->CopyFrom(bg, tc.sql, tc.data);
    ASSERT_FALSE(failed);
    EXPECT_EQ(SQLStateOf(failed.error()), tc.sqlstate) << failed.error().Message();
    EXPECT_FALSE(conn->IsBroken());
    auto after = conn->QueryRow(bg, "SELECT count(*) FROM copied");
    ASSERT_TRUE(after) << after.error().Message();
    EXPECT_EQ((*after)[0].Int64(0).value(), 200'000);
  }
}

TEST_F(ConnTest, CopyFromCancelledByTheContext) {
  auto conn = Connect();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->Exec(ctx::Background(),
                         "CREATE TEMP TABLE slow (n int8 CHECK (pg_sleep(10)::text = ''))"));
  auto [c, cancel] = ctx::WithTimeout(ctx::Background(), 100ms);
  const auto start = std::chrono::steady_clock::now();
  auto copied = conn->CopyFrom(c, "COPY slow FROM STDIN", "1\n");
  const auto took = std::chrono::steady_clock::now() - start;
  cancel();
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), ctx::kDeadlineExceeded) << copied.error().Message();
  EXPECT_LT(took, 2s);
  EXPECT_FALSE(conn->IsBroken());
  auto after = conn->QueryRow(ctx::Background(), "SELECT count(*) FROM slow");
  ASSERT_TRUE(after) << after.error().Message();
  EXPECT_EQ((*after)[0].Int64(0).value(), 0);
}

TEST_F(ConnTest, WrongPasswordIsReportedWithItsSQLState) {
  ConnConfig config = config_;
  config.Set("password", "not-the-password");
  auto conn = Conn::Connect(ctx::Background(), config);
  ASSERT_FALSE(conn);
  const std::string text = conn.error().Message();
  EXPECT_TRUE(HasSQLState(conn.error(), "28P01")) << text;
  EXPECT_EQ(text.rfind("pg: connect: ", 0), 0u) << text;
  EXPECT_NE(text.find("password authentication failed"), std::string::npos) << text;
  EXPECT_EQ(text.find("not-the-password"), std::string::npos) << text;
}

// A TCP peer that accepts connections and never answers.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen";
    }
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(ConnConnectTest, AttemptEndsWithContextOrConnectTimeout) {
  SilentServer server;
  ConnConfig config;
  config.Set("host", "127.0.0.1");
  config.Set("port", std::to_string(server.port()));
  config.Set("user", "nobody");
  config.Set("dbname", "nothing");
  config.Set("sslmode", "disable");
  config.Set("password", "unused");

  auto start = std::chrono::steady_clock::now();
  auto [c, cancel] = ctx::WithTimeout(ctx::Background(), 150ms);
  auto conn = Conn::Connect(c, config);
  cancel();
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error(), ctx::kDeadlineExceeded) << conn.error().Message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

  config.Set("connect_timeout", "1");  // libpq's minimum is 2 seconds
  start = std::chrono::steady_clock::now();
  conn = Conn::Connect(ctx::Background(), config);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().Message(), "pg: connect: timeout expired");
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 4s);
}

}  // namespace
}  // namespace kalvento::pg
