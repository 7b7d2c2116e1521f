#pragma once

// What a store last wrote, kept so that a later write can skip work whose
// outcome the database proves unchanged in the same statement: the row
// version of a document together with the index set written with it, and
// the head of each pharmacy's journal. A memo is only ever a hint; every use
// is checked by the database, and a stale or missing memo costs one more
// round trip, never a wrong row. Safe to use from any number of threads.

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/sync/sync.h"
#include "internal/store/records.h"

namespace kalvento::store::postgres::internal {

// The index set of a Put as one comparable value: each entry's field and
// token, sorted, without repeats.
std::vector<std::string> IndexSetOf(std::span<const IndexEntry> entries,
                                    std::span<const std::string> tokens);

// A document's row version as the server names it: its physical place and
// the transaction that wrote it. Together they name one row version for
// good, so a row still found under both was not written since.
struct RowVersion {
  std::string tid;
  std::string xid;
  std::vector<std::string> index_set;  // written together with this version
  // Writes still to go the full way before the next one-statement attempt:
  // a document that someone else writes too would otherwise pay a wasted
  // round trip on every write.
  int skip = 0;
};

// Full writes of a document after a one-statement attempt found it written
// elsewhere.
inline constexpr int kSkipAfterMiss = 8;

class DocumentMemo {
 public:
  std::optional<RowVersion> Find(const tenant::ID& tenant, std::string_view collection,
                                 std::string_view id) const;
  void Remember(const tenant::ID& tenant, std::string_view collection, std::string_view id,
                RowVersion version);
  void Forget(const tenant::ID& tenant, std::string_view collection, std::string_view id);

 private:
  static std::string Key(const tenant::ID& tenant, std::string_view collection,
                         std::string_view id);

  mutable sync::Mutex mu_;
  std::unordered_map<std::string, RowVersion> rows_ KV_GUARDED_BY(mu_);
};

// The newest journal entry of a pharmacy as stored: what the next append
// continues from, and its sealed bytes, which are known to open.
struct JournalHead {
  std::int64_t seq = 0;
  std::string hash;
  clock::Instant created_at{};
  std::string sealed;
};

class JournalMemo {
 public:
  std::optional<JournalHead> Find(const tenant::ID& tenant) const;
  // Keeps the later of the remembered and the given head.
  void Remember(const tenant::ID& tenant, JournalHead head);
  void Forget(const tenant::ID& tenant);

 private:
  mutable sync::Mutex mu_;
  std::unordered_map<std::string, JournalHead> heads_ KV_GUARDED_BY(mu_);
};

}  // namespace kalvento::store::postgres::internal
