/*
 * Answers which orders a pharmacy had in a time span from a stored snapshot, and asks the range
 * source only when the snapshot does not cover the span. OrdersInRange tries the stored rows
 * first; if time is missing or a current order changed, it takes work_, and Crawl loads again,
 * reads the gap, merges it and saves before it answers. Coverage is a list of read windows, which
 * MissingRange weighs against the clock. Lines already known with names and amounts are carried
 * over from old rows. work_ is taken before store_mu_, which is held for one store call at a time.
 */
#include "internal/integrations/shop/history.h"

#include <algorithm>
#include <set>
#include <utility>

#include "internal/integrations/shop/order_json.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::integrations::shop {

// These names are the keys EncodeHistory writes and DecodeHistory looks for; a renamed one no
// longer matches text encoded before. The pointer parameter only picks the overload.
const jsonx::FieldTable& JsonFields(const HistoryWindow*) {
  static const jsonx::Fields<HistoryWindow> fields{
      jsonx::Field<&HistoryWindow::start>("Start"),
      jsonx::Field<&HistoryWindow::end>("End"),
      jsonx::Field<&HistoryWindow::read_at>("ReadAt"),
  };
  return fields;
}

const jsonx::FieldTable& JsonFields(const HistorySnapshot*) {
  static const jsonx::Fields<HistorySnapshot> fields{
      jsonx::Field<&HistorySnapshot::start>("Start"),
      jsonx::Field<&HistorySnapshot::end>("End"),
      jsonx::Field<&HistorySnapshot::read_at>("ReadAt"),
      jsonx::Field<&HistorySnapshot::next_batch>("NextBatch"),
      jsonx::Field<&HistorySnapshot::rows>("Rows"),
      jsonx::Field<&HistorySnapshot::complete>("Complete"),
      jsonx::Field<&HistorySnapshot::attempted>("Attempted"),
      jsonx::Field<&HistorySnapshot::revision>("Revision"),
      jsonx::Field<&HistorySnapshot::published>("Published"),
      jsonx::Field<&HistorySnapshot::windows>("Windows"),
  };
  return fields;
}

errs::Result<std::string> EncodeHistory(const HistorySnapshot& snapshot) {
  return jsonx::Encode(snapshot);
}

errs::Result<HistorySnapshot> DecodeHistory(std::string_view text) {
  HistorySnapshot snapshot;
  if (auto read = jsonx::Decode(text, snapshot); !read) {
    return errs::Fail(errs::Errorf("shop: the stored order history is damaged: %w", read.error()));
  }
  return snapshot;
}

// all_of is true for an empty list, hence the separate test: an order without lines does not count
// as named.
bool HistoryNamed(const std::vector<Line>& lines) {
  return !lines.empty() && std::ranges::all_of(lines, [](const Line& l) {
    return !textfold::TrimSpace(l.name).empty();
  });
}

bool HistoryQuantified(const std::vector<Line>& lines) {
  return !lines.empty() && std::ranges::all_of(lines, [](const Line& l) {
    const auto [grams, known] = l.amount.Get();
    return known && grams > 0;
  });
}

// A price of 0 is accepted, an amount of 0 is not.
bool HistoryComplete(const std::vector<Line>& lines) {
  return HistoryNamed(lines) && HistoryQuantified(lines) &&
         std::ranges::all_of(lines, [](const Line& l) {
           const auto [price, known] = l.price_per_gram.Get();
           return known && price >= 0;
         });
}

// The numbers must match; shop id and creation time speak against a match only when both orders
// have them. "A-1" with an id still matches "A-1" without one.
bool SameHistoryOrder(const Order& a, const Order& b) {
  if (a.number != b.number) return false;
  if (!a.id.empty() && !b.id.empty() && a.id != b.id) return false;
  return clock::IsZero(a.created_at) || clock::IsZero(b.created_at) || a.created_at == b.created_at;
}

