#include "internal/integrations/telemedicine/pacing/warm_set.h"

#include <algorithm>

namespace kalvento::integrations::telemedicine::pacing {

namespace {
constexpr std::chrono::nanoseconds kLeastWarmPeriod = std::chrono::seconds(30);
}  // namespace

std::chrono::nanoseconds WarmPeriod(std::chrono::nanoseconds window) {
  if (window <= std::chrono::nanoseconds::zero()) return kLeastWarmPeriod;
  // 0.4 of the window exactly, halves rounded away from zero; split so that
  // no window overflows on the way.
  const std::int64_t tenths = window.count() / 10;
  const std::int64_t rest = window.count() % 10 * 4;
  const auto period = std::chrono::nanoseconds(tenths * 4 + rest / 10 + (rest % 10 >= 5 ? 1 : 0));
  return std::max(period, kLeastWarmPeriod);
}

WarmSet::WarmSet(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

void WarmSet::Register(Cell cell) {
  sync::MutexLock lock(mu_);
  auto it = entries_.find(cell.key);
  if (it != entries_.end()) {
    it->second.cell = std::move(cell);
    return;
  }
  std::string key = cell.key;
  order_.push_back(key);
  entries_.emplace(std::move(key), Entry{std::move(cell)});
}

void WarmSet::NoteRead(const std::string& key) {
  sync::MutexLock lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  it->second.last_read_at = clock_->Now();
  it->second.read = true;
}

void WarmSet::NoteCost(const std::string& key, std::int64_t cost) {
  sync::MutexLock lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  it->second.cost = std::max<std::int64_t>(cost, 0);
}

void WarmSet::Seed(const std::vector<std::string>& keys) {
  sync::MutexLock lock(mu_);
  const clock::Instant now = clock_->Now();
  for (const std::string& key : keys) {
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.read) continue;
    it->second.last_read_at = now;
    it->second.read = true;
  }
}

std::vector<WarmSet::Entry*> WarmSet::Demanded(clock::Instant now) {
  std::vector<Entry*> out;
  for (const std::string& key : order_) {
    Entry& e = entries_.at(key);
    if (e.cost <= kMaxDemandedCost && e.read && now - e.last_read_at <= kDemandLasts) {
      out.push_back(&e);
    }
  }
  return out;
}

std::optional<Cell> WarmSet::Due() {
  sync::MutexLock lock(mu_);
  const clock::Instant now = clock_->Now();
  const Entry* best = nullptr;
  std::chrono::nanoseconds best_overdue{};
  for (Entry* e : Demanded(now)) {
    const std::optional<clock::Instant> fetched = e->cell.fetched_at();
    if (!fetched) return e->cell;
    const std::chrono::nanoseconds overdue = now - *fetched - e->cell.period;
    if (overdue < std::chrono::nanoseconds::zero()) continue;
    if (best == nullptr || overdue > best_overdue) {
      best = e;
      best_overdue = overdue;
    }
  }
  if (best == nullptr) return std::nullopt;
  return best->cell;
}

std::optional<clock::Instant> WarmSet::NextDueAt() {
  sync::MutexLock lock(mu_);
  const clock::Instant now = clock_->Now();
  std::optional<clock::Instant> earliest;
  for (Entry* e : Demanded(now)) {
    const std::optional<clock::Instant> fetched = e->cell.fetched_at();
    const clock::Instant due = fetched ? std::max(now, *fetched + e->cell.period) : now;
    if (!earliest || due < *earliest) earliest = due;
  }
  return earliest;
}

std::optional<clock::Instant> WarmSet::OldestFetchedAt() {
  sync::MutexLock lock(mu_);
  std::optional<clock::Instant> oldest;
  for (Entry* e : Demanded(clock_->Now())) {
    const std::optional<clock::Instant> fetched = e->cell.fetched_at();
    if (!fetched) return std::nullopt;
    if (!oldest || *fetched < *oldest) oldest = fetched;
  }
  return oldest;
}

std::size_t WarmSet::Size() {
  sync::MutexLock lock(mu_);
  return entries_.size();
}

}  // namespace kalvento::integrations::telemedicine::pacing
