/*
 * Decides for each request whether its session has been idle too long, from one record per key in
 * a mutex-guarded table. NewActivity applies the options to the table first; the operations then
 * only read its window, capacity and clock. A request for a known key goes through SeeRecord,
 * while a new key needs MakeRoom before its record is added. End marks a record instead of erasing
 * it, so the refusal lasts until a sweep finds the token expired.
 */
#include "internal/kernel/auth/activity.h"

#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/auth/errors.h"
#include "internal/kernel/auth/labels.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/enumtable/enumtable.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/platform/sync/sync.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::auth {
namespace {

// Nothing here sets ended back to false; an ended session stays refused for as long as its record
// exists.
struct Record {
  clock::Instant last_seen;
  clock::Instant token_expires;
  std::chrono::nanoseconds window{0};  // zero or less: the tracker's default
  bool ended = false;
};

// Callers see the code auth.session_idle_timeout, while the wrapped kErrSessionIdle keeps errs::Is
// working on the cause.
errs::Error IdleRefusal(std::string_view reason) {
  return apperr::Unauthenticated("auth.session_idle_timeout")
      .Wrap(errs::Errorf("%w: %s", kErrSessionIdle, reason));
}

// Carries no apperr code, unlike IdleRefusal, so a malformed call is not mistaken for an idle
// session.
errs::Error EmptyKey() { return errs::Errorf("%w: empty session key", kErrSessionActivity); }

errs::Error WindowNotPositive(std::chrono::nanoseconds window) {
  return errs::Errorf("%w: idle window %v is not positive", kErrSessionActivity, window);
}

}  // namespace

struct Activity::Table {
  std::chrono::nanoseconds window = kDefaultIdleWindow;
  std::int64_t capacity = kDefaultActivityCapacity;
  clock::NowFunc now = clock::Now;
  mutable sync::Mutex mu;
  // Looked up by the caller's view of the key: a key is longer than a
  // short string, so a copy per lookup allocated twice per request.
  struct KeyHash {
    using is_transparent = void;
    // A stored std::string converts to a view and hashes alike; lookup by view needs this together
    // with std::equal_to<>.
    std::size_t operator()(std::string_view key) const {
      return std::hash<std::string_view>{}(key);
    }
  };
  std::unordered_map<std::string, Record, KeyHash, std::equal_to<>> records KV_GUARDED_BY(mu);

  // Expiry is inclusive: a token that expires at 10:10:00 is dropped by a sweep at 10:10:00.
  void Sweep(clock::Instant now_at) KV_REQUIRES(mu) {
    std::erase_if(records, [now_at](const auto& r) { return r.second.token_expires <= now_at; });
  }
  // Call this only after the key was not found, or a full table would refuse known sessions too.
  // The sweep walks the whole table, so it runs only when there is no room.
  errs::Result<void> MakeRoom(clock::Instant now_at) KV_REQUIRES(mu) {
    const auto full = [this]() KV_REQUIRES(mu) {
      // End can push the size past capacity, hence >= and not ==. With capacity 2 and three
      // records, sweeping one still leaves the table full.
      return records.size() >= static_cast<std::size_t>(capacity);
    };
    if (!full()) return {};
    Sweep(now_at);
    if (!full()) return {};
    return errs::Fail(errs::Errorf("%w: tracking %d sessions, the configured maximum",
                                   kErrSessionActivity, capacity));
  }
};

namespace {

constexpr auto kActivityKinds = enumtable::Of<ActivityKind>({
    {ActivityKind::kForeground, "foreground"},
    {ActivityKind::kBackground, "background"},
});

}  // namespace

// A value outside the enum is not background activity.
std::string String(ActivityKind kind) {
  return std::string(kActivityKinds.NameOr(kind, "foreground"));
}

