#include "internal/integrations/telemedicine/pacing/coordinator.h"

#include <date/date.h>
#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <span>
#include <utility>

#include "internal/platform/textfold/textfold.h"

namespace kalvento::integrations::telemedicine::pacing {

namespace {

bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

// Non-negative decimal seconds ("120", "1.5", ".5", "+2"), truncated to
// nanoseconds; a value far beyond any throttle comes out as one hour, which
// every caller bounds anyway.
std::optional<std::chrono::nanoseconds> DecimalSeconds(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? "" : text.substr(dot + 1);
  if (whole.empty() && fraction.empty()) return std::nullopt;
  if (!std::all_of(whole.begin(), whole.end(), IsDigit) ||
      !std::all_of(fraction.begin(), fraction.end(), IsDigit)) {
    return std::nullopt;
  }
  const std::string_view significant =
      whole.substr(std::min(whole.find_first_not_of('0'), whole.size()));
  if (significant.size() > 6) return std::chrono::hours(1);
  std::int64_t seconds = 0;
  for (char ch : significant) seconds = seconds * 10 + (ch - '0');
  std::int64_t nanos = 0;
  for (std::size_t i = 0; i < 9; ++i) {
    nanos = nanos * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  }
  return std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos);
}

// Reads the text of an HTTP date piece by piece.
class DateCursor {
 public:
  explicit DateCursor(std::string_view text) : rest_(text) {}
  bool Literal(std::string_view word) {
    if (!rest_.starts_with(word)) return false;
    rest_.remove_prefix(word.size());
    return true;
  }
  // Exactly n digits.
  std::optional<int> Digits(std::size_t n) {
    if (rest_.size() < n) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (!IsDigit(rest_[i])) return std::nullopt;
      value = value * 10 + (rest_[i] - '0');
    }
    rest_.remove_prefix(n);
    return value;
  }
  // One of the words; answers its position.
  std::optional<int> OneOf(std::span<const std::string_view> words) {
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (Literal(words[i])) return static_cast<int>(i);
    }
    return std::nullopt;
  }
  bool AtEnd() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

constexpr std::string_view kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::string_view kLongDays[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                          "Friday", "Saturday", "Sunday"};
constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct DateParts {
  std::optional<int> year, month, day, hour, minute, second;
};

bool TimeOfDay(DateCursor& in, DateParts& p) {
  p.hour = in.Digits(2);
  if (!p.hour || !in.Literal(":")) return false;
  p.minute = in.Digits(2);
  if (!p.minute || !in.Literal(":")) return false;
  p.second = in.Digits(2);
  return p.second.has_value();
}