// The customer, the prescription status and the pharmacy id are not copied and keep their defaults
// in the row.
Order HistoryOrder(const Order& order) {
  Order out;
  out.id = order.id;
  out.number = order.number;
  out.created_at = order.created_at;
  out.status = order.status;
  out.payment = order.payment;
  out.delivery_type = order.delivery_type;
  out.carrier = order.carrier;
  out.lines = order.lines;
  return out;
}

// A snapshot without a window list counts as one window over its own start and end, or as no
// coverage when it has no read time.
std::vector<HistoryWindow> HistoryWindows(const HistorySnapshot& snapshot) {
  if (!snapshot.windows.empty()) return snapshot.windows;
  if (clock::IsZero(snapshot.read_at)) return {};
  return {{snapshot.start, snapshot.end, snapshot.read_at}};
}

namespace {

// Where the window's coverage ends at now: a window 90 s old or older never
// covers the day of its read.
std::optional<clock::Instant> EffectiveEnd(const HistoryWindow& w, clock::Instant now,
                                           const date::time_zone* zone) {
  // Example: a window read on 4 March at 15:00 and ending at the next midnight covers its whole
  // span for 90 s. From 15:01:30 on it covers only up to 4 March 00:00 in the given zone, since
  // more orders may have come in that day.
  if (clock::Sub(now, w.read_at) < kHistoryTodayWindow) return w.end;
  const clock::Civil read = clock::ToCivil(w.read_at, zone);
  auto midnight = clock::FromCivil({.year = read.year, .month = read.month, .day = read.day}, zone);
  // A day whose midnight cannot be named is not covered at all.
  if (!midnight) return std::nullopt;
  return std::min(w.end, *midnight);
}

}  // namespace

// Returns one range from the start of the first gap to the end of the last, so covered time
// between two gaps is included. With from 0 and to 10, windows [0,4) and [6,10) leave [4,6), while
// [2,4) and [6,8) leave [0,10). nullopt means that nothing is missing.
std::optional<HistoryWindow> MissingRange(clock::Instant from, clock::Instant to,
                                          const HistorySnapshot& snapshot, clock::Instant now,
                                          const date::time_zone* zone) {
  std::vector<HistoryWindow> windows = HistoryWindows(snapshot);
  std::ranges::stable_sort(windows, {}, &HistoryWindow::start);
  // The end of the coverage joined so far; the sort by start lets a single pass find the gaps.
  clock::Instant cursor = from;
  std::optional<clock::Instant> missing_start;
  clock::Instant missing_end{};
  for (const HistoryWindow& w : windows) {
    if (clock::IsZero(w.read_at)) continue;
    const std::optional<clock::Instant> end = EffectiveEnd(w, now, zone);
    // A window that adds nothing past cursor is skipped, which also keeps cursor from moving back.
    if (!end || *end <= w.start || *end <= cursor) continue;
    if (w.start >= to) break;
    if (w.start > cursor) {
      if (!missing_start) missing_start = cursor;
      missing_end = w.start;
    }
    cursor = *end;
    if (cursor >= to) break;
  }
  if (cursor < to) {
    if (!missing_start) missing_start = cursor;
    missing_end = to;
  }
  if (!missing_start) return std::nullopt;
  return HistoryWindow{.start = *missing_start, .end = missing_end};
}

std::vector<Order> HistoryRows(const std::vector<Order>& rows, clock::Instant from,
                               clock::Instant to) {
  std::vector<Order> out;
  for (const Order& row : rows) {
    if (clock::IsZero(row.created_at) || row.created_at < from || row.created_at >= to) continue;
    out.push_back(row);
  }
  return out;
}

std::map<std::string, Order> CurrentByNumber(const std::vector<Order>& current) {
  std::map<std::string, Order> out;
  // The views point into current, not into out, so they stay valid while entries of out are
  // erased.
  std::set<std::string_view> twice;
  for (const Order& o : current) {
    if (o.number.empty()) continue;
    if (!out.emplace(o.number, o).second) twice.insert(o.number);
  }
  // A number seen twice does not tell which order is meant, so none of them is used.
  for (const std::string_view number : twice) out.erase(std::string(number));
  return out;
}

