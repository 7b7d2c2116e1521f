// Completion of the history's rows a batch at a time, the hand-out of a
// changed history to the analytics, its acknowledgement and the progress.

#include <algorithm>
#include <utility>

#include "internal/integrations/shop/history.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::integrations::shop {

namespace {

clock::Instant AttemptOf(const HistorySnapshot& snapshot, const std::string& number) {
  const auto it = snapshot.attempted.find(number);
  return it == snapshot.attempted.end() ? clock::Instant{} : it->second;
}

// A missing mark counts as incomplete, so a row without one is still picked up by a batch.
bool MarkedComplete(const HistorySnapshot& snapshot, const std::string& number) {
  const auto it = snapshot.complete.find(number);
  return it != snapshot.complete.end() && it->second;
}

}  // namespace

// Works on a copy. A row whose lines are already complete passes through with no source called,
// which lets Batch mark it complete without a read.
errs::Result<Order> RangeHistory::ReadDetail(const ctx::Context& c, const tenant::ID& pharmacy,
                                             const Order& row) {
  // The cheapest source first: the local details for names, the platform
  // when names or amounts are still missing, the supplement for prices.
  Order out = row;
  if (!HistoryComplete(out.lines) && opts_.local && !HistoryNamed(out.lines)) {
    KV_ASSIGN_OR_RETURN(out, RangeOrderWithLines(c, pharmacy, *opts_.local, std::move(out)));
  }
  // Without a supplement the platform is also asked when only prices are missing; with one, a row
  // that has names and amounts skips this read and goes on to the supplement.
  if (!HistoryComplete(out.lines) &&
      (!opts_.supplement || !HistoryNamed(out.lines) || !HistoryQuantified(out.lines))) {
    if (!opts_.detail) return errs::Fail(apperr::New("internal.unavailable"));
    KV_ASSIGN_OR_RETURN(out, opts_.detail(c, pharmacy, row.number));
  }
  if (!SameHistoryOrder(out, row)) return errs::Fail(apperr::New("order.source_mismatch"));
  if (opts_.supplement && !HistoryComplete(out.lines)) return opts_.supplement(c, pharmacy, out);
  return out;
}

// Remembers the revision it hands out, which AcknowledgeRange later compares with the stored one.
// With published 1 and revision 2 all rows go out; with both at 2 none do.
std::vector<Order> RangeHistory::Unpublished(const tenant::ID& pharmacy,
                                             const HistorySnapshot& snapshot) {
  if (snapshot.published >= snapshot.revision) return {};
  reported_[pharmacy.String()] = snapshot.revision;
  return snapshot.rows;
}

RangeRows RangeHistory::ContinueRange(const ctx::Context& c, const tenant::ID& pharmacy) {
  if (auto valid = pharmacy.Validate(); !valid) return {.err = valid.error()};
  if (auto locked = work_.LockContext(c); !locked) return {.err = locked.error()};
  // LockContext has already taken the slot; adopting it ties the release to the end of the scope.
  sync::ScopedLock<contextlock::Mutex> slot(work_, sync::kAdoptLock);
  return Batch(c, pharmacy);
}

