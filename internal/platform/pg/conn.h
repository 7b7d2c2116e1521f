#pragma once

// One PostgreSQL connection. Not for concurrent use: one task at a time.
//
// Every wait (connecting, sending, reading) also watches the context. When
// the context ends while a statement runs, the server is asked to cancel it
// and the statement reports the context's failure; the connection stays
// usable when the cancellation took effect cleanly, and is marked broken
// otherwise (a broken connection refuses further statements and a pool drops
// it).

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/pg/conn_config.h"
#include "internal/platform/pg/querier.h"

namespace kalvento::pg {

inline const errs::Error kErrConnClosed = errs::New("pg: connection is closed");
inline const errs::Error kErrConnBroken = errs::New("pg: connection is broken");

class Conn : public Querier {
 public:
  // Connects with exactly the keywords of config, plus client_encoding UTF8
  // and the session time zone UTC, which are always set. connect_timeout is
  // honoured for the whole attempt. Failures read "pg: connect: ..." and keep
  // the server's SQLSTATE (a ServerError) when the server sent one, e.g.
  // 28P01 for a wrong password.
  static errs::Result<std::unique_ptr<Conn>> Connect(const ctx::Context& c,
                                                     const ConnConfig& config);

  ~Conn() override;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  using Querier::Exec;
  using Querier::Pipeline;
  using Querier::Query;
  errs::Result<CommandTag> Exec(const ctx::Context& c, std::string_view sql,
                                const Params& params) override;
  errs::Result<Rows> Query(const ctx::Context& c, std::string_view sql,
                           const Params& params) override;
  errs::Result<std::vector<Rows>> Pipeline(const ctx::Context& c,
                                           std::span<const Statement> statements,
                                           std::size_t* failed_at) override;
  errs::Result<CommandTag> CopyFrom(const ctx::Context& c, std::string_view sql,
                                    std::string_view data) override;

  // Drops the prepared statements this connection keeps (on the server at
  // the start of the next pipeline) and records the schema generation they
  // are dropped for. Needed when the schema changed under them.
  void ForgetPrepared(std::uint64_t generation);
  // The schema generation given by the last ForgetPrepared (0 at first).
  std::uint64_t prepared_generation() const;

  // One asynchronous notification (NOTIFY) of a channel this session
  // listens on.
  struct Notification {
    std::string channel;
    std::string payload;
  };
  // Waits until at least one notification has arrived and returns every one
  // received so far; the context's fault when it ends first, the
  // connection's fault when it is lost. The connection must be idle (after
  // LISTEN, outside any statement).
  errs::Result<std::vector<Notification>> WaitForNotifications(const ctx::Context& c);

  // Closes the connection; later statements fail with kErrConnClosed.
  void Close();
  bool IsClosed() const;
  // Lost, or left in an unknown state by an interrupted statement.
  bool IsBroken() const;
  // Whether the server reports the session idle outside any transaction.
  bool IsIdle() const;
  // Idle connections only: whether the server has closed the connection or
  // sent anything unexpected meanwhile (a cheap check without a round trip).
  bool CheckIdleHealth();
  // The server process serving this connection (0 when closed).
  int BackendPID() const;
  // A run-time parameter the server reported ("server_version", ...); "" when
  // unknown.
  std::string ParameterStatus(std::string_view name) const;
  // When the connection was established.
  std::chrono::steady_clock::time_point created_at() const;

  struct Impl;

 private:
  explicit Conn(std::unique_ptr<Impl> impl);
  errs::Result<Rows> Run(const ctx::Context& c, std::string_view sql, const Params& params,
                         bool simple);

  std::unique_ptr<Impl> impl_;
};

}  // namespace kalvento::pg
