#pragma once

// A snapshot of outside data as callers hand it in and get it back.

#include <string>

#include "internal/platform/clock/clock.h"
#include "internal/repository/foreigncache/key.h"

namespace kalvento::repository::foreigncache {

struct Snapshot {
  // When the data was fetched from the outside party.
  clock::Instant fetched_at{};
  // The data as JSON text.
  std::string payload{};

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// One member of a batch written for one source.
struct SourceSnapshot {
  Key key{};
  Snapshot snapshot{};

  friend bool operator==(const SourceSnapshot&, const SourceSnapshot&) = default;
};

}  // namespace kalvento::repository::foreigncache