std::size_t FollowCurrent(std::vector<Order>& rows, const std::map<std::string, Order>& current) {
  std::size_t changed = 0;
  for (Order& row : rows) {
    const auto it = current.find(row.number);
    if (it == current.end() || !SameHistoryOrder(row, it->second)) continue;
    const Order& now = it->second;
    // A current order without a status leaves the row alone, and an empty payment never overwrites
    // a stored one.
    if (now.status.empty() || (row.status == now.status && row.payment == now.payment)) continue;
    row.status = now.status;
    if (!now.payment.empty()) row.payment = now.payment;
    ++changed;
  }
  return changed;
}

// Source, store, clock and zone are required; Current and Crawl do without opts_.current and
// opts_.local when these are absent.
errs::Result<std::unique_ptr<RangeHistory>> NewRangeHistory(HistoryOptions options) {
  if (!options.source) return errs::Fail(errs::New("shop: the range history needs a range source"));
  if (!options.store) return errs::Fail(errs::New("shop: the range history needs a history store"));
  if (!options.now) return errs::Fail(errs::New("shop: the range history needs a clock"));
  if (options.location == nullptr) {
    return errs::Fail(errs::New("shop: the range history needs the pharmacy's time zone"));
  }
  return std::unique_ptr<RangeHistory>(new RangeHistory(std::move(options)));
}

errs::Result<std::optional<HistorySnapshot>> RangeHistory::Load(const ctx::Context& c,
                                                                const tenant::ID& pharmacy) {
  errs::Result<std::optional<HistorySnapshot>> loaded;
  {
    sync::MutexLock lock(store_mu_);
    loaded = store_->LoadHistory(c, pharmacy);
  }
  if (loaded && *loaded) {
    HistorySnapshot& snapshot = **loaded;
    // A stored mark may claim more than the lines show. Here it is only taken back, never set, and
    // the correction stays in the loaded copy until a crawl saves it.
    for (const Order& row : snapshot.rows) {
      const auto it = snapshot.complete.find(row.number);
      if (it != snapshot.complete.end() && it->second && !HistoryComplete(row.lines)) {
        it->second = false;
      }
    }
  }
  return loaded;
}

errs::Result<void> RangeHistory::Save(const ctx::Context& c, const tenant::ID& pharmacy,
                                      const HistorySnapshot& snapshot) {
  sync::MutexLock lock(store_mu_);
  return store_->SaveHistory(c, pharmacy, snapshot);
}

errs::Result<std::vector<Order>> RangeHistory::OrdersInRange(const ctx::Context& c,
                                                             const tenant::ID& pharmacy,
                                                             clock::Instant from,
                                                             clock::Instant to) {
  KV_TRY(pharmacy.Validate());
  if (from >= to) return std::vector<Order>{};
  KV_ASSIGN_OR_RETURN(const std::optional<HistorySnapshot> stored, Load(c, pharmacy));
  const std::map<std::string, Order> current = Current(c, pharmacy);
  // Answered without work_, so a covered span does not wait for another caller's crawl.
  if (stored && !MissingRange(from, to, *stored, opts_.now(), opts_.location)) {
    std::vector<Order> rows = HistoryRows(stored->rows, from, to);
    // Rows the orders refresh shows changed are stored anew below.
    if (FollowCurrent(rows, current) == 0) return rows;
  }
  KV_TRY(work_.LockContext(c));
  // Adopts the lock taken in the line above, so that it is released on every way out of Crawl.
  sync::ScopedLock<contextlock::Mutex> slot(work_, sync::kAdoptLock);
  return Crawl(c, pharmacy, from, to, current);
}

std::map<std::string, Order> RangeHistory::Current(const ctx::Context& c,
                                                   const tenant::ID& pharmacy) {
  if (!opts_.current) return {};
  auto current = opts_.current->OrderSnapshots(c, pharmacy);
  // A failed read of the current orders is not passed on: the history is then answered as stored.
  if (!current) return {};
  return CurrentByNumber(*current);
}

