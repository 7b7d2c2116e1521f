#include "internal/platform/pg/tx.h"

#include <chrono>

namespace kalvento::pg {
namespace {

// A rollback of a Tx dropped while open; a slower one gives the connection up.
constexpr auto kDropRollbackTimeout = std::chrono::seconds(5);

}  // namespace

namespace {

const char* BeginSQL(TxOptions options) {
  return options.isolation == TxOptions::Isolation::kSerializable
             ? "BEGIN ISOLATION LEVEL SERIALIZABLE"
             : "BEGIN";
}

}  // namespace

errs::Result<Tx> Tx::Begin(const ctx::Context& c, PooledConn conn, TxOptions options) {
  KV_TRY(conn.Exec(c, BeginSQL(options)));
  return Tx(std::move(conn));
}

errs::Result<Tx> Tx::BeginWith(const ctx::Context& c, PooledConn conn, TxOptions options,
                               std::span<const Statement> statements, std::vector<Rows>* rows) {
  std::vector<Statement> all;
  all.reserve(statements.size() + 1);
  all.push_back({BeginSQL(options), {}});
  all.insert(all.end(), statements.begin(), statements.end());
  // From here on the destructor rolls back whatever the pipeline began.
  Tx tx(std::move(conn));
  KV_ASSIGN_OR_RETURN(std::vector<Rows> out, tx.conn_.Pipeline(c, all));
  if (rows != nullptr) {
    rows->clear();
    for (std::size_t i = 1; i < out.size(); ++i) rows->push_back(std::move(out[i]));
  }
  return tx;
}

errs::Result<void> Tx::CommitWith(const ctx::Context& c, std::span<const Statement> statements,
                                  std::vector<Rows>* rows) {
  if (!conn_) return errs::Fail(kErrTxClosed);
  std::vector<Statement> all(statements.begin(), statements.end());
  all.push_back({"COMMIT", {}});
  auto out = conn_.Pipeline(c, all);
  if (!out) {
    // The failure aborted the transaction; the usual rollback ends it.
    RollbackOnDestroy();
    return errs::Fail(out.error());
  }
  PooledConn conn = std::move(conn_);
  // COMMIT of a failed transaction succeeds with the tag ROLLBACK.
  if (out->back().CommandTag().String() == "ROLLBACK") return errs::Fail(kErrTxCommitRollback);
  out->pop_back();
  if (rows != nullptr) *rows = std::move(*out);
  return {};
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

errs::Result<std::vector<Rows>> Tx::Pipeline(const ctx::Context& c,
                                             std::span<const Statement> statements,
                                             std::size_t* failed_at) {
  if (!conn_) return errs::Fail(kErrTxClosed);
  return conn_.Pipeline(c, statements, failed_at);
}

errs::Result<CommandTag> Tx::CopyFrom(const ctx::Context& c, std::string_view sql,
                                      std::string_view data) {
  if (!conn_) return errs::Fail(kErrTxClosed);
  return conn_.CopyFrom(c, sql, data);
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