std::optional<clock::Instant> Assemble(const DateParts& p) {
  if (!p.year || !p.month || !p.day || !p.hour || !p.minute || !p.second) return std::nullopt;
  const date::year_month_day ymd{date::year(*p.year), date::month(*p.month + 1),
                                 date::day(static_cast<unsigned>(*p.day))};
  if (!ymd.ok() || *p.hour > 23 || *p.minute > 59 || *p.second > 60) return std::nullopt;
  const auto t = clock::FromCivil(clock::Civil{.year = *p.year,
                                               .month = *p.month + 1,
                                               .day = *p.day,
                                               .hour = *p.hour,
                                               .minute = *p.minute,
                                               .second = *p.second},
                                  clock::UTC());
  if (t) return *t;
  // A date outside the instants still lies on one side of now.
  return *p.year < 1970 ? clock::Instant::min() : clock::Instant::max();
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<clock::Instant> IMFFixdate(std::string_view text) {
  DateCursor in(text);
  DateParts p;
  if (!in.OneOf(kDays) || !in.Literal(", ")) return std::nullopt;
  if (!(p.day = in.Digits(2)) || !in.Literal(" ")) return std::nullopt;
  if (!(p.month = in.OneOf(kMonths)) || !in.Literal(" ")) return std::nullopt;
  if (!(p.year = in.Digits(4)) || !in.Literal(" ")) return std::nullopt;
  if (!TimeOfDay(in, p) || !in.Literal(" GMT") || !in.AtEnd()) return std::nullopt;
  return Assemble(p);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"; years 69 to 99 are of the 1900s.
std::optional<clock::Instant> RFC850Date(std::string_view text) {
  DateCursor in(text);
  DateParts p;
  if (!in.OneOf(kLongDays) || !in.Literal(", ")) return std::nullopt;
  if (!(p.day = in.Digits(2)) || !in.Literal("-")) return std::nullopt;
  if (!(p.month = in.OneOf(kMonths)) || !in.Literal("-")) return std::nullopt;
  if (!(p.year = in.Digits(2)) || !in.Literal(" ")) return std::nullopt;
  *p.year += *p.year >= 69 ? 1900 : 2000;
  if (!TimeOfDay(in, p) || !in.Literal(" GMT") || !in.AtEnd()) return std::nullopt;
  return Assemble(p);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<clock::Instant> AsctimeDate(std::string_view text) {
  DateCursor in(text);
  DateParts p;
  if (!in.OneOf(kDays) || !in.Literal(" ")) return std::nullopt;
  if (!(p.month = in.OneOf(kMonths)) || !in.Literal(" ")) return std::nullopt;
  p.day = in.Literal(" ") ? in.Digits(1) : in.Digits(2);
  if (!p.day || !in.Literal(" ") || !TimeOfDay(in, p) || !in.Literal(" ")) return std::nullopt;
  if (!(p.year = in.Digits(4)) || !in.AtEnd()) return std::nullopt;
  return Assemble(p);
}

std::optional<clock::Instant> HTTPDate(std::string_view text) {
  if (auto t = IMFFixdate(text)) return t;
  if (auto t = RFC850Date(text)) return t;
  return AsctimeDate(text);
}

}  // namespace

std::chrono::nanoseconds Bounded(std::chrono::nanoseconds d) {
  if (d < std::chrono::nanoseconds::zero()) return kDefaultThrottle;
  return std::min(d, kLongestThrottle);
}

std::optional<std::chrono::nanoseconds> RetryAfterHeader(std::string_view header,
                                                         clock::Instant now) {
  const std::string_view text = textfold::TrimSpace(header);
  if (text.empty()) return std::nullopt;
  if (auto seconds = DecimalSeconds(text)) return seconds;
  if (auto date = HTTPDate(text)) {
    if (*date <= now) return std::chrono::nanoseconds::zero();
    return *date - now;
  }
  return std::nullopt;
}

errs::Error StoodDown(std::string_view reason) {
  return errs::Errorf("%w: %s", kErrStoodDown, reason);
}

errs::Result<std::unique_ptr<Coordinator>> Coordinator::New(std::shared_ptr<Clock> clock,
                                                            Gate gate) {
  if (clock == nullptr) return std::unexpected(kErrNoClock);
  return std::unique_ptr<Coordinator>(new Coordinator(std::move(clock), std::move(gate)));
}

Coordinator::Coordinator(std::shared_ptr<Clock> clock, Gate gate)
    : clock_(std::move(clock)), gate_(std::move(gate)) {
  auto [pump_ctx, stop] = ctx::WithCancel(ctx::Background());
  pump_ctx_ = std::move(pump_ctx);
  stop_pump_ = std::move(stop);
}

Coordinator::~Coordinator() { Close(); }

void Coordinator::Close() {
  std::jthread pump;
  {
    sync::MutexLock lock(mu_);
    closed_ = true;
    RefuseQueued();
    pump = std::move(pump_);
  }
  stop_pump_();
  wake_.NotifyAll();
  if (pump.joinable()) pump.join();
}

errs::Result<void> Coordinator::Schedule(const ctx::Context& c, const Work& work) {
  Lane lane = LaneOf(c);
  const bool background = lane.IsBackground();
  if (background) {
    if (std::optional<std::string> reason = StandDownReason()) {
      return std::unexpected(StoodDown(*reason));
    }
  }
  auto ticket = std::make_shared<Ticket>(std::move(lane));
  {
    sync::MutexLock lock(mu_);
    if (closed_) return std::unexpected(kErrClosed);
    queue_.push_back(ticket);
    if (!pump_.joinable()) pump_ = std::jthread([this] { Pump(); });
  }
  wake_.NotifyAll();
  if (errs::Error err = ticket->ready.Wait(c)) {
    bool queued = false;
    {
      sync::MutexLock lock(mu_);
      queued = Abandon(ticket.get());
    }
    // Already taken by the pump: it waits for this signal to move on.
    if (!queued) ticket->done.Fire();
    return std::unexpected(err);
  }
  struct DoneOnExit {
    Ticket* ticket;
    ~DoneOnExit() { ticket->done.Fire(); }
  } done_on_exit{ticket.get()};
  {
    sync::MutexLock lock(mu_);
    if (ticket->refused) return std::unexpected(ticket->refused);
  }
  return work(c);
}

void Coordinator::Pump() {
  try {
    for (;;) {
      std::shared_ptr<Ticket> ticket;
      {
        sync::MutexLock lock(mu_);
        if (ctx::Wait(pump_ctx_, lock, wake_,
                      [this]() KV_REQUIRES(mu_) { return closed_ || !queue_.empty(); })) {
          return;
        }
        if (closed_) return;
        ticket = Next();
      }
      Admit(*ticket, pump_ctx_);
      if (ticket->done.Wait(pump_ctx_)) return;
    }
  } catch (...) {
    // A pump that cannot go on must not leave callers waiting for it.
    sync::MutexLock lock(mu_);
    closed_ = true;
    RefuseQueued();
  }
}

void Coordinator::Admit(Ticket& ticket, const ctx::Context& pump) {
  errs::Error refused;
  try {
    std::chrono::nanoseconds owed{0};
    {
      sync::MutexLock lock(mu_);
      const clock::Instant now = clock_->Now();
      if (!clock::IsZero(last_started_at_)) owed = last_started_at_ + kMinStartGap - now;
      if (!clock::IsZero(blocked_until_)) owed = std::max(owed, blocked_until_ - now);
    }
    if (owed > std::chrono::nanoseconds::zero()) refused = clock_->Sleep(pump, owed);
    if (!refused && gate_) {
      if (HostBudget* budget = gate_()) {
        if (auto reserved = budget->Reserve(pump); !reserved) refused = reserved.error();
      }
    }
  } catch (...) {
    refused = kErrClosed;
  }
  {
    sync::MutexLock lock(mu_);
    if (refused) {
      // Only Close ends the pump's context.
      ticket.refused = kErrClosed;
    } else {
      last_started_at_ = clock_->Now();
      if (ticket.lane.IsBackground()) background_starts_.push_back(last_started_at_);
    }
  }
  ticket.ready.Fire();
}

std::shared_ptr<Coordinator::Ticket> Coordinator::Next() {
  auto it = std::find_if(queue_.begin(), queue_.end(),
                         [](const auto& t) { return !t->lane.IsBackground(); });
  if (it == queue_.end()) it = queue_.begin();
  std::shared_ptr<Ticket> ticket = std::move(*it);
  queue_.erase(it);
  return ticket;
}

bool Coordinator::Abandon(const Ticket* ticket) {
  auto it = std::find_if(queue_.begin(), queue_.end(),
                         [ticket](const auto& t) { return t.get() == ticket; });
  if (it == queue_.end()) return false;
  queue_.erase(it);
  return true;
}

void Coordinator::RefuseQueued() {
  for (const std::shared_ptr<Ticket>& ticket : queue_) {
    ticket->refused = kErrClosed;
    ticket->ready.Fire();
  }
  queue_.clear();
}

std::optional<std::string> Coordinator::StandDownReason() {
  sync::MutexLock lock(mu_);
  const clock::Instant now = clock_->Now();
  if (now < blocked_until_) return "the source is throttling";
  if (BackgroundSpent(now) >= kBackgroundBudget) return "the minute's background budget is spent";
  return std::nullopt;
}

std::size_t Coordinator::BackgroundSpent(clock::Instant now) {
  const clock::Instant since = now - kBackgroundWindow;
  std::erase_if(background_starts_, [since](clock::Instant t) { return t <= since; });
  return background_starts_.size();
}

void Coordinator::ThrottleFor(std::chrono::nanoseconds d) {
  sync::MutexLock lock(mu_);
  const clock::Instant until = clock_->Now() + Bounded(d);
  if (until > blocked_until_) blocked_until_ = until;
}

std::chrono::nanoseconds Coordinator::RetryAfter(const httpx::Header* answer,
                                                 std::string_view body) {
  if (answer != nullptr) {
    if (auto wait = RetryAfterHeader(answer->Get("Retry-After"), clock_->Now())) {
      return Bounded(*wait);
    }
  }
  static const re2::RE2 kRetryIn(R"((?i)retry\s+in\s+(\d+))");
  std::string digits;
  if (!re2::RE2::PartialMatch(re2::StringPiece(body.data(), body.size()), kRetryIn, &digits)) {
    return kDefaultThrottle;
  }
  std::int64_t seconds = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
  if (ec != std::errc() || end != digits.data() + digits.size()) return kDefaultThrottle;
  if (seconds > kLongestThrottle.count() / 1'000'000'000) return kLongestThrottle;
  return Bounded(std::chrono::seconds(seconds));
}

clock::Instant Coordinator::ThrottledUntil() const {
  sync::MutexLock lock(mu_);
  return blocked_until_;
}

std::size_t Coordinator::Waiting() const {
  sync::MutexLock lock(mu_);
  return queue_.size();
}

}  // namespace kalvento::integrations::telemedicine::pacing