errs::Result<std::vector<Order>> RangeHistory::Crawl(const ctx::Context& c,
                                                     const tenant::ID& pharmacy,
                                                     clock::Instant from, clock::Instant to,
                                                     const std::map<std::string, Order>& current) {
  // Another caller's crawl may have stored the span meanwhile.
  KV_ASSIGN_OR_RETURN(std::optional<HistorySnapshot> stored, Load(c, pharmacy));
  const clock::Instant now = opts_.now();
  HistoryWindow span{.start = from, .end = to, .read_at = now};
  // A stored row whose order changed since it was read follows the change;
  // the change counts as one, so the analytics take the rows again.
  const bool followed = stored && FollowCurrent(stored->rows, current) > 0;
  if (stored) {
    const std::optional<HistoryWindow> missing =
        MissingRange(from, to, *stored, now, opts_.location);
    if (!missing) {
      if (followed) {
        ++stored->revision;
        KV_TRY(Save(c, pharmacy, *stored));
      }
      return HistoryRows(stored->rows, from, to);
    }
    span.start = missing->start;
    span.end = missing->end;
  }
  KV_ASSIGN_OR_RETURN(const std::vector<Order> read,
                      opts_.source->OrdersInRange(c, pharmacy, span.start, span.end));

  // known points into old.rows, so old must stay alive and unchanged until the merge is done.
  const HistorySnapshot old = stored.value_or(HistorySnapshot{});
  // Rows read before whose lines carry names and amounts, by number.
  std::map<std::string_view, const Order*> known;
  for (const Order& row : old.rows) {
    if (HistoryNamed(row.lines) && HistoryQuantified(row.lines)) known[row.number] = &row;
  }
  // Attempts survive the read; a row never attempted keeps no entry.
  const auto take_attempt = [&old](HistorySnapshot& next, const std::string& number) {
    const auto it = old.attempted.find(number);
    if (it != old.attempted.end() && !clock::IsZero(it->second)) {
      next.attempted[number] = it->second;
    }
  };

  HistorySnapshot next;
  next.start = span.start;
  next.end = span.end;
  next.read_at = now;
  next.next_batch = old.next_batch;
  next.revision = old.revision + 1;
  next.published = old.published;
  for (const HistoryWindow& w : HistoryWindows(old)) {
    // A window wholly inside the new span is replaced by it; one that reaches beyond is kept
    // whole. For the span [10,20), the window [12,18) goes and [5,15) stays.
    if (w.start < span.start || w.end > span.end) next.windows.push_back(w);
  }
  next.windows.push_back(span);
  for (const Order& row : old.rows) {
    // A row without a creation instant counts as created before every span.
    if (!clock::IsZero(row.created_at) && row.created_at >= span.start &&
        row.created_at < span.end) {
      // Rows created in the span come from the new read alone, so an order the source no longer
      // returns drops out.
      continue;
    }
    next.rows.push_back(row);
    const auto it = old.complete.find(row.number);
    next.complete[row.number] = it != old.complete.end() && it->second;
    take_attempt(next, row.number);
  }
  for (const Order& fresh : read) {
    Order row = HistoryOrder(fresh);
    const auto it = known.find(row.number);
    // Reused lines spare the lookup below; the comparison keeps a number that now belongs to
    // another order from inheriting them.
    if (it != known.end() && SameHistoryOrder(*it->second, row)) {
      row.lines = it->second->lines;
    } else if (opts_.local) {
      KV_ASSIGN_OR_RETURN(row, RangeOrderWithLines(c, pharmacy, *opts_.local, std::move(row)));
    }
    // An incomplete row gets no entry of its own here; the lookup above reads a missing entry as
    // not complete.
    if (HistoryComplete(row.lines)) next.complete[row.number] = true;
    take_attempt(next, row.number);
    next.rows.push_back(std::move(row));
  }
  KV_TRY(Save(c, pharmacy, next));
  // Kept rows come first, then the newly read ones; the answer is not sorted by time.
  return HistoryRows(next.rows, from, to);
}

}  // namespace kalvento::integrations::shop
