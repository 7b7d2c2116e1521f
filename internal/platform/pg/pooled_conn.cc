#include "internal/platform/pg/pooled_conn.h"

#include "internal/platform/pg/pool.h"

namespace kalvento::pg {

PooledConn& PooledConn::operator=(PooledConn&& other) noexcept {
  if (this != &other) {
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

void PooledConn::Release() {
  if (conn_ && pool_) pool_->Return(std::move(conn_));
  conn_.reset();
  pool_.reset();
}

std::unique_ptr<Conn> PooledConn::Detach() {
  if (conn_ && pool_) pool_->Forget();
  pool_.reset();
  return std::move(conn_);
}

}  // namespace kalvento::pg
