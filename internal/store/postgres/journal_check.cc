/*
 * Checks one batch of journal rows against the hash chain, spread over several threads.
 * ScanChainRows turns a query result into views, PieceBounds cuts the batch into ranges, and each
 * range runs through FirstBroken and Intact with a checker of its own, because a checker's buffers
 * cannot be shared between threads. Broken then waits on the latch and merges the answers in row
 * order. The query result has to outlive both the rows and the check.
 */
#include "internal/store/postgres/journal_check.h"

#include <algorithm>
#include <utility>

#include "internal/store/postgres/store_internal.h"

namespace kalvento::store::postgres::internal {
namespace {

// Fewer rows than this a piece are not worth a task of their own.
constexpr std::size_t kMinPiece = 32;

// Consecutive pieces of about equal size, one per checker at most.
std::vector<std::size_t> PieceBounds(std::size_t rows, std::size_t checkers) {
  // With 1000 rows and 4 checkers this gives 4 pieces of 250 and the bounds 0, 250, 500, 750,
  // 1000; 40 rows stay one piece. No rows give the single bound 0, so no pieces and a latch that
  // starts at zero.
  const std::size_t wanted = std::max<std::size_t>(1, std::min(checkers, rows / kMinPiece));
  const std::size_t size = (rows + wanted - 1) / wanted;
  std::vector<std::size_t> bounds;
  for (std::size_t at = 0; at < rows; at += size) bounds.push_back(at);
  bounds.push_back(rows);
  return bounds;
}

}  // namespace

// Fields are read by position, so the column order here and in kCheckColumns must change together.
errs::Result<void> ScanChainRows(const pg::Rows& result, std::vector<ChainRow>& rows) {
  rows.clear();
  rows.reserve(result.size());
  for (const pg::Row& row : result) {
    ChainRow r;
    KV_ASSIGN_OR_RETURN(r.seq, row.Int64(0));
    KV_ASSIGN_OR_RETURN(r.sealed, row.BytesView(1));
    KV_ASSIGN_OR_RETURN(r.prev_hash, row.BytesView(2));
    KV_ASSIGN_OR_RETURN(r.hash, row.BytesView(3));
    KV_ASSIGN_OR_RETURN(const clock::Instant created, row.Time(4));
    r.created_at = StoredTime(created);
    rows.push_back(r);
  }
  return {};
}

errs::Result<EntryChecker> EntryChecker::New(const store::Cipher& cipher,
                                             const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(std::unique_ptr<store::Opener> opener,
                      cipher.NewOpener(tenant, SealPurpose::Journal()));
  return EntryChecker(tenant, std::move(opener));
}

bool EntryChecker::Intact(const ChainRow& row, std::int64_t seq, std::string_view prev_hash) {
  // The plain comparisons come first, so a row out of place costs no decryption.
  if (row.seq != seq || row.prev_hash != prev_hash) return false;
  if (!opener_->Open(row.sealed, frame_)) return false;
  auto parts = UnframeView(frame_);
  if (!parts) return false;
  // The parts are views into frame_, which the next Open reuses, so they are hashed before this
  // returns.
  hasher_.Hash(prev_hash, tenant_, row.seq, parts->ref, parts->payload, row.created_at, digest_);
  return digest_ == row.hash;
}

std::size_t FirstBroken(EntryChecker& checker, std::span<const ChainRow> rows,
                        std::int64_t first_seq, std::string_view prev_hash) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The stored hash is used, not a recomputed one: a row with a wrong hash is already reported
    // at its own index.
    const std::string_view expected = i == 0 ? prev_hash : rows[i - 1].hash;
    if (!checker.Intact(rows[i], first_seq + static_cast<std::int64_t>(i), expected)) return i;
  }
  return rows.size();
}

BatchCheck::BatchCheck(workers::Pool& pool, std::span<EntryChecker> checkers,
                       std::span<const ChainRow> rows, std::int64_t first_seq,
                       std::string_view prev_hash, bool caller_takes_last)
    : rows_(rows),
      first_seq_(first_seq),
      prev_hash_(prev_hash),
      pieces_([&] {
        std::vector<Piece> pieces;
        const std::vector<std::size_t> bounds = PieceBounds(rows.size(), checkers.size());
        for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
          pieces.push_back(Piece{.begin = bounds[i], .end = bounds[i + 1], .broken = std::nullopt});
        }
        return pieces;
      }()),
      done_(static_cast<std::ptrdiff_t>(pieces_.size())) {
  for (std::size_t i = 0; i < pieces_.size(); ++i) {
    EntryChecker& checker = checkers[i];
    // The vector does not grow after construction, so the references held by the tasks stay valid,
    // and each task writes only its own piece.
    Piece& piece = pieces_[i];
    // The last piece is the caller's own when it would only wait
    // otherwise; one the pool does not take is checked here too.
    const bool last = caller_takes_last && i + 1 == pieces_.size();
    if (last ||
        !pool.Submit([this, &checker, &piece](const ctx::Context&) { Check(checker, piece); })) {
      Check(checker, piece);
    }
  }
}

void BatchCheck::Check(EntryChecker& checker, Piece& piece) {
  // Counted down however the check ends, so that nobody waits for ever.
  struct CountDown {
    std::latch& done;
    ~CountDown() { done.count_down(); }
  } count_down{done_};
  const std::span<const ChainRow> rows = rows_.subspan(piece.begin, piece.end - piece.begin);
  const std::string_view prev = piece.begin == 0 ? prev_hash_ : rows_[piece.begin - 1].hash;
  piece.broken =
      piece.begin +
      FirstBroken(checker, rows, first_seq_ + static_cast<std::int64_t>(piece.begin), prev);
}

errs::Result<std::size_t> BatchCheck::Broken() {
  done_.wait();
  // Pieces are in row order, so the first one with a fault holds the lowest broken index, even
  // when a later piece is broken too. An intact piece answers with its own end.
  for (const Piece& piece : pieces_) {
    if (!piece.broken) {
      return errs::Fail(errs::New("postgres: a check of journal entries ended without an answer"));
    }
    if (*piece.broken < piece.end) return *piece.broken;
  }
  return rows_.size();
}

}  // namespace kalvento::store::postgres::internal
