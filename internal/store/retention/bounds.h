#pragma once

// How long, and how many, documents a collection keeps: the fixed bounds
// table and the choice of documents that fall outside a bound.

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/clock/clock.h"
#include "internal/store/collections.h"

namespace kalvento::store::retention {

using Days = std::chrono::duration<std::int64_t, std::ratio<86400>>;

// What Prune needs of a listed document.
struct Record {
  std::string id{};
  clock::Instant created_at{};
  clock::Instant updated_at{};

  // The instant a document's age counts from: its update when that lies
  // strictly after its creation, else its creation.
  clock::Instant Age() const { return updated_at > created_at ? updated_at : created_at; }

  friend bool operator==(const Record&, const Record&) = default;
};

struct Bound {
  // 0 or less: no age limit.
  std::chrono::nanoseconds max_age{0};
  // 0 or less: no count limit.
  int max_entries = 0;
  // Empty: every document of the collection; otherwise only documents whose
  // id begins with it are considered, the others left alone.
  std::string owns{};

  bool Unbounded() const { return max_age <= std::chrono::nanoseconds::zero() && max_entries <= 0; }

  // The ids to delete, newest first: of the records considered, the newest
  // max_entries within the age limit are kept. A record with a zero age
  // instant is always kept (and counts as kept).
  std::vector<std::string> Prune(std::span<const Record> records, clock::Instant now) const;

  friend bool operator==(const Bound&, const Bound&) = default;
};

// The collection's bound, or nullopt for a collection the table lacks.
std::optional<Bound> For(const Collection& collection);

// The retention of carrier labels, from a pharmacy's settings.
struct LabelPolicy {
  // How long a label's payload is kept (applied when labels are compacted).
  std::chrono::nanoseconds payload{0};
  // How long label records themselves are kept (applied by the sweep).
  std::chrono::nanoseconds marker{0};

  // Defaults for unset durations (payload 7 days, marker 180 days), and a
  // marker never shorter than the payload.
  LabelPolicy Normalised() const;

  friend bool operator==(const LabelPolicy&, const LabelPolicy&) = default;
};

}  // namespace kalvento::store::retention
