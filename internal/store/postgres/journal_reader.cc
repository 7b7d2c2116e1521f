#include "internal/store/postgres/journal_reader.h"

#include <utility>

namespace kalvento::store::postgres::internal {

BatchReader::BatchReader(workers::Pool& pool, int ahead, int batch, ReadFunc read)
    : pool_(pool),
      ahead_(static_cast<std::size_t>(ahead > 0 ? ahead : 1)),
      batch_(batch),
      read_(std::move(read)) {}

BatchReader::~BatchReader() {
  for (const std::unique_ptr<Pending>& p : pending_) p->done.wait();
}

errs::Result<pg::Rows> BatchReader::TakeFirst() {
  std::unique_ptr<Pending> first = std::move(pending_.front());
  pending_.pop_front();
  first->done.wait();
  if (!first->rows) {
    return errs::Fail(errs::New("postgres: a read of journal entries ended without an answer"));
  }
  return std::move(*first->rows);
}

errs::Result<pg::Rows> BatchReader::Next(std::int64_t from) {
  // Reads foreseen from another number are of no use: the chain did not
  // go on as they assumed.
  if (!pending_.empty() && pending_.front()->from != from) {
    while (!pending_.empty()) errs::Discard(TakeFirst());
  }
  errs::Result<pg::Rows> rows = pending_.empty() ? read_(from) : TakeFirst();
  if (rows && static_cast<std::int64_t>(rows->size()) == batch_) ReadAhead(from + batch_);
  return rows;
}

void BatchReader::ReadAhead(std::int64_t from) {
  std::int64_t next = pending_.empty() ? from : pending_.back()->from + batch_;
  while (pending_.size() < ahead_) {
    auto p = std::make_unique<Pending>();
    p->from = next;
    Pending* slot = p.get();
    auto submitted = pool_.Submit([this, slot](const ctx::Context&) {
      // Counted down however the read ends, so that nobody waits for ever.
      struct CountDown {
        std::latch& done;
        ~CountDown() { done.count_down(); }
      } count_down{slot->done};
      slot->rows.emplace(read_(slot->from));
    });
    // A pool that takes no more leaves the batch to Next's caller.
    if (!submitted) return;
    pending_.push_back(std::move(p));
    next += batch_;
  }
}

}  // namespace kalvento::store::postgres::internal
