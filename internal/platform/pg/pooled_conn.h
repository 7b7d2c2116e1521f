#pragma once

// A connection borrowed from a Pool; it goes back when the PooledConn is
// destroyed or released (a broken connection, or one left inside a
// transaction, is closed instead).

#include <memory>

#include "internal/platform/pg/conn.h"
#include "internal/platform/pg/querier.h"

namespace kalvento::pg {

class Pool;

class PooledConn : public Querier {
 public:
  PooledConn() = default;
  PooledConn(std::shared_ptr<Pool> pool, std::unique_ptr<Conn> conn)
      : pool_(std::move(pool)), conn_(std::move(conn)) {}
  PooledConn(PooledConn&&) noexcept = default;
  PooledConn& operator=(PooledConn&& other) noexcept;
  ~PooledConn() override;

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

  // The connection; Panic when this PooledConn is empty.
  Conn& conn() const;
  explicit operator bool() const { return conn_ != nullptr; }

  // Hands the connection back to the pool now; this PooledConn becomes empty.
  void Release();
  // Takes the connection out of the pool for good: the pool forgets it and
  // frees its slot; the caller owns and closes it. Empty afterwards.
  std::unique_ptr<Conn> Detach();

 private:
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Conn> conn_;
};

}  // namespace kalvento::pg
