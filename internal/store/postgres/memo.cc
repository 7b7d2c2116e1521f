/*
 * Builds comparable index sets and keeps two bounded in-memory maps, one of document row versions
 * and one of journal heads. Each map has its own mutex, held for a single lookup or change, and
 * lookups return copies that stay usable after the lock is gone. A document's newest call wins,
 * while a journal head only moves forward until it is forgotten or the full map is cleared.
 */
#include "internal/store/postgres/memo.h"

#include <algorithm>
#include <utility>

#include "internal/platform/sync/sync.h"

namespace kalvento::store::postgres::internal {
namespace {

// Bounds of the memos. A full memo starts over: losing hints costs round
// trips, never correctness.
constexpr std::size_t kMaxDocuments = 4096;
constexpr std::size_t kMaxJournals = 1024;

}  // namespace

std::vector<std::string> IndexSetOf(std::span<const IndexEntry> entries,
                                    std::span<const std::string> tokens) {
  std::vector<std::string> out;
  out.reserve(tokens.size());
  // Entry and token are paired by position, and whatever the longer list has beyond the shorter is
  // left out.
  for (std::size_t i = 0; i < tokens.size() && i < entries.size(); ++i) {
    std::string entry = entries[i].field;
    // The zero byte keeps field and token apart: without it, "ab" with "c" and "a" with "bc" would
    // give the same string.
    entry.push_back('\0');
    entry += tokens[i];
    out.push_back(std::move(entry));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string DocumentMemo::Key(const tenant::ID& tenant, std::string_view collection,
                              std::string_view id) {
  std::string key = tenant.String();
  key.push_back('\0');
  key += collection;
  key.push_back('\0');
  key += id;
  return key;
}

std::optional<RowVersion> DocumentMemo::Find(const tenant::ID& tenant, std::string_view collection,
                                             std::string_view id) const {
  const std::string key = Key(tenant, collection, id);
  sync::MutexLock lock(mu_);
  auto found = rows_.find(key);
  if (found == rows_.end()) return std::nullopt;
  return found->second;
}

void DocumentMemo::Remember(const tenant::ID& tenant, std::string_view collection,
                            std::string_view id, RowVersion version) {
  std::string key = Key(tenant, collection, id);
  sync::MutexLock lock(mu_);
  // Replacing a known key does not grow the map, so it never clears it. A new key arriving at 4096
  // rows drops them all and is then stored alone.
  if (rows_.size() >= kMaxDocuments && !rows_.contains(key)) rows_.clear();
  rows_.insert_or_assign(std::move(key), std::move(version));
}

void DocumentMemo::Forget(const tenant::ID& tenant, std::string_view collection,
                          std::string_view id) {
  const std::string key = Key(tenant, collection, id);
  sync::MutexLock lock(mu_);
  rows_.erase(key);
}

std::optional<JournalHead> JournalMemo::Find(const tenant::ID& tenant) const {
  sync::MutexLock lock(mu_);
  auto found = heads_.find(tenant.String());
  if (found == heads_.end()) return std::nullopt;
  return found->second;
}

void JournalMemo::Remember(const tenant::ID& tenant, JournalHead head) {
  sync::MutexLock lock(mu_);
  auto found = heads_.find(tenant.String());
  if (found != heads_.end()) {
    // Writers may report out of order: with 7 remembered, a late 5 is ignored and 8 replaces it.
    // An equal seq keeps the remembered head, so replacing it needs Forget first.
    if (found->second.seq < head.seq) found->second = std::move(head);
    return;
  }
  if (heads_.size() >= kMaxJournals) heads_.clear();
  heads_.emplace(tenant.String(), std::move(head));
}

void JournalMemo::Forget(const tenant::ID& tenant) {
  sync::MutexLock lock(mu_);
  heads_.erase(tenant.String());
}

}  // namespace kalvento::store::postgres::internal
