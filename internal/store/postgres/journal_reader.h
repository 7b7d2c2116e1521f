#pragma once

// Batches of journal rows for a walk over the chain, the next ones read
// while the caller checks the current one. Each batch is read from a
// sequence number on, at most `batch` rows; the reads ahead assume that
// every batch before them comes back full, which an intact chain's batches
// do up to its end. A batch asked for from any other number is read then.

#include <cstdint>
#include <deque>
#include <functional>
#include <latch>
#include <memory>
#include <optional>

#include "internal/platform/errs/errs.h"
#include "internal/platform/pg/rows.h"
#include "internal/platform/workers/workers.h"

namespace kalvento::store::postgres::internal {

class BatchReader {
 public:
  // The rows from a sequence number on, at most a batch of them.
  using ReadFunc = std::function<errs::Result<pg::Rows>(std::int64_t from)>;

  // Up to `ahead` reads run on the pool's threads at once; a read with a
  // connection of its own may run beside the others, one on a single
  // connection needs ahead 1.
  BatchReader(workers::Pool& pool, int ahead, int batch, ReadFunc read);
  // Waits for the reads still running: they use read and what it holds.
  ~BatchReader();
  BatchReader(const BatchReader&) = delete;
  BatchReader& operator=(const BatchReader&) = delete;

  // The batch from `from` on (read ahead when it was foreseen, else now);
  // a full one starts the reads of the batches after it.
  errs::Result<pg::Rows> Next(std::int64_t from);

 private:
  struct Pending {
    std::int64_t from = 0;
    std::latch done{1};
    std::optional<errs::Result<pg::Rows>> rows;
  };
  // Starts reads until `ahead` run, from `from` on.
  void ReadAhead(std::int64_t from);
  // Waits for the oldest read and takes it off the queue.
  errs::Result<pg::Rows> TakeFirst();

  workers::Pool& pool_;
  const std::size_t ahead_;
  const std::int64_t batch_;
  const ReadFunc read_;
  std::deque<std::unique_ptr<Pending>> pending_;  // oldest first, consecutive batches
};

}  // namespace kalvento::store::postgres::internal
