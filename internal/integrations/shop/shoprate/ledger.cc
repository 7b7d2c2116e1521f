/*
 * Works out how long to hold back before the next call to a shop, weighing the shop's rate-limit
 * headers against the calls recorded here. Read and RetryAfter parse headers, Observe and Refused
 * feed the results into the ledger, and Sent adds each call. Gap and Forecast answer from that
 * state without recording a call, so the caller must still report it through Sent. The ledger
 * reads no clock: state is pruned to the time passed in, under the lock, before it is used.
 */
#include "internal/integrations/shop/shoprate/ledger.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace kalvento::integrations::shop::shoprate {
namespace {

using std::chrono::nanoseconds;

std::string_view TrimBlank(std::string_view s) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  const std::size_t first = s.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlank) - first + 1);
}

// A decimal integer with an optional sign; absent for anything else.
std::optional<std::int64_t> HeaderInt(const httpx::Header& header, std::string_view key) {
  if (!header.Has(key)) return std::nullopt;
  const std::string raw = header.Get(key);
  std::string_view text = TrimBlank(raw);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // The negative side reaches one further: a magnitude of 2^63 fits only as INT64_MIN, which is
  // returned as a constant because it cannot be cast first and negated afterwards.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  if (magnitude > limit) return std::nullopt;
  if (negative) return magnitude == limit ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  return static_cast<std::int64_t>(magnitude);
}

nanoseconds NotNegative(nanoseconds d) { return std::max(d, nanoseconds{0}); }

}  // namespace

// All three headers must be present and consistent, or the reading stays unknown with only its
// time set: remaining 101 of limit 100 drops the whole reading instead of being clamped.
Reading Read(const httpx::Header& header, clock::Instant at) {
  Reading r;
  r.at = at;
  const auto limit = HeaderInt(header, "X-RateLimit-Limit");
  const auto remaining = HeaderInt(header, "X-RateLimit-Remaining");
  const auto reset = HeaderInt(header, "X-RateLimit-Reset");
  if (!limit || !remaining || !reset) return r;
  if (*limit <= 0 || *remaining < 0 || *remaining > *limit) return r;
  if (*reset < 0 || *reset > kMaxReset.count()) return r;
  r.limit = *limit;
  r.remaining = *remaining;
  r.reset = std::chrono::seconds(*reset);
  r.known = true;
  return r;
}

// Zero seconds with true is a real answer; a missing header or one in date form gives false.
std::pair<std::chrono::seconds, bool> RetryAfter(const httpx::Header& header) {
  const auto seconds = HeaderInt(header, "Retry-After");
  if (!seconds || *seconds < 0) return {std::chrono::seconds{0}, false};
  return {std::chrono::seconds(*seconds), true};
}

// The caller holds mu_. Only the front of sent_ is tested, which relies on sends being recorded in
// time order. A bundle that expires exactly at the given time is gone, and losing the last one
// makes the ledger cold again.
void Ledger::Prune(clock::Instant at) {
  std::erase_if(bundles_, [&](const Bundle& b) { return !(b.expires > at); });
  if (bundles_.empty()) answers_ = 0;
  while (!sent_.empty() && !(sent_.front() > at - kWindow)) sent_.pop_front();
}

bool Ledger::Cold() const {
  return bundles_.empty() || (bundles_.size() == 1 && answers_ < kColdReadings);
}

void Ledger::Observe(const Reading& reading) {
  if (!reading.known) return;
  sync::MutexLock lock(mu_);
  Prune(reading.at);
  ++answers_;
  reset_until_ = reading.at + reading.reset;
  // The window's start is derived from its reset, so answers from one window land close together
  // and share a bundle. The lowest remaining is kept because answers can arrive out of order: 40
  // followed by a late 43 stays 40.
  const clock::Instant start = reading.at + reading.reset - kWindow;
  for (Bundle& b : bundles_) {
    const nanoseconds apart = b.start > start ? b.start - start : start - b.start;
    if (apart <= kSameWindow) {
      b.remaining = std::min(b.remaining, reading.remaining);
      return;
    }
  }
  if (bundles_.size() >= kMaxBundles) {
    std::sort(bundles_.begin(), bundles_.end(),
              [](const Bundle& a, const Bundle& b) { return a.start < b.start; });
    bundles_.erase(bundles_.begin());
  }
  bundles_.push_back(Bundle{start, reading.remaining, start + kWindow});
}