std::string ActivityKey(std::string_view token) {
  if (token.empty()) return "";
  ossl::SHA256Hash h;
  h.Update(labels::kSessionActivity);
  // The length is explicit because a view made from the bare literal would end before the zero
  // byte and add nothing to the hash.
  h.Update(std::string_view("\0", 1));
  h.Update(token);
  // Finished in place: the state is not wanted again, so no copy of it.
  std::string digest;
  h.Finish(digest);
  return encoding::kRawURLBase64.Encode(digest);
}

ActivityKind ActivityKindOf(std::string_view value) {
  // Only a value of White_Space alone (or none) is foreground activity.
  return textfold::TrimSpace(value).empty() ? ActivityKind::kForeground : ActivityKind::kBackground;
}

ActivityOption WithActivityClock(clock::NowFunc now) {
  return [now = std::move(now)](Activity& a) -> errs::Result<void> {
    // Checked here so that a missing clock fails construction and not the first request.
    if (!now) return errs::Fail(errs::Errorf("%w: no clock", kErrSessionActivity));
    a.table_->now = now;
    return {};
  };
}

ActivityOption WithIdleTimeout(std::chrono::nanoseconds window) {
  return [window](Activity& a) -> errs::Result<void> {
    if (window <= std::chrono::nanoseconds::zero()) return errs::Fail(WindowNotPositive(window));
    a.table_->window = window;
    return {};
  };
}

ActivityOption WithActivityCapacity(std::int64_t capacity) {
  return [capacity](Activity& a) -> errs::Result<void> {
    if (capacity < 1) {
      return errs::Fail(
          errs::Errorf("%w: capacity %d must be at least 1", kErrSessionActivity, capacity));
    }
    a.table_->capacity = capacity;
    return {};
  };
}

errs::Result<Activity> NewActivity(const std::vector<ActivityOption>& options) {
  Activity a(std::make_shared<Activity::Table>());
  // Options run in order, so the later of two of the same kind wins, and the first failure
  // abandons the table.
  for (const ActivityOption& option : options) KV_TRY(option(a));
  return a;
}

std::chrono::nanoseconds Activity::Window() const { return table_->window; }

std::size_t Activity::Len() const {
  sync::MutexLock lock(table_->mu);
  return table_->records.size();
}

errs::Result<void> Activity::Configure(std::string_view key, clock::Instant token_expires,
                                       std::chrono::nanoseconds window) const {
  if (key.empty()) return errs::Fail(EmptyKey());
  if (window <= std::chrono::nanoseconds::zero()) return errs::Fail(WindowNotPositive(window));
  Table& t = *table_;
  sync::MutexLock lock(t.mu);
  if (auto it = t.records.find(key); it != t.records.end()) {
    // last_seen and ended are left alone: a window cut from 30 to 5 minutes is measured from the
    // last activity, not from this call.
    it->second.window = window;
    it->second.token_expires = token_expires;
    return {};
  }
  // Known keys have returned by now, so a full tracker refuses new sessions only.
  const clock::Instant now_at = t.now();
  KV_TRY(t.MakeRoom(now_at));
  t.records.emplace(std::string(key), Record{now_at, token_expires, window, false});
  return {};
}

namespace {

// A request of a known session at now_at: refused when ended or idle for
// its window (which ends it), else a foreground request renews it.
errs::Result<void> SeeRecord(Record& r, std::chrono::nanoseconds default_window,
                             clock::Instant now_at, ActivityKind kind) {
  if (r.ended) return errs::Fail(IdleRefusal("session was already invalidated"));
  const std::chrono::nanoseconds window =
      r.window > std::chrono::nanoseconds::zero() ? r.window : default_window;
  // Reaching the window already counts as idle. Last seen at 10:00:00 with 15 minutes, a request
  // at 10:14:59 passes and one at 10:15:00 ends the session.
  if (clock::Sub(now_at, r.last_seen) >= window) {
    r.ended = true;
    return errs::Fail(IdleRefusal("no activity for longer than the window"));
  }
  // A background request is accepted without moving last_seen, so polling every minute still runs
  // into the window.
  if (kind == ActivityKind::kForeground) r.last_seen = now_at;
  return {};
}

}  // namespace

