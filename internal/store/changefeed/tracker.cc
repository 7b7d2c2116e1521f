/*
 * Numbers every change from one counter shared by all tenants and stores, per topic, the number of
 * its latest change: in the tenant's own state, or in one global map for the platform scope.
 * Publish records changes at once, while Watch stores a deadline that a later read turns into a
 * change. A read expires deadlines first, then compares the stored numbers with the one in the
 * caller's cursor and hands back a new cursor. Write listeners are a separate path with a lock of
 * their own.
 */
#include "internal/store/changefeed/tracker.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <utility>

#include "internal/platform/encoding/base64.h"
#include "internal/platform/format/format.h"
#include "internal/platform/ossl/random.h"
#include "internal/platform/sync/sync.h"
#include "internal/store/changefeed/topics.h"
#include "internal/store/tenant_check.h"

namespace kalvento::store::changefeed {
namespace {

constexpr std::size_t kMaxCursorChars = 256;
constexpr std::size_t kEpochChars = 26;
constexpr std::string_view kBase32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// The table's own view of a known topic name, which the maps may keep;
// nullopt for an unknown name.
std::optional<std::string_view> Known(std::string_view name) {
  for (std::string_view t : Topics()) {
    // Returns t and not name, since a map key is only a view and would otherwise point into the
    // caller's memory.
    if (t == name) return t;
  }
  return std::nullopt;
}

// The whole text must be digits: "12x" stops before the end, and a number beyond 64 bits reports
// an error, so both give nullopt. Leading zeros pass, "007" being read as 7, which is why
// DecodeCursor compares the generation with its text again.
std::optional<std::uint64_t> ParseUint(std::string_view text) {
  std::uint64_t v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return v;
}

}  // namespace

// The parts need no escaping, because the constructor admits no colon in an epoch.
std::string EncodeCursor(const Cursor& c) {
  return encoding::kRawURLBase64.Encode(
      format::Sprintf("%s:%d:%d:%t", c.epoch, c.generation, c.revision, c.administrative));
}

std::optional<Cursor> DecodeCursor(std::string_view text) {
  // Checked before decoding, so that an overlong text costs no decoding work.
  if (text.size() > kMaxCursorChars) return std::nullopt;
  auto raw = encoding::kRawURLBase64.DecodeLenient(text);
  if (!raw) return std::nullopt;
  std::vector<std::string_view> parts;
  std::string_view rest = *raw;
  while (true) {
    const std::size_t colon = rest.find(':');
    // Without a further colon, substr takes all that is left, so the last part is stored before
    // the loop ends. The parts are views into raw, and the epoch is copied into a string before
    // raw goes away.
    parts.push_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  if (parts.size() != 4) return std::nullopt;
  auto generation = ParseUint(parts[1]);
  auto revision = ParseUint(parts[2]);
  if (!generation || !revision || (parts[3] != "true" && parts[3] != "false")) {
    return std::nullopt;
  }
  // The generation must be written exactly as the tracker writes it.
  if (std::to_string(*generation) != parts[1]) return std::nullopt;
  return Cursor{.epoch = std::string(parts[0]),
                .generation = *generation,
                .revision = *revision,
                .administrative = parts[3] == "true"};
}

Tracker::Tracker(clock::NowFunc now, std::string epoch)
    : now_(now ? std::move(now) : clock::NowFunc(clock::Now)), epoch_(std::move(epoch)) {
  // Tests the member, because the parameter has already been moved from.
  const bool valid = epoch_.size() == kEpochChars &&
                     std::all_of(epoch_.begin(), epoch_.end(),
                                 [](char c) { return kBase32.find(c) != std::string_view::npos; });
  if (!valid) throw errs::Panic("datachanges: a tracker epoch is 26 characters of A-Z and 2-7");
}

std::unique_ptr<Tracker> New(clock::NowFunc now) {
  // One byte is drawn for each letter; a byte of 200, for example, leaves 8 modulo 32 and gives
  // "I".
  auto bytes = ossl::RandomBytes(kEpochChars);
  if (!bytes) throw errs::Panic("datachanges: no random epoch: " + bytes.error().Message());
  std::string epoch;
  // 256 is a multiple of 32, so each letter is uniform.
  for (unsigned char b : *bytes) epoch.push_back(kBase32[b % kBase32.size()]);
  return std::make_unique<Tracker>(std::move(now), std::move(epoch));
}

// Each call takes a new serial, which serves as the time of last use and, for a new state, as its
// generation. No two states therefore share a generation: a tenant dropped and made again gets a
// higher one, and cursors from before the loss answer a reset instead of missing changes.
Tracker::State& Tracker::Scope(const tenant::ID& tenant) {
  ++serial_;
  if (auto it = tenants_.find(tenant); it != tenants_.end()) {
    it->second.used = serial_;
    return it->second;
  }
  if (tenants_.size() >= kCapacity) {
    auto oldest = tenants_.end();
    for (auto it = tenants_.begin(); it != tenants_.end(); ++it) {
      // The platform's state is never dropped, as its pending deadlines concern every tenant.
      // Tenant reads expire it without renewing its last use, so it would otherwise look old.
      if (it->first.IsPlatform()) continue;
      if (oldest == tenants_.end() || it->second.used < oldest->second.used) oldest = it;
    }
    if (oldest != tenants_.end()) tenants_.erase(oldest);
  }
  State& state = tenants_[tenant];
  state.generation = serial_;
  state.used = serial_;
  return state;
}

void Tracker::Expire(State& state, bool platform, clock::Instant now) {
  auto& target = Target(state, platform);
  // Revisions follow the table's order, so that one read expires alike
  // however the map is laid out.
  for (std::string_view topic : Topics()) {
    auto it = state.expires.find(topic);
    // A deadline equal to now has passed. Erasing it below makes it count as one change only.
    if (it == state.expires.end() || it->second > now) continue;
    target[topic] = ++revision_;
    state.expires.erase(it);
  }
}

void Tracker::Publish(const tenant::ID& tenant, std::span<const std::string_view> topics) {
  if (!store::RequireTenant(tenant)) return;
  sync::MutexLock lock(mu_);
  State& state = Scope(tenant);
  auto& target = Target(state, tenant.IsPlatform());
  for (std::string_view name : topics) {
    // With the counter at 7, publishing "orders" and "locks" stores 8 and 9; a topic named twice
    // keeps the higher number.
    if (auto topic = Known(name)) target[*topic] = ++revision_;
  }
}

void Tracker::OnWritten(WrittenFunc listener) {
  sync::WriterMutexLock lock(listeners_mu_);
  listeners_.push_back(std::move(listener));
}

void Tracker::Written(const tenant::ID& tenant, std::string_view collection) {
  // Held while the listeners run, so a listener must not call OnWritten, which would wait for this
  // same lock.
  sync::ReaderMutexLock lock(listeners_mu_);
  for (const WrittenFunc& listener : listeners_) listener(tenant, collection);
}

void Tracker::Watch(const tenant::ID& tenant, std::string_view name, clock::Instant at) {
  auto topic = Known(name);
  if (!topic || !store::RequireTenant(tenant)) return;
  // The clock is read before locking, so the supplied function never runs under mu_.
  const clock::Instant now = now_();
  sync::MutexLock lock(mu_);
  if (at <= now) return;
  State& state = Scope(tenant);
  // try_emplace leaves an existing deadline alone, and the next line only moves it forward: 10:05
  // followed by 10:02 becomes 10:02, while the reverse order stays at 10:02.
  auto [it, inserted] = state.expires.try_emplace(*topic, at);
  if (!inserted && at < it->second) it->second = at;
}

errs::Result<Snapshot> Tracker::Read(const ctx::Context& ctx, const tenant::ID& tenant,
                                     std::string_view cursor) {
  return ReadAs(ctx, tenant, cursor, false);
}

errs::Result<Snapshot> Tracker::ReadAdministrative(const ctx::Context& ctx,
                                                   const tenant::ID& tenant,
                                                   std::string_view cursor) {
  return ReadAs(ctx, tenant, cursor, true);
}

errs::Result<Snapshot> Tracker::ReadAs(const ctx::Context& ctx, const tenant::ID& tenant,
                                       std::string_view cursor, bool administrative) {
  if (errs::Error err = ctx.Err()) return errs::Fail(err);
  KV_TRY(store::RequireTenant(tenant));
  const clock::Instant now = now_();
  sync::MutexLock lock(mu_);
  State& state = Scope(tenant);
  Expire(state, tenant.IsPlatform(), now);
  if (!tenant.IsPlatform()) {
    // Uses find and not Scope, which could insert the platform's state and drop another one while
    // the reference to this tenant's state is in use.
    if (auto it = tenants_.find(tenant::Platform()); it != tenants_.end()) {
      Expire(it->second, true, now);
    }
  }
  auto shown = [&](std::string_view topic) { return administrative || !IsAdministrative(topic); };
  std::uint64_t high = 0;
  for (const auto* map : {&state.topics, &global_}) {
    for (const auto& [topic, rev] : *map) {
      // Hidden topics stay out of the maximum, so the cursor of a plain read does not move when
      // only an administrative topic changes.
      if (shown(topic)) high = std::max(high, rev);
    }
  }
  const auto parsed = DecodeCursor(cursor);
  // The two kinds of read compute their maximum over different topics, so a cursor of one is not
  // valid for the other.
  const bool valid = parsed && parsed->epoch == epoch_ && parsed->generation == state.generation &&
                     parsed->administrative == administrative;
  Snapshot out{.cursor = EncodeCursor({.epoch = epoch_,
                                       .generation = state.generation,
                                       .revision = high,
                                       .administrative = administrative}),
               .reset = false,
               .changed = {}};
  // The reset answer already carries a fresh cursor, from which the next read can continue.
  if (!valid || parsed->revision > high) {
    out.reset = true;
    return out;
  }
  for (const auto* map : {&state.topics, &global_}) {
    for (const auto& [topic, rev] : *map) {
      // With a cursor at 5, "orders" at 7 is listed and "staff" at 4 is not; the new cursor then
      // stands at 7 or higher.
      if (rev > parsed->revision && shown(topic)) out.changed.emplace_back(topic);
    }
  }
  // A topic can stand in both maps, and unique drops only neighbouring duplicates, so the sort
  // must come first. It also makes the order independent of the hash maps.
  std::sort(out.changed.begin(), out.changed.end());
  out.changed.erase(std::unique(out.changed.begin(), out.changed.end()), out.changed.end());
  return out;
}

}  // namespace kalvento::store::changefeed
