#pragma once

// Checking journal rows entry by entry: each row against the number it
// should have, the stored hash of the row before it, its sealed frame and
// its chain hash. A row's check needs nothing from the rows before it but
// their stored hashes, so the rows of one batch are split among the threads
// of a pool while the next batches are read (journal_reader.h).

#include <cstddef>
#include <cstdint>
#include <latch>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/pg/rows.h"
#include "internal/platform/workers/workers.h"
#include "internal/store/cipher.h"
#include "internal/store/postgres/journal.h"

namespace kalvento::store::postgres::internal {

// The columns a check reads, in this order; no blind token.
inline constexpr std::string_view kCheckColumns =
    "SELECT seq, payload, prev_hash, hash, created_at FROM journal ";

// A journal row as the check reads it: views into the bytes of its result.
struct ChainRow {
  std::int64_t seq = 0;
  std::string_view sealed;
  std::string_view prev_hash;
  std::string_view hash;
  clock::Instant created_at{};
};

// The rows of a result of kCheckColumns into rows (its memory reused); the
// views live as long as result. A column that does not read fails.
errs::Result<void> ScanChainRows(const pg::Rows& result, std::vector<ChainRow>& rows);

// Checks rows one after another on one thread, with one opener, one frame
// buffer and one hash state for all of them.
class EntryChecker {
 public:
  static errs::Result<EntryChecker> New(const store::Cipher& cipher, const tenant::ID& tenant);

  // Whether the row is entry seq chained after prev_hash, its frame opens
  // and splits, and its stored hash is the chain hash of its content.
  bool Intact(const ChainRow& row, std::int64_t seq, std::string_view prev_hash);

 private:
  EntryChecker(tenant::ID tenant, std::unique_ptr<store::Opener> opener)
      : tenant_(std::move(tenant)), opener_(std::move(opener)) {}

  tenant::ID tenant_;
  std::unique_ptr<store::Opener> opener_;
  std::string frame_;
  ChainHasher hasher_;
  std::string digest_;
};

// The index of the first row that is not intact, rows.size() when all are:
// row i is expected as entry first_seq + i, chained after the stored hash
// of row i - 1 (after prev_hash for row 0).
std::size_t FirstBroken(EntryChecker& checker, std::span<const ChainRow> rows,
                        std::int64_t first_seq, std::string_view prev_hash);

// One batch split into a piece for each checker, each a task of the pool;
// with `caller_takes_last` the caller checks the last piece itself, and it
// checks any piece the pool does not take at once. The tasks view the rows
// and use the checkers until Broken or the destructor has waited for them,
// so neither may go before this.
class BatchCheck {
 public:
  BatchCheck(workers::Pool& pool, std::span<EntryChecker> checkers, std::span<const ChainRow> rows,
             std::int64_t first_seq, std::string_view prev_hash, bool caller_takes_last = true);
  ~BatchCheck() { done_.wait(); }
  BatchCheck(const BatchCheck&) = delete;
  BatchCheck& operator=(const BatchCheck&) = delete;

  // Waits for every piece: the index of the first broken row, rows.size()
  // when none is; a failure when a piece's task ended without an answer.
  errs::Result<std::size_t> Broken();

 private:
  struct Piece {
    std::size_t begin = 0;
    std::size_t end = 0;
    // The piece's first broken row, absolute; unset until checked.
    std::optional<std::size_t> broken;
  };
  void Check(EntryChecker& checker, Piece& piece);

  std::span<const ChainRow> rows_;
  std::int64_t first_seq_;
  std::string_view prev_hash_;
  std::vector<Piece> pieces_;
  std::latch done_;
};

}  // namespace kalvento::store::postgres::internal
