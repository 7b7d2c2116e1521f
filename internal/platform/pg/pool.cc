/*
 * Hands out database connections under a fixed limit and takes them back. total_ counts the
 * connections the pool answers for, whether idle, borrowed, being opened or being checked, and mu_
 * guards it together with idle_ and closed_. Acquire takes an idle connection, or a free slot, or
 * waits on cv_; a PooledConn later calls Return or Forget, which give something back and wake a
 * waiter. Connecting, health checks and closing run without the lock, so a slow server does not
 * hold up other callers.
 */
#include "internal/platform/pg/pool.h"

#include <vector>

#include "internal/platform/ctx/wait.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::pg {

using SteadyClock = std::chrono::steady_clock;

Pool::Pool(PrivateTag, ConnConfig config, PoolOptions options)
    : config_(std::move(config)), options_(std::move(options)) {}

Pool::~Pool() { Close(); }

errs::Result<std::shared_ptr<Pool>> Pool::New(const ctx::Context& c, ConnConfig config,
                                              PoolOptions options) {
  if (options.max_conns < 1) {
    return errs::Fail(
        errs::Errorf("pg: a pool needs at least 1 connection, not %d", options.max_conns));
  }
  auto pool = std::make_shared<Pool>(PrivateTag{}, std::move(config), std::move(options));
  // Goes through Acquire so that after_connect runs too; the release then leaves this connection
  // idle for the first caller. The pool must already be owned by a shared_ptr, because Acquire
  // calls shared_from_this.
  KV_ASSIGN_OR_RETURN(PooledConn first, pool->Acquire(c));
  first.Release();
  return pool;
}

bool Pool::Expired(const Idle& idle, SteadyClock::time_point now) const {
  if (options_.max_conn_lifetime.count() > 0 &&
      now - idle.conn->created_at() >= options_.max_conn_lifetime) {
    return true;
  }
  return options_.max_conn_idle_time.count() > 0 && now - idle.since >= options_.max_conn_idle_time;
}

errs::Result<PooledConn> Pool::Acquire(const ctx::Context& c) {
  if (auto err = c.Err()) return errs::Fail(err);
  sync::MutexLock lock(mu_);
  for (;;) {
    if (closed_) return errs::Fail(kErrPoolClosed);
    if (!idle_.empty()) {
      // The most recently used connection first: the others can age out.
      Idle idle = std::move(idle_.back());
      idle_.pop_back();
      // total_ still counts the connection taken off the list, so its slot stays occupied while it
      // is checked without the lock.
      lock.Unlock();
      if (!Expired(idle, SteadyClock::now()) && idle.conn->CheckIdleHealth()) {
        return PooledConn(shared_from_this(), std::move(idle.conn));
      }
      idle.conn.reset();
      lock.Lock();
      --total_;
      continue;
    }
    if (total_ < options_.max_conns) {
      // Reserves the slot before unlocking; otherwise several callers could see the same free slot
      // and together exceed max_conns.
      ++total_;
      lock.Unlock();
      // Every failure after the reservation must run this, exceptions included, or the pool would
      // lose a slot for good.
      auto give_back = [this] {
        sync::MutexLock relock(mu_);
        --total_;
        cv_.NotifyOne();
      };
      errs::Result<std::unique_ptr<Conn>> conn;
      try {
        conn = Conn::Connect(c, config_);
        if (conn && options_.after_connect) {
          if (auto hook = options_.after_connect(c, **conn); !hook) {
            conn = errs::Fail(hook.error());
          }
        }
      } catch (...) {
        give_back();
        throw;
      }
      if (!conn) {
        give_back();
        return errs::Fail(conn.error());
      }
      return PooledConn(shared_from_this(), std::move(*conn));
    }
    if (auto err = ctx::Wait(c, lock, cv_, [this]() KV_REQUIRES(mu_) {
          return closed_ || !idle_.empty() || total_ < options_.max_conns;
        })) {
      return errs::Fail(err);
    }
  }
}

void Pool::Return(std::unique_ptr<Conn> conn) {
  const auto now = SteadyClock::now();
  // A connection still inside a transaction is not idle and is dropped, so the next borrower
  // cannot inherit its state.
  bool keep = !conn->IsClosed() && !conn->IsBroken() && conn->IsIdle();
  if (keep && options_.max_conn_lifetime.count() > 0 &&
      now - conn->created_at() >= options_.max_conn_lifetime) {
    keep = false;
  }
  {
    sync::MutexLock lock(mu_);
    if (keep && !closed_) {
      idle_.push_back(Idle{std::move(conn), now});
      cv_.NotifyOne();
      return;
    }
    --total_;
    cv_.NotifyOne();
  }
  conn.reset();  // closes, outside the lock
}

void Pool::Forget() {
  sync::MutexLock lock(mu_);
  --total_;
  cv_.NotifyOne();
}

void Pool::Close() {
  std::deque<Idle> closing;
  {
    sync::MutexLock lock(mu_);
    closed_ = true;
    // Borrowed connections stay counted in total_ until Return or Forget takes them off. With 3
    // open and 2 idle, total_ becomes 1.
    closing.swap(idle_);
    total_ -= static_cast<int>(closing.size());
    cv_.NotifyAll();
  }
  closing.clear();
}

PoolStats Pool::Stats() const {
  sync::MutexLock lock(mu_);
  PoolStats s;
  s.total = total_;
  s.idle = static_cast<int>(idle_.size());
  // Includes connections that are being opened or checked at this moment.
  s.in_use = total_ - s.idle;
  return s;
}

errs::Result<Tx> Pool::Begin(const ctx::Context& c, TxOptions options) {
  KV_ASSIGN_OR_RETURN(PooledConn conn, Acquire(c));
  return Tx::Begin(c, std::move(conn), options);
}

// The connection goes back when the call ends, so two calls may run on different sessions; work
// that relies on session state needs Acquire or Begin.
errs::Result<CommandTag> Pool::Exec(const ctx::Context& c, std::string_view sql,
                                    const Params& params) {
  KV_ASSIGN_OR_RETURN(PooledConn conn, Acquire(c));
  return conn.Exec(c, sql, params);
}

errs::Result<std::vector<Rows>> Pool::Pipeline(const ctx::Context& c,
                                               std::span<const Statement> statements,
                                               std::size_t* failed_at) {
  KV_ASSIGN_OR_RETURN(PooledConn conn, Acquire(c));
  return conn.Pipeline(c, statements, failed_at);
}

errs::Result<CommandTag> Pool::CopyFrom(const ctx::Context& c, std::string_view sql,
                                        std::string_view data) {
  KV_ASSIGN_OR_RETURN(PooledConn conn, Acquire(c));
  return conn.CopyFrom(c, sql, data);
}

errs::Result<Rows> Pool::Query(const ctx::Context& c, std::string_view sql, const Params& params) {
  KV_ASSIGN_OR_RETURN(PooledConn conn, Acquire(c));
  return conn.Query(c, sql, params);
}

}  // namespace kalvento::pg
