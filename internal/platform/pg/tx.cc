#include "internal/platform/pg/tx.h"

#include <chrono>

namespace kalvento::pg {
namespace {

// A rollback of a Tx dropped while open; a slower one gives the connection up.
constexpr auto kDropRollbackTimeout = std::chrono::seconds(5);

}  // namespace

errs::Result<Tx> Tx::Begin(const ctx::Context& c, PooledConn conn, TxOptions options) {
  const char* sql = options.isolation == TxOptions::Isolation::kSerializable
                        ? "BEGIN ISOLATION LEVEL SERIALIZABLE"
                        : "BEGIN";
  KV_TRY(conn.Exec(c, sql));
  return Tx(std::move(conn));
}

Tx& Tx::operator=(Tx&& other) noexcept {
  if (this != &other) {
    RollbackOnDestroy();
    conn_ = std::move(other.conn_);
  }
  return *this;
}

Tx::~Tx() { RollbackOnDestroy(); }

void Tx::RollbackOnDestroy() {
  if (!conn_) return;
  auto [c, cancel] = ctx::WithTimeout(ctx::Background(), kDropRollbackTimeout);
  // A failed rollback leaves the session inside the transaction (or broken),
  // and the pool closes such a connection instead of keeping it.
  [[maybe_unused]] auto ignored = Rollback(c);
  cancel();
}

errs::Result<CommandTag> Tx::Exec(const ctx::Context& c, std::string_view sql,
                                  const Params& params) {
  if (!conn_) return errs::Fail(kErrTxClosed);
  return conn_.Exec(c, sql, params);
}

errs::Result<Rows> Tx::Query(const ctx::Context& c, std::string_view sql, const Params& params) {
  if (!conn_) return errs::Fail(kErrTxClosed);
  return conn_.Query(c, sql, params);
}

errs::Result<void> Tx::Commit(const ctx::Context& c) {
  if (!conn_) return errs::Fail(kErrTxClosed);
  PooledConn conn = std::move(conn_);
  auto tag = conn.Exec(c, "COMMIT");
  if (!tag) return errs::Fail(tag.error());
  // COMMIT of a failed transaction succeeds with the tag ROLLBACK.
  if (tag->String() == "ROLLBACK") return errs::Fail(kErrTxCommitRollback);
  return {};
}

errs::Result<void> Tx::Rollback(const ctx::Context& c) {
  if (!conn_) return {};
  PooledConn conn = std::move(conn_);
  KV_TRY(conn.Exec(c, "ROLLBACK"));
  return {};
}

}  // namespace kalvento::pg
