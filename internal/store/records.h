#pragma once

// The records that travel in and out of a store: documents as read and
// written, the journal's entries, and the rows exactly as stored that dumps
// move between stores. Payloads are bytes held in std::string. Every member
// has a default initialiser so that designated initialisers may leave any of
// them out.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/clock/clock.h"
#include "internal/store/collections.h"

namespace kalvento::store {

// Expected versions of PutRequest besides a stored version n > 0.
// Write whether or not the document exists.
inline constexpr std::int64_t kAnyVersion = -1;
// Only create: an existing document gives kErrAlreadyExists.
inline constexpr std::int64_t kCreateOnly = 0;

// A stored document as read or written.
struct Record {
  Collection collection{};
  std::string id{};
  // Always the plaintext, also for encrypted collections.
  std::string payload{};
  // 1 when created, one more on every replacement.
  std::int64_t version = 0;
  // Kept across replacements.
  clock::Instant created_at{};
  // Later on every replacement.
  clock::Instant updated_at{};

  friend bool operator==(const Record&, const Record&) = default;
};

// One lookup entry of a document. Only the value's blind-index token is
// stored.
struct IndexEntry {
  // A blind-index field name the Cipher knows.
  std::string field{};
  // The plaintext value.
  std::string value{};

  friend bool operator==(const IndexEntry&, const IndexEntry&) = default;
};

// A document write.
struct PutRequest {
  // Not empty; an empty id gives kErrNotFound.
  std::string id{};
  std::string payload{};
  // The document's complete set of lookup entries; replaces the previous set.
  std::vector<IndexEntry> indexes{};
  // kAnyVersion writes in any case; kCreateOnly (the default) only creates;
  // n > 0 replaces only the stored version n (another version gives
  // kErrVersionConflict, a missing document kErrNotFound); any other negative
  // value gives kErrVersionConflict.
  std::int64_t expected_version = kCreateOnly;
  // What the caller read of the document before this write, when the write
  // replaces exactly that version: layers that compare a write with what it
  // replaces take it instead of reading again. Stores ignore it; a read whose
  // version differs from expected_version is not used.
  struct Read {
    std::int64_t version = 0;
    std::string payload{};

    friend bool operator==(const Read&, const Read&) = default;
  };
  std::optional<Read> read{};

  friend bool operator==(const PutRequest&, const PutRequest&) = default;
};

// One page of a listing ordered by (created_at, id).
struct ListQuery {
  // 0 or less: the backend's default page size.
  int limit = 0;
  // An opaque cursor from Page::next_cursor; empty starts at the beginning.
  std::string after{};
  bool descending = false;

  friend bool operator==(const ListQuery&, const ListQuery&) = default;
};

struct Page {
  std::vector<Record> records{};
  // Empty when no further record exists, otherwise the ListQuery::after that
  // continues after the last record of this page.
  std::string next_cursor{};

  friend bool operator==(const Page&, const Page&) = default;
};

// One entry of a tenant's hash-chained journal.
struct JournalEntry {
  // 1 for a tenant's first entry, one more for each following.
  std::int64_t seq = 0;
  // The caller's reference.
  std::string ref{};
  // Plaintext.
  std::string payload{};
  // 32 bytes each.
  std::string prev_hash{};
  std::string hash{};
  // Strictly later than the previous entry's.
  clock::Instant created_at{};

  friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

// The outcome of recomputing a journal's chain. A broken chain is a result,
// not a fault.
struct VerifyResult {
  // Entries examined.
  std::int64_t entries = 0;
  // Seq of the first entry that fails the chain; 0 when the chain holds.
  std::int64_t broken_at = 0;
  // The hash of the last entry that passed.
  std::string head{};

  bool OK() const { return broken_at == 0; }

  friend bool operator==(const VerifyResult&, const VerifyResult&) = default;
};

// A document row exactly as stored.
struct RawDocument {
  Collection collection{};
  std::string id{};
  // As stored: sealed for encrypted collections.
  std::string payload{};
  std::int64_t version = 0;
  clock::Instant created_at{};
  clock::Instant updated_at{};

  friend bool operator==(const RawDocument&, const RawDocument&) = default;
};

// A blind-index row exactly as stored.
struct RawIndexEntry {
  Collection collection{};
  std::string id{};
  std::string field{};
  // The blind-index token.
  std::string token{};

  friend bool operator==(const RawIndexEntry&, const RawIndexEntry&) = default;
};

// A journal row exactly as stored.
struct RawJournalRow {
  std::int64_t seq = 0;
  // The reference's blind-index token.
  std::string ref_token{};
  // As stored: sealed.
  std::string payload{};
  std::string prev_hash{};
  std::string hash{};
  clock::Instant created_at{};

  friend bool operator==(const RawJournalRow&, const RawJournalRow&) = default;
};

}  // namespace kalvento::store