RangeRows RangeHistory::Batch(const ctx::Context& c, const tenant::ID& pharmacy) {
  auto loaded = Load(c, pharmacy);
  if (!loaded) return {.err = loaded.error()};
  if (!*loaded) return {};
  HistorySnapshot snapshot = **std::move(loaded);
  const clock::Instant now = opts_.now();
  // The spacing holds back the hand-out too, not only the reads.
  if (now < snapshot.next_batch) return {};

  std::vector<std::size_t> pending;
  for (std::size_t i = 0; i < snapshot.rows.size(); ++i) {
    const std::string& number = snapshot.rows[i].number;
    if (!MarkedComplete(snapshot, number) && !textfold::TrimSpace(number).empty()) {
      pending.push_back(i);
    }
  }
  // Nothing is saved here, so next_batch stays as it was and the hand-out can repeat on the next
  // call until it is acknowledged.
  if (pending.empty()) return {.orders = Unpublished(pharmacy, snapshot)};
  // Least recently attempted first; never attempted (zero) before all.
  std::ranges::stable_sort(pending, {}, [&snapshot](std::size_t i) {
    return AttemptOf(snapshot, snapshot.rows[i].number);
  });
  if (pending.size() > kHistoryBatchRows) pending.resize(kHistoryBatchRows);

  // However this batch ends, the next one waits its spacing.
  snapshot.next_batch = now + kHistoryBatchSpacing;
  if (auto saved = Save(c, pharmacy, snapshot); !saved) return {.err = saved.error()};

  std::vector<errs::Error> failures;
  for (const std::size_t i : pending) {
    // Ends the reads but not the hand-out: rows completed so far still go out below, beside the
    // error.
    if (const errs::Error done = c.Err()) {
      failures.push_back(done);
      break;
    }
    Order& row = snapshot.rows[i];
    errs::Result<Order> detail = ReadDetail(c, pharmacy, row);
    // Set for failed reads too, so a row that keeps failing moves behind the others instead of
    // taking a place in each batch.
    snapshot.attempted[row.number] = now;
    // ReadDetail returns the supplement's answer unchecked, so the identity is compared again
    // here.
    if (detail && !SameHistoryOrder(*detail, row)) {
      detail = errs::Fail(apperr::New("order.source_mismatch"));
    }
    if (detail && !HistoryNamed(detail->lines)) {
      detail = errs::Fail(apperr::New("inventory.unavailable"));
    }
    if (!detail) {
      failures.push_back(detail.error());
    } else {
      // Equal lines leave the revision alone; otherwise an unpriced row read again without news
      // would send the whole history out once more.
      if (row.lines != detail->lines) {
        row.lines = detail->lines;
        ++snapshot.revision;
      }
      // Can be false after a good read: named lines without a price are kept, and the row stays
      // pending.
      snapshot.complete[row.number] = HistoryComplete(row.lines);
    }
    // Saving per row keeps the earlier rows when a later one fails. A failed save hands out
    // nothing, so no revision is reported that the store may not hold.
    if (auto saved = Save(c, pharmacy, snapshot); !saved) {
      failures.push_back(saved.error());
      return {.err = errs::Join(std::move(failures))};
    }
  }
  return {.orders = Unpublished(pharmacy, snapshot), .err = errs::Join(std::move(failures))};
}

errs::Result<void> RangeHistory::AcknowledgeRange(const ctx::Context& c,
                                                  const tenant::ID& pharmacy) {
  KV_TRY(pharmacy.Validate());
  KV_TRY(work_.LockContext(c));
  sync::ScopedLock<contextlock::Mutex> slot(work_, sync::kAdoptLock);
  KV_ASSIGN_OR_RETURN(std::optional<HistorySnapshot> snapshot, Load(c, pharmacy));
  if (!snapshot) return {};
  const auto it = reported_.find(pharmacy.String());
  // A history changed since its hand-out waits for the next hand-out.
  if (it == reported_.end() || it->second != snapshot->revision) return {};
  snapshot->published = snapshot->revision;
  return Save(c, pharmacy, *snapshot);
}

errs::Result<std::optional<domain::analytics::HistoryProgress>> RangeHistory::HistoryProgress(
    const ctx::Context& c, const tenant::ID& pharmacy) {
  KV_TRY(pharmacy.Validate());
  KV_ASSIGN_OR_RETURN(const std::optional<HistorySnapshot> snapshot, Load(c, pharmacy));
  if (!snapshot || snapshot->rows.empty()) return std::nullopt;
  domain::analytics::HistoryProgress progress;
  progress.total = static_cast<std::int64_t>(snapshot->rows.size());
  for (const Order& row : snapshot->rows) {
    // Judged by the lines, not by the stored marks. A row neither complete nor attempted counts
    // only in the total.
    if (HistoryComplete(row.lines)) {
      ++progress.completed;
    } else if (!clock::IsZero(AttemptOf(*snapshot, row.number))) {
      ++progress.retry;
    }
  }
  return progress;
}

}  // namespace kalvento::integrations::shop