void Ledger::Refused(clock::Instant at, std::chrono::seconds retry_after, bool retry_after_known) {
  sync::MutexLock lock(mu_);
  Prune(at);
  bundles_.clear();
  answers_ = 0;
  clock::Instant end;
  if (retry_after_known) {
    end = at + std::min(retry_after, kMaxRetryAfter);
  } else if (reset_until_ > at) {
    end = reset_until_;
  } else {
    end = at + kWindow;
  }
  // A hold is only ever extended: if one runs to second 120, a refusal at second 10 asking for 30
  // seconds leaves it there.
  hold_until_ = std::max(hold_until_, end);
}

void Ledger::Sent(clock::Instant at) {
  sync::MutexLock lock(mu_);
  Prune(at);
  sent_.push_back(at);
}

std::chrono::nanoseconds Ledger::Gap(clock::Instant at) {
  sync::MutexLock lock(mu_);
  Prune(at);
  nanoseconds gap = NotNegative(hold_until_ - at);
  // With 60 sends in the window, the next one waits until the oldest of the last 60 leaves it.
  if (sent_.size() >= kOwnAllowance) {
    gap = std::max(gap, sent_[sent_.size() - kOwnAllowance] + kWindow - at);
  }
  if (Cold()) {
    if (!sent_.empty()) gap = std::max(gap, nanoseconds(sent_.back() + kColdSpacing - at));
  } else {
    std::optional<clock::Instant> earliest;
    for (const Bundle& b : bundles_) {
      if (b.remaining > kSharedReserve) continue;
      if (!earliest || b.expires < *earliest) earliest = b.expires;
    }
    if (earliest) gap = std::max(gap, nanoseconds(*earliest - at));
  }
  return NotNegative(gap);
}

std::chrono::nanoseconds Ledger::Forecast(clock::Instant at, std::int64_t count) {
  if (count <= 0) return nanoseconds{0};
  sync::MutexLock lock(mu_);
  Prune(at);
  const clock::Instant from = hold_until_ > at ? hold_until_ : at;

  // The sends are played through on a copy: from an empty history the first 60 go at once and the
  // 61st a whole window later.
  std::deque<clock::Instant> sends = sent_;
  clock::Instant u = from;
  for (std::int64_t i = 0; i < count; ++i) {
    if (sends.size() >= kOwnAllowance)
      u = std::max(u, sends[sends.size() - kOwnAllowance] + kWindow);
    sends.push_back(u);
    // Only the last 60 sends ever matter to the next one.
    if (sends.size() > kOwnAllowance) sends.pop_front();
  }
  const nanoseconds own = u - from;

  nanoseconds shared{0};
  if (Cold()) {
    shared = count * nanoseconds(kColdSpacing);
  } else {
    const Bundle* tight = nullptr;
    for (const Bundle& b : bundles_) {
      if (tight == nullptr || b.remaining < tight->remaining ||
          (b.remaining == tight->remaining && b.expires > tight->expires)) {
        tight = &b;
      }
    }
    const std::int64_t usable = std::max<std::int64_t>(tight->remaining - kSharedReserve, 0);
    if (usable < count) {
      // Rounds up to whole windows. The first opens when the tight bundle expires, and each one
      // after it adds kWindow.
      const std::int64_t further = (count - usable + kPerFurtherWindow - 1) / kPerFurtherWindow;
      shared = NotNegative(tight->expires - from) + (further - 1) * nanoseconds(kWindow);
    }
  }
  // Both limits run side by side, so the slower one counts, not their sum.
  return NotNegative((from - at) + std::max(own, shared));
}

std::vector<Bundle> Ledger::Bundles(clock::Instant at) {
  sync::MutexLock lock(mu_);
  Prune(at);
  std::vector<Bundle> out = bundles_;
  std::stable_sort(out.begin(), out.end(),
                   [](const Bundle& a, const Bundle& b) { return a.start < b.start; });
  return out;
}

}  // namespace kalvento::integrations::shop::shoprate
