#pragma once

// A pool of connections with a fixed limit, shared by all tasks. Connections
// are opened on demand up to the limit; Acquire waits for a free one or for
// the context's end.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/pg/conn.h"
#include "internal/platform/pg/conn_config.h"
#include "internal/platform/pg/pooled_conn.h"
#include "internal/platform/pg/querier.h"
#include "internal/platform/pg/tx.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::pg {

inline const errs::Error kErrPoolClosed = errs::New("pg: pool is closed");

struct PoolOptions {
  // At most this many connections at once, borrowed or idle (at least 1).
  int max_conns = 10;
  // Runs on every new connection before first use; its failure closes the
  // connection and fails the Acquire.
  std::function<errs::Result<void>(const ctx::Context&, Conn&)> after_connect;
  // A connection older than this, or idle longer than this, is closed
  // instead of being handed out again; zero means no limit.
  std::chrono::nanoseconds max_conn_lifetime{0};
  std::chrono::nanoseconds max_conn_idle_time{0};
};

struct PoolStats {
  int total = 0;  // open or opening
  int idle = 0;
  int in_use = 0;
};

class Pool : public Querier, public std::enable_shared_from_this<Pool> {
 public:
  // Makes the pool and opens its first connection, so a server that cannot
  // be reached, or refuses the login, is reported here.
  static errs::Result<std::shared_ptr<Pool>> New(const ctx::Context& c, ConnConfig config,
                                                 PoolOptions options = {});

  ~Pool() override;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // A free connection; fails at once when c has ended or the pool is closed.
  errs::Result<PooledConn> Acquire(const ctx::Context& c);
  // Acquire, then begin a transaction on that connection.
  errs::Result<Tx> Begin(const ctx::Context& c, TxOptions options = {});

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

  // Makes every connection drop its prepared statements before its next
  // pipeline: the schema they were prepared against has changed.
  void ForgetPrepared() { statement_generation_.fetch_add(1); }
  std::uint64_t statement_generation() const { return statement_generation_.load(); }

  // Closes the idle connections and refuses further Acquires; borrowed
  // connections are closed when they come back. Waiting Acquires fail.
  void Close();
  PoolStats Stats() const;
  const ConnConfig& config() const { return config_; }

 private:
  friend class PooledConn;
  struct Idle {
    std::unique_ptr<Conn> conn;
    std::chrono::steady_clock::time_point since;
  };
  struct PrivateTag {};

 public:
  Pool(PrivateTag, ConnConfig config, PoolOptions options);

 private:
  void Return(std::unique_ptr<Conn> conn);
  void Forget();
  bool Expired(const Idle& idle, std::chrono::steady_clock::time_point now) const;

  const ConnConfig config_;
  const PoolOptions options_;
  mutable sync::Mutex mu_;
  sync::CondVar cv_;
  std::deque<Idle> idle_ KV_GUARDED_BY(mu_);
  int total_ KV_GUARDED_BY(mu_) = 0;
  bool closed_ KV_GUARDED_BY(mu_) = false;
  std::atomic<std::uint64_t> statement_generation_{0};
};

}  // namespace kalvento::pg
