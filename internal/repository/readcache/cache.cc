#include "internal/repository/readcache/cache.h"

#include <cstring>
#include <initializer_list>
#include <utility>

#include "internal/platform/sync/sync.h"
#include "internal/store/changefeed/topics.h"

namespace kalvento::repository::readcache {
namespace {

// The parts of a lookup's key joined, on the stack when they fit (as the
// keys of tenants, collections and names nearly always do).
class LookupKey {
 public:
  LookupKey(std::initializer_list<std::string_view> parts) {
    std::size_t size = 0;
    for (const std::string_view part : parts) size += part.size();
    if (size > sizeof(inline_)) {
      long_.reserve(size);
      for (const std::string_view part : parts) long_ += part;
      text_ = long_;
      return;
    }
    char* out = inline_;
    for (const std::string_view part : parts) {
      if (part.empty()) continue;
      std::memcpy(out, part.data(), part.size());
      out += part.size();
    }
    text_ = std::string_view(inline_, size);
  }
  LookupKey(const LookupKey&) = delete;
  LookupKey& operator=(const LookupKey&) = delete;

  std::string_view text() const { return text_; }

 private:
  char inline_[128];
  std::string long_;
  std::string_view text_;
};

}  // namespace

const std::vector<std::string>& CachedCollections() {
  // The office inbox's stored list too: read by every inbox request,
  // replaced only by a reload or a single order's change; and the intake
  // approvals, which the inbox shows for each of its rows.
  static const std::vector<std::string> names{"settings",
                                              "staff",
                                              "stations",
                                              "products",
                                              "product-types",
                                              "office-cache",
                                              "order-intake-approvals"};
  return names;
}

Cache::Cache(std::vector<std::string> collections) : collections_(std::move(collections)) {}

bool Cache::Holds(std::string_view collection) const {
  for (const std::string& name : collections_) {
    if (name == collection) return true;
  }
  return false;
}

std::string Cache::ShelfKey(const tenant::ID& tenant, std::string_view collection) {
  std::string key = tenant.String();
  key += '/';
  key += collection;
  return key;
}

// Get keys are the document id after "g", made values' the maker's name
// after "m"; List keys cannot be confused with them.
std::string Cache::PageKey(const store::ListQuery& query) {
  std::string key = "l";
  key += std::to_string(query.limit);
  key += query.descending ? 'd' : 'a';
  key += query.after;
  return key;
}

void Cache::Trust(bool trusted) {
  sync::ScopedLock lock(mu_);
  trusted_ = trusted;
  ++epoch_;
  ++trust_epoch_;
  shelves_.clear();
  entries_ = 0;
}

void Cache::ForgetLocked(const tenant::ID& tenant, std::string_view name) {
  // The shelf stays with a generation no read begun before holds, so that
  // such a read keeps nothing even when there was no copy yet.
  Shelf& shelf = shelves_[ShelfKey(tenant, name)];
  entries_ -= shelf.entries.size();
  shelf.entries.clear();
  shelf.generation = ++epoch_;
}

void Cache::Forget(const tenant::ID& tenant, std::string_view collection) {
  sync::ScopedLock lock(mu_);
  if (collection.empty()) {
    for (const std::string& name : collections_) ForgetLocked(tenant, name);
  } else if (Holds(collection)) {
    ForgetLocked(tenant, collection);
  }
}

Cache::OwnWrite Cache::BeginOwnWrite(const tenant::ID& tenant, std::string_view collection) {
  sync::ScopedLock lock(mu_);
  OwnWrite write{.tenant = tenant,
                 .collection = std::string(collection),
                 .announced = 0,
                 .trust = trust_epoch_,
                 .held = trusted_ && !tenant.IsPlatform() && Holds(collection)};
  if (!write.held) return write;
  Shelf& shelf = shelves_[ShelfKey(tenant, collection)];
  if (shelf.generation == 0) shelf.generation = ++epoch_;
  ++shelf.own_pending;
  write.announced = shelf.announced;
  return write;
}

void Cache::EndOwnWrite(const OwnWrite& write, bool committed) {
  if (!write.held || committed) return;
  sync::ScopedLock lock(mu_);
  if (trust_epoch_ != write.trust) return;
  auto shelf = shelves_.find(ShelfKey(write.tenant, write.collection));
  if (shelf != shelves_.end() && shelf->second.own_pending > 0) --shelf->second.own_pending;
  // Another process's announcement may have been taken for this write's
  // meanwhile, and no forgetting of this write follows: forgotten now.
  ForgetLocked(write.tenant, write.collection);
}

void Cache::Announced(const tenant::ID& tenant, std::string_view collection) {
  sync::ScopedLock lock(mu_);
  if (!Holds(collection)) return;
  Shelf& shelf = shelves_[ShelfKey(tenant, collection)];
  if (shelf.own_pending > 0) {
    --shelf.own_pending;
    return;
  }
  ++shelf.announced;
  ForgetLocked(tenant, collection);
}

void Cache::KeepWrittenValue(const OwnWrite& write, std::string_view name,
                             std::shared_ptr<const void> value) {
  if (!write.held || value == nullptr) return;
  sync::ScopedLock lock(mu_);
  if (!trusted_ || trust_epoch_ != write.trust) return;
  auto shelf = shelves_.find(ShelfKey(write.tenant, write.collection));
  if (shelf == shelves_.end() || shelf->second.announced != write.announced) return;
  // Under the shelf's generation as this write's own forgetting left it: a
  // read begun before the write still keeps nothing.
  Put(shelf->second, "m" + std::string(name),
      Entry{.record = std::nullopt, .page = std::nullopt, .made = std::move(value)});
}

std::shared_ptr<const Cache::Entry> Cache::Find(const tenant::ID& tenant,
                                                std::string_view collection, std::string_view key,
                                                Ticket& ticket) {
  const LookupKey shelf_key{tenant.String(), "/", collection};
  sync::ReaderMutexLock lock(mu_);
  ticket = Ticket{};
  // The installation's own documents are announced on a channel of their
  // own and held by their owners (the set-up record's memo).
  if (!trusted_ || tenant.IsPlatform() || !Holds(collection)) return nullptr;
  auto shelf = shelves_.find(shelf_key.text());
  if (shelf == shelves_.end()) {
    // Nothing read yet: the read may keep its result unless something is
    // forgotten meanwhile, which moves the epoch on.
    ticket = Ticket{.generation = epoch_, .keep = true};
    return nullptr;
  }
  auto found = shelf->second.entries.find(key);
  if (found != shelf->second.entries.end()) return found->second;
  ticket = Ticket{.generation = shelf->second.generation, .keep = true};
  return nullptr;
}

void Cache::Keep(const tenant::ID& tenant, std::string_view collection, std::string key,
                 Entry entry, const Ticket& ticket) {
  if (!ticket.keep) return;
  sync::ScopedLock lock(mu_);
  if (!trusted_) return;
  auto [shelf, made] = shelves_.try_emplace(ShelfKey(tenant, collection));
  if (made) {
    // Made since the read began: only while nothing was forgotten since.
    if (ticket.generation != epoch_) {
      shelves_.erase(shelf);
      return;
    }
    shelf->second.generation = epoch_;
  } else if (shelf->second.generation != ticket.generation) {
    return;
  }
  Put(shelf->second, std::move(key), std::move(entry));
}

void Cache::Put(Shelf& shelf, std::string key, Entry entry) {
  if (entries_ >= kMaxEntries) {
    // Dropping everything keeps the generations: a shelf forgotten later
    // still turns away reads begun before.
    for (auto& [name, s] : shelves_) s.entries.clear();
    entries_ = 0;
  }
  auto [it, inserted] = shelf.entries.insert_or_assign(
      std::move(key), std::make_shared<const Entry>(std::move(entry)));
  if (inserted) ++entries_;
}

std::optional<std::optional<store::Record>> Cache::FindRecord(const tenant::ID& tenant,
                                                              std::string_view collection,
                                                              std::string_view id, Ticket& ticket) {
  const LookupKey key{"g", id};
  auto entry = Find(tenant, collection, key.text(), ticket);
  if (entry == nullptr) return std::nullopt;
  return entry->record;
}

void Cache::KeepRecord(const tenant::ID& tenant, std::string_view collection, std::string_view id,
                       std::optional<store::Record> record, const Ticket& ticket) {
  // A record that lapses by itself (pairing candidates) must be read by the
  // change feed's layer, which watches its deadlines.
  if (record && !store::changefeed::DeadlinesOf(record->collection, id, record->payload).empty()) {
    return;
  }
  Keep(tenant, collection, "g" + std::string(id),
       Entry{.record = std::move(record), .page = std::nullopt, .made = nullptr}, ticket);
}

std::optional<store::Page> Cache::FindPage(const tenant::ID& tenant, std::string_view collection,
                                           const store::ListQuery& query, Ticket& ticket) {
  auto entry = Find(tenant, collection, PageKey(query), ticket);
  if (entry == nullptr || !entry->page) return std::nullopt;
  return entry->page;
}

void Cache::KeepPage(const tenant::ID& tenant, std::string_view collection,
                     const store::ListQuery& query, store::Page page, const Ticket& ticket) {
  for (const store::Record& r : page.records) {
    if (!store::changefeed::DeadlinesOf(r.collection, r.id, r.payload).empty()) return;
  }
  Keep(tenant, collection, PageKey(query),
       Entry{.record = std::nullopt, .page = std::move(page), .made = nullptr}, ticket);
}

std::shared_ptr<const void> Cache::FindMadeValue(const tenant::ID& tenant,
                                                 std::string_view collection, std::string_view name,
                                                 Ticket& ticket) {
  const LookupKey key{"m", name};
  auto entry = Find(tenant, collection, key.text(), ticket);
  if (entry == nullptr) return nullptr;
  return entry->made;
}

bool Cache::HoldsMade(const tenant::ID& tenant, std::string_view collection,
                      std::string_view name) const {
  const LookupKey key{"m", name};
  const LookupKey shelf_key{tenant.String(), "/", collection};
  sync::ReaderMutexLock lock(mu_);
  if (!trusted_ || tenant.IsPlatform() || !Holds(collection)) return false;
  auto shelf = shelves_.find(shelf_key.text());
  if (shelf == shelves_.end()) return false;
  auto found = shelf->second.entries.find(key.text());
  return found != shelf->second.entries.end() && found->second->made != nullptr;
}

void Cache::KeepMadeValue(const tenant::ID& tenant, std::string_view collection,
                          std::string_view name, std::shared_ptr<const void> value,
                          const Ticket& ticket) {
  if (value == nullptr) return;
  Keep(tenant, collection, "m" + std::string(name),
       Entry{.record = std::nullopt, .page = std::nullopt, .made = std::move(value)}, ticket);
}

void Cache::Listen(const std::shared_ptr<Cache>& cache, store::changefeed::Tracker& tracker) {
  tracker.OnWritten(
      [weak = std::weak_ptr<Cache>(cache)](const tenant::ID& tenant, std::string_view collection) {
        if (auto held = weak.lock()) held->Forget(tenant, collection);
      });
}

}  // namespace kalvento::repository::readcache
