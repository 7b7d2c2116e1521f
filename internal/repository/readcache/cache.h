#pragma once

// Copies of the documents that change rarely and are read on every screen
// (the settings, the staff records, the stations and their rooms, the
// catalogue, the office inbox's stored list), so that their reads take no store transaction. A copy
// is forgotten when the change feed tells of a committed write of its collection in this process,
// when the database announces one from another process, and whenever announcements may have been
// missed: until the announcements are heard (Trust), every read goes to the store and nothing is
// kept.
//
// A read that started before a write and finishes after it must not keep
// what it read: each collection of a pharmacy has a generation that every
// forgetting moves on, and a copy is kept only under the generation its
// read began with.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/sync/sync.h"
#include "internal/store/changefeed/tracker.h"
#include "internal/store/records.h"

namespace kalvento::repository::readcache {

// The collections kept in memory.
const std::vector<std::string>& CachedCollections();

class Cache {
 public:
  // The most copies kept; past it every copy is dropped and refilled by the
  // reads that follow.
  static constexpr std::size_t kMaxEntries = 20000;

  // collections: the names kept (CachedCollections() in the runtime).
  explicit Cache(std::vector<std::string> collections);
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  bool Holds(std::string_view collection) const;

  // Whether announcements are heard: false forgets everything and keeps
  // nothing until true again.
  void Trust(bool trusted);
  // Forgets the copies of a collection of the pharmacy ("" for all of its
  // collections).
  void Forget(const tenant::ID& tenant, std::string_view collection);

  // Where a read that missed may keep its result.
  struct Ticket {
    std::uint64_t generation = 0;
    bool keep = false;
  };
  // A document's copy: the record, or nullopt inside for a document known
  // missing; nothing when there is no copy (then ticket tells whether the
  // read's result may be kept).
  std::optional<std::optional<store::Record>> FindRecord(const tenant::ID& tenant,
                                                         std::string_view collection,
                                                         std::string_view id, Ticket& ticket);
  void KeepRecord(const tenant::ID& tenant, std::string_view collection, std::string_view id,
                  std::optional<store::Record> record, const Ticket& ticket);
  std::optional<store::Page> FindPage(const tenant::ID& tenant, std::string_view collection,
                                      const store::ListQuery& query, Ticket& ticket);
  void KeepPage(const tenant::ID& tenant, std::string_view collection,
                const store::ListQuery& query, store::Page page, const Ticket& ticket);

  // A value its maker derived from a collection's documents (a decoded
  // list, an encoded answer), kept and forgotten with the collection's
  // copies under the maker's name; null when there is none (then ticket
  // tells whether a value made from reads begun now may be kept).
  template <typename T>
  std::shared_ptr<const T> FindMade(const tenant::ID& tenant, std::string_view collection,
                                    std::string_view name, Ticket& ticket) {
    return std::static_pointer_cast<const T>(FindMadeValue(tenant, collection, name, ticket));
  }
  // Whether FindMade would now hand out the maker's value: a short read
  // lock and no copy, for a caller that decides where a request runs.
  bool HoldsMade(const tenant::ID& tenant, std::string_view collection,
                 std::string_view name) const;
  template <typename T>
  void KeepMade(const tenant::ID& tenant, std::string_view collection, std::string_view name,
                std::shared_ptr<const T> value, const Ticket& ticket) {
    KeepMadeValue(tenant, collection, name, std::move(value), ticket);
  }