errs::Result<void> Activity::Seen(std::string_view key, clock::Instant token_expires,
                                  ActivityKind kind) const {
  if (key.empty()) return errs::Fail(EmptyKey());
  Table& t = *table_;
  sync::MutexLock lock(t.mu);
  // Read under the lock, so readings and record updates happen in the same order. Otherwise a
  // request that read 10:15:01 could end a session last seen at 10:00 while one that read 10:14
  // was still waiting to renew it.
  const clock::Instant now_at = t.now();
  if (auto it = t.records.find(key); it != t.records.end()) {
    // token_expires is not stored for a known key; the calls that take a window update it.
    return SeeRecord(it->second, t.window, now_at, kind);
  }
  KV_TRY(t.MakeRoom(now_at));
  // The first request sets last_seen whatever its kind, and the default window is copied into the
  // record.
  t.records.emplace(std::string(key), Record{now_at, token_expires, t.window, false});
  return {};
}

errs::Result<void> Activity::SeenWithin(std::string_view key, clock::Instant token_expires,
                                        std::chrono::nanoseconds window, ActivityKind kind) const {
  if (key.empty()) return errs::Fail(EmptyKey());
  if (window <= std::chrono::nanoseconds::zero()) return errs::Fail(WindowNotPositive(window));
  Table& t = *table_;
  sync::MutexLock lock(t.mu);
  const clock::Instant now_at = t.now();
  if (auto it = t.records.find(key); it != t.records.end()) {
    Record& r = it->second;
    // Stored before SeeRecord so that this request is judged by the new window; the values stay
    // even when it is refused.
    r.window = window;
    r.token_expires = token_expires;
    return SeeRecord(r, t.window, now_at, kind);
  }
  // A record made now has been idle for no time at all: Seen would accept
  // it and change nothing.
  KV_TRY(t.MakeRoom(now_at));
  t.records.emplace(std::string(key), Record{now_at, token_expires, window, false});
  return {};
}

errs::Result<bool> Activity::SeenIfHeld(std::string_view key, clock::Instant token_expires,
                                        std::optional<std::chrono::nanoseconds> window,
                                        ActivityKind kind) const {
  if (key.empty()) return false;
  Table& t = *table_;
  sync::MutexLock lock(t.mu);
  const auto it = t.records.find(key);
  if (it == t.records.end()) return false;
  Record& r = it->second;
  if (window) {
    // Reached only for a held key, so an unknown one answers false even with a bad window. Failing
    // before the assignments leaves the record as it was.
    if (*window <= std::chrono::nanoseconds::zero()) return errs::Fail(WindowNotPositive(*window));
    r.window = *window;
    r.token_expires = token_expires;
  }
  // A refusal leaves as an error, so false means only that no record is held.
  KV_TRY(SeeRecord(r, t.window, t.now(), kind));
  return true;
}

bool Activity::Holds(std::string_view key) const {
  if (key.empty()) return false;
  Table& t = *table_;
  sync::MutexLock lock(t.mu);
  return t.records.contains(key);
}

void Activity::End(std::string_view key, clock::Instant token_expires) const {
  if (key.empty()) return;
  Table& t = *table_;
  sync::MutexLock lock(t.mu);
  const clock::Instant now_at = t.now();
  if (auto it = t.records.find(key); it != t.records.end()) {
    // The mark is enough, because SeeRecord tests ended before it looks at the window.
    it->second.ended = true;
    return;
  }
  // Sweeps even below capacity and does not check the size afterwards: the ended session must be
  // remembered, so the table may outgrow its capacity.
  t.Sweep(now_at);
  t.records.emplace(std::string(key),
                    Record{now_at, token_expires, std::chrono::nanoseconds(0), true});
}

}  // namespace kalvento::auth
