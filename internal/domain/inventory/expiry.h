#pragma once

// Expiry dates of stock lots: free texts in a few formats read as a calendar
// day in the pharmacy's zone, their state relative to the present, the
// first-expiry-first-out order of lots and the lot to fill from. Days are
// never computed in an implied zone: a missing zone is a programming error.
//
// Expiry instants have whole seconds and the range of the calendar (year 0
// to 9999), wider than clock::Instant, so that every four-digit year and the
// "no readable expiry" sentinel of 31 December 9999 are representable.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/inventory/catalog.h"
#include "internal/domain/inventory/quantity.h"
#include "internal/platform/clock/clock.h"

namespace kalvento::domain::inventory {

using ExpiryInstant = std::chrono::sys_seconds;

// One stock lot (charge).
struct Batch {
  std::string charge{};
  std::string slug{};
  std::string name{};
  // As delivered.
  std::string expiry{};
  Grams initial_grams{};
  Grams sold_grams{};
  bool stock_known = false;
  PricePerGram ek_price_per_gram{};

  // What is left in the lot; negative when oversold.
  Grams Left() const { return initial_grams - sold_grams; }
  friend bool operator==(const Batch&, const Batch&) = default;
};

enum class ExpiryState : int {
  kUnknown = 0,
  kExpired = 1,
  kSoon = 2,
  kOk = 3,
};

// "unknown", "expired", "soon", "ok".
std::string_view String(ExpiryState state);

struct Expiry {
  ExpiryState state = ExpiryState::kUnknown;
  // Midnight at the start of the expiry day; zero when unknown.
  ExpiryInstant at{};
  // Whole days of 24 hours from the present to at, rounded down; 0 when
  // unknown.
  std::int64_t days_left = 0;

  bool Known() const { return state != ExpiryState::kUnknown; }
  friend bool operator==(const Expiry&, const Expiry&) = default;
};

// The start of the expiry day the text names, or nothing when it is
// unreadable. Formats: "YYYY-MM" (day 28) or "YYYY-MM-DD" at the start of the
// text (anything may follow), "M.YYYY"/"MM/YYYY" (day 28) and "YYYY/MM/DD"
// as the whole text. A date that does not exist makes the text unreadable.
std::optional<ExpiryInstant> ParseExpiry(std::string_view text, const date::time_zone* zone);

// The state of the expiry text at the present instant: expired once the day
// has begun, soon within soon_days (a negative window counts as 0), else ok.
Expiry ExpiryOf(std::string_view text, clock::Instant now, int soon_days,
                const date::time_zone* zone);

// YYYY-MM-DD of the calendar day `at` falls on in the zone.
std::string DayText(ExpiryInstant at, const date::time_zone* zone);

// ParseExpiry, or 31 December 9999 for an unreadable text, so that such lots
// come last.
ExpiryInstant FillingExpiryAt(std::string_view text, const date::time_zone* zone);

// Sorts the lots stably, earliest expiry first.
void SortBatchesFEFO(std::vector<Batch>& batches, const date::time_zone* zone);

// The first lot in FEFO order with anything left, if any.
std::optional<Batch> FillingLot(std::span<const Batch> batches, const date::time_zone* zone);

// The catalogue product an order item is filled with: by PZN when one is
// given and known (an ambiguous PZN never falls back to the name), else by
// name. A unique extract is answered as none: extracts are not filled from
// the catalogue.
CatalogLookup ResolveFillingProduct(const Catalog& catalog, std::string_view pzn,
                                    std::string_view name);

}  // namespace kalvento::domain::inventory
