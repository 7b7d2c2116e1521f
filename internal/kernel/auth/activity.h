#pragma once

// Idle tracking: one record per session, keyed by a one-way activity key of
// its token, so that a session ends after a period without user activity and
// an ended session stays refused for the rest of its token's life. In
// memory only; a restart starts every session afresh.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::auth {

inline constexpr std::chrono::minutes kDefaultIdleWindow{15};
inline constexpr std::size_t kDefaultActivityCapacity = 100000;

// Background activity (polling, the change feed) does not extend the window.
enum class ActivityKind : std::uint8_t { kForeground = 0, kBackground = 1 };
// "background" for 1, "foreground" for anything else.
std::string String(ActivityKind kind);

// The key under which the tracker records a token: unpadded base64url of
// SHA-256 over a fixed label, one zero byte and the token; empty for an
// empty token.
std::string ActivityKey(std::string_view token);
// Background when the marker header's value is not blank.
ActivityKind ActivityKindOf(std::string_view header_value);

class Activity;
using ActivityOption = std::function<errs::Result<void>(Activity&)>;
ActivityOption WithActivityClock(clock::NowFunc now);
ActivityOption WithIdleTimeout(std::chrono::nanoseconds window);
ActivityOption WithActivityCapacity(std::int64_t capacity);

errs::Result<Activity> NewActivity(const std::vector<ActivityOption>& options = {});

// A handle: copies share one table and lock. Every operation serialises on
// the lock and reads the clock once.
class Activity {
 public:
  // The default idle window.
  std::chrono::nanoseconds Window() const;
  std::size_t Len() const;

  // Sets a session's idle window and token expiry, creating its record when
  // it is new. Plain failures for an empty key, a window that is not
  // positive and a full tracker.
  errs::Result<void> Configure(std::string_view key, clock::Instant token_expires,
                               std::chrono::nanoseconds window) const;
  // Records a request of the session: auth.session_idle_timeout when it was
  // ended or has been idle for its window; plain failures for an empty key
  // and a full tracker.
  errs::Result<void> Seen(std::string_view key, clock::Instant token_expires,
                          ActivityKind kind) const;
  // Configure and then Seen as one operation: one turn of the lock, one
  // look-up and one reading of the clock, for the request that re-applies
  // the stored window on its way through. Answers what the two calls in a
  // row would answer.
  errs::Result<void> SeenWithin(std::string_view key, clock::Instant token_expires,
                                std::chrono::nanoseconds window, ActivityKind kind) const;
  // Seen (no window) or SeenWithin (a window) of a session the tracker may
  // know only from an earlier process, with the look-up Holds makes in the
  // same turn of the lock: a key without a record is left without one and
  // answered false; a held key is answered true, or with what the call
  // would answer.
  errs::Result<bool> SeenIfHeld(std::string_view key, clock::Instant token_expires,
                                std::optional<std::chrono::nanoseconds> window,
                                ActivityKind kind) const;
  // Ends the session, remembering it even when it was unknown; never fails.
  void End(std::string_view key, clock::Instant token_expires) const;
  // Whether the tracker holds a record of the key, live or ended: a session
  // this tracker configured, saw or ended.
  bool Holds(std::string_view key) const;

  struct Table;

 private:
  friend errs::Result<Activity> NewActivity(const std::vector<ActivityOption>& options);
  friend ActivityOption WithActivityClock(clock::NowFunc now);
  friend ActivityOption WithIdleTimeout(std::chrono::nanoseconds window);
  friend ActivityOption WithActivityCapacity(std::int64_t capacity);
  explicit Activity(std::shared_ptr<Table> table) : table_(std::move(table)) {}

  std::shared_ptr<Table> table_;
};

}  // namespace kalvento::auth
