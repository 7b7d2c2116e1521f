#pragma once

// Batches, options and stream readers shared by the flower documents' tests.

#include <string>
#include <string_view>

#include "internal/documents/batchportrait/batchportrait.h"
#include "internal/documents/pdfwriter/stream_test_support.h"
#include "internal/documents/pdfwriter/text.h"
#include "internal/platform/clock/clock.h"

namespace kalvento::documents::batchportrait::fixtures {

inline const date::time_zone* Berlin() { return clock::LoadZone("Europe/Berlin").value(); }

// 7 March 2025, 09:30 in Berlin.
inline clock::Instant March7() { return clock::ParseRFC3339("2025-03-07T09:30:00+01:00").value(); }

inline Batch Flowers(std::size_t weights) {
  Batch b;
  b.nr = "X-D7";
  b.charge = "CH-7";
  b.name = "Blüte Alpha";
  b.fill_weight = domain::weighing::Mass(10'000);
  b.package_count = static_cast<std::int64_t>(weights);
  b.total_weight = domain::weighing::Mass(10'000 * static_cast<std::int64_t>(weights));
  b.produced_at = "2025-03-07T09:30:00+01:00";
  b.usable_until = "2025-09-07";
  b.operator_name = "Paula PTA";
  for (std::size_t i = 0; i < weights; ++i) b.actual_weights.emplace_back(10'010);
  return b;
}

inline Options Linden() {
  Options o;
  o.pharmacy = {"Linden-Apotheke", "Hauptstraße 1", "10115", "Berlin"};
  o.clock = At(March7(), Berlin());
  return o;
}

using pdfwriter::fixtures::Count;
using pdfwriter::fixtures::Shown;

}  // namespace kalvento::documents::batchportrait::fixtures
