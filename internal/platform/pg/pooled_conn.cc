/*
 * Forwards queries to a borrowed connection and gives it back once. Release and Detach both leave
 * the object empty, so the destructor that follows has nothing left to return.
 */
#include "internal/platform/pg/pooled_conn.h"

#include "internal/platform/pg/pool.h"

namespace kalvento::pg {

PooledConn& PooledConn::operator=(PooledConn&& other) noexcept {
  if (this != &other) {
    // The connection held so far must go back before it is overwritten, or its slot would stay
    // taken.
    Release();
    pool_ = std::move(other.pool_);
    conn_ = std::move(other.conn_);
  }
  return *this;
}

PooledConn::~PooledConn() { Release(); }

Conn& PooledConn::conn() const {
  if (!conn_) throw errs::Panic("pg: use of an empty pooled connection");
  return *conn_;
}

errs::Result<CommandTag> PooledConn::Exec(const ctx::Context& c, std::string_view sql,
                                          const Params& params) {
  return conn().Exec(c, sql, params);
}

errs::Result<Rows> PooledConn::Query(const ctx::Context& c, std::string_view sql,
                                     const Params& params) {
  return conn().Query(c, sql, params);
}

errs::Result<std::vector<Rows>> PooledConn::Pipeline(const ctx::Context& c,
                                                     std::span<const Statement> statements,
                                                     std::size_t* failed_at) {
  Conn& conn = this->conn();
  if (pool_) {
    // Compared lazily, just before use, so the pool can invalidate statements on borrowed
    // connections without touching them from another thread.
    if (std::uint64_t g = pool_->statement_generation(); g != conn.prepared_generation()) {
      conn.ForgetPrepared(g);
    }
  }
  return conn.Pipeline(c, statements, failed_at);
}

errs::Result<CommandTag> PooledConn::CopyFrom(const ctx::Context& c, std::string_view sql,
                                              std::string_view data) {
  return conn().CopyFrom(c, sql, data);
}

void PooledConn::Release() {
  if (conn_ && pool_) pool_->Return(std::move(conn_));
  // Closes a connection that came without a pool; after Return it is already null.
  conn_.reset();
  pool_.reset();
}

std::unique_ptr<Conn> PooledConn::Detach() {
  // Must run before pool_ is dropped, as this may be the last reference to the pool.
  if (conn_ && pool_) pool_->Forget();
  pool_.reset();
  return std::move(conn_);
}

}  // namespace kalvento::pg