  // A write of a held collection this process is about to make, so that
  // what it wrote may be kept in the place of what the write forgets
  // (KeepWritten): every collection's writes are announced by the database
  // in the order they commit, and the first announcement of the collection
  // after this write began is taken as this write's own and forgets
  // nothing (an earlier one taken for it is harmless: what is kept then is
  // newer than what it announced, and the write's own one forgets later).
  struct OwnWrite {
    tenant::ID tenant;
    std::string collection;
    std::uint64_t announced = 0;  // the shelf's announcements when it began
    std::uint64_t trust = 0;      // the trust epoch when it began
    bool held = false;
  };
  OwnWrite BeginOwnWrite(const tenant::ID& tenant, std::string_view collection);
  // The write is over; one that did not commit (or may not have) announces
  // nothing of its own, and forgets the collection's copies.
  void EndOwnWrite(const OwnWrite& write, bool committed);
  // Keeps the maker's value made of what the committed write stored, unless
  // another process's write of the collection was announced since it began
  // (or announcements may have been missed).
  template <typename T>
  void KeepWritten(const OwnWrite& write, std::string_view name, std::shared_ptr<const T> value) {
    KeepWrittenValue(write, name, std::move(value));
  }
  // The database announced a committed write of the collection: forgets its
  // copies unless the announcement is an own write's (BeginOwnWrite).
  void Announced(const tenant::ID& tenant, std::string_view collection);

  // Hooks the cache to the change feed of this process: every committed
  // write of a held collection makes it forget. The tracker keeps only a
  // weak reference.
  static void Listen(const std::shared_ptr<Cache>& cache, store::changefeed::Tracker& tracker);

 private:
  // Hashes a key and any text it is looked up by alike: a lookup on the
  // path of every request builds no string.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept {
      return std::hash<std::string_view>{}(key);
    }
  };
  template <typename V>
  using KeyedBy = std::unordered_map<std::string, V, KeyHash, std::equal_to<>>;

  struct Entry {
    std::optional<store::Record> record;  // a Get's copy
    std::optional<store::Page> page;      // a List's copy
    std::shared_ptr<const void> made;     // a maker's value
  };
  // One collection of one pharmacy.
  struct Shelf {
    std::uint64_t generation = 0;
    // Own writes whose announcement has not been heard yet.
    std::uint64_t own_pending = 0;
    // Announcements that forgot the shelf.
    std::uint64_t announced = 0;
    KeyedBy<std::shared_ptr<const Entry>> entries;
  };

  static std::string ShelfKey(const tenant::ID& tenant, std::string_view collection);
  static std::string PageKey(const store::ListQuery& query);
  std::shared_ptr<const void> FindMadeValue(const tenant::ID& tenant, std::string_view collection,
                                            std::string_view name, Ticket& ticket);
  void KeepMadeValue(const tenant::ID& tenant, std::string_view collection, std::string_view name,
                     std::shared_ptr<const void> value, const Ticket& ticket);
  void KeepWrittenValue(const OwnWrite& write, std::string_view name,
                        std::shared_ptr<const void> value);
  void ForgetLocked(const tenant::ID& tenant, std::string_view name) KV_REQUIRES(mu_);
  void Put(Shelf& shelf, std::string key, Entry entry) KV_REQUIRES(mu_);
  std::shared_ptr<const Entry> Find(const tenant::ID& tenant, std::string_view collection,
                                    std::string_view key, Ticket& ticket);
  void Keep(const tenant::ID& tenant, std::string_view collection, std::string key, Entry entry,
            const Ticket& ticket);

  const std::vector<std::string> collections_;
  // Read by every request of a kept answer, written as answers are kept
  // and forgotten.
  mutable sync::ReadMostlyMutex mu_;
  bool trusted_ KV_GUARDED_BY(mu_) = false;
  // Moves on with every forgetting of everything, so that reads begun
  // before it keep nothing.
  std::uint64_t epoch_ KV_GUARDED_BY(mu_) = 1;
  // Moves on with every change of trust: own writes begun before keep
  // nothing.
  std::uint64_t trust_epoch_ KV_GUARDED_BY(mu_) = 0;
  std::size_t entries_ KV_GUARDED_BY(mu_) = 0;
  KeyedBy<Shelf> shelves_ KV_GUARDED_BY(mu_);
};

}  // namespace kalvento::repository::readcache
