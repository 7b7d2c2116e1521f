#pragma once

// A transaction on one pooled connection. It holds the connection until it
// ends; a Tx still open when destroyed is rolled back (or its connection
// dropped when that fails).

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/pg/pooled_conn.h"
#include "internal/platform/pg/querier.h"

namespace kalvento::pg {

// COMMIT of a transaction that had already failed: the server rolled it back.
inline const errs::Error kErrTxCommitRollback =
    errs::New("pg: commit unexpectedly resulted in rollback");
inline const errs::Error kErrTxClosed = errs::New("pg: transaction is closed");

struct TxOptions {
  enum class Isolation {
    kDefault,       // plain BEGIN: the database's default level
    kSerializable,  // BEGIN ISOLATION LEVEL SERIALIZABLE
  };
  Isolation isolation = Isolation::kDefault;
};

class Tx : public Querier {
 public:
  // Begins a transaction on conn; on failure conn goes back to its pool.
  static errs::Result<Tx> Begin(const ctx::Context& c, PooledConn conn, TxOptions options = {});
  // Begins a transaction on conn and runs the statements in it, all in one
  // round trip; rows holds their results. On failure the transaction is
  // rolled back and conn goes back to its pool.
  static errs::Result<Tx> BeginWith(const ctx::Context& c, PooledConn conn, TxOptions options,
                                    std::span<const Statement> statements, std::vector<Rows>* rows);

  Tx(Tx&&) noexcept = default;
  Tx& operator=(Tx&& other) noexcept;
  ~Tx() override;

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

  // Ends the transaction either way; afterwards statements fail with
  // kErrTxClosed and Rollback does nothing.
  errs::Result<void> Commit(const ctx::Context& c);
  // Runs the statements and commits, in one round trip; rows holds their
  // results. Ends the transaction either way.
  errs::Result<void> CommitWith(const ctx::Context& c, std::span<const Statement> statements,
                                std::vector<Rows>* rows);
  // Does nothing (and succeeds) when the transaction already ended.
  errs::Result<void> Rollback(const ctx::Context& c);
  bool IsOpen() const { return static_cast<bool>(conn_); }

 private:
  explicit Tx(PooledConn conn) : conn_(std::move(conn)) {}
  void RollbackOnDestroy();

  PooledConn conn_;  // empty once the transaction ended
};

}  // namespace kalvento::pg
