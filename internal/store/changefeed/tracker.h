#pragma once

// The change tracker: per pharmacy, the revision at which each topic last
// changed, so that every screen learns at its next poll which kinds of data
// to fetch again. Clients hold an opaque cursor that carries everything they
// need; the tracker keeps no state per client, persists nothing and runs no
// timer: deadlines that have passed turn into changes at the next read. A
// new process draws a new epoch, so every earlier cursor answers a reset.
//
// One mutex serialises every operation; none does input or output while
// holding it.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::store::changefeed {

// The answer of a read: JSON {"cursor","reset","changed"}, changed always a
// list.
struct Snapshot {
  std::string cursor{};
  bool reset = false;
  std::vector<std::string> changed{};

  static const jsonx::Fields<Snapshot>& JsonFields() {
    static const jsonx::Fields<Snapshot> fields{
        jsonx::Field<&Snapshot::cursor>("cursor"),
        jsonx::Field<&Snapshot::reset>("reset"),
        jsonx::Field<&Snapshot::changed>("changed"),
    };
    return fields;
  }

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// The parts a cursor carries.
struct Cursor {
  std::string epoch{};
  std::uint64_t generation = 0;
  std::uint64_t revision = 0;
  bool administrative = false;
};

// "%s:%d:%d:%t" of the parts, in unpadded URL-safe base64.
std::string EncodeCursor(const Cursor& cursor);
// The parts of a cursor of at most 256 characters that decodes and splits at
// every colon into exactly four parts: epoch, generation and revision as
// unsigned decimal, "true" or "false"; nullopt for anything else.
std::optional<Cursor> DecodeCursor(std::string_view text);

class Tracker {
 public:
  // The most tenant states kept; the one looked up longest ago gives way.
  static constexpr std::size_t kCapacity = 256;

  // now: the clock (the system clock when empty); epoch: 26 characters of
  // A-Z and 2-7 (a programming error otherwise).
  Tracker(clock::NowFunc now, std::string epoch);
  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;

  // Records a change of each known topic, in the given order, each taking
  // the next revision; unknown names and an invalid tenant are ignored.
  // Under the platform scope the change reaches every tenant's read.
  void Publish(const tenant::ID& tenant, std::span<const std::string_view> topics);
  void Publish(const tenant::ID& tenant, std::initializer_list<std::string_view> topics) {
    Publish(tenant, std::span<const std::string_view>(topics.begin(), topics.size()));
  }
  // After at (strictly later than now), the topic counts as changed at the
  // next read; an earlier deadline of the topic is kept.
  void Watch(const tenant::ID& tenant, std::string_view topic, clock::Instant at);

  // The topics changed since the cursor, without the administrative ones.
  // Fails only with the context's fault or the store's tenant fault.
  errs::Result<Snapshot> Read(const ctx::Context& ctx, const tenant::ID& tenant,
                              std::string_view cursor);
  // The same with the administrative topics.
  errs::Result<Snapshot> ReadAdministrative(const ctx::Context& ctx, const tenant::ID& tenant,
                                            std::string_view cursor);

  const std::string& epoch() const { return epoch_; }

  // What keeps copies of stored documents hears of every committed document
  // write or removal here, whatever its content and topics: the collection's
  // name, or "" for every collection of the tenant (a raw import). Called on
  // the writer's thread after the commit, never under the tracker's lock.
  using WrittenFunc = std::function<void(const tenant::ID&, std::string_view collection)>;
  void OnWritten(WrittenFunc listener);
  void Written(const tenant::ID& tenant, std::string_view collection);

 private:
  struct State {
    std::uint64_t generation = 0;
    std::uint64_t used = 0;
    std::unordered_map<std::string_view, std::uint64_t> topics;
    std::unordered_map<std::string_view, clock::Instant> expires;
  };

  errs::Result<Snapshot> ReadAs(const ctx::Context& ctx, const tenant::ID& tenant,
                                std::string_view cursor, bool administrative);
  // The tenant's state, made when missing (under mu_).
  State& Scope(const tenant::ID& tenant) KV_REQUIRES(mu_);
  // Turns the passed deadlines of state into changes (under mu_).
  void Expire(State& state, bool platform, clock::Instant now) KV_REQUIRES(mu_);
  std::unordered_map<std::string_view, std::uint64_t>& Target(State& state, bool platform) {
    return platform ? global_ : state.topics;
  }

  clock::NowFunc now_;
  const std::string epoch_;
  sync::Mutex mu_;
  std::uint64_t revision_ KV_GUARDED_BY(mu_) = 0;
  std::uint64_t serial_ KV_GUARDED_BY(mu_) = 0;
  std::unordered_map<tenant::ID, State> tenants_ KV_GUARDED_BY(mu_);
  std::unordered_map<std::string_view, std::uint64_t> global_ KV_GUARDED_BY(mu_);
  // Registered at start and called often: readers share the lock.
  sync::SharedMutex listeners_mu_;
  std::vector<WrittenFunc> listeners_ KV_GUARDED_BY(listeners_mu_);
};

// A tracker with a fresh epoch from the secure random source. A failing
// source throws errs::Panic.
std::unique_ptr<Tracker> New(clock::NowFunc now = {});

}  // namespace kalvento::store::changefeed
