#pragma once

// Runs, options and stream readers shared by the extract documents' tests.

#include <string>
#include <string_view>

#include "internal/documents/extract/extract.h"
#include "internal/documents/pdfwriter/stream_test_support.h"
#include "internal/documents/pdfwriter/text.h"
#include "internal/platform/clock/clock.h"

namespace kalvento::documents::extract::fixtures {

inline const date::time_zone* Berlin() { return clock::LoadZone("Europe/Berlin").value(); }

inline Run Extract() {
  Run r;
  r.nr = "X-D123";
  r.charge = "EX-1";
  r.name = "Extrakt Alpha";
  r.thc = "25";
  r.cbd = "1";
  r.fill_weight = domain::weighing::Mass(10'000);
  r.package_count = 20;
  r.total_weight = domain::weighing::Mass(200'000);
  r.correction_factor = 1.04;
  r.produced_at = "2025-03-07T09:30:00+01:00";
  r.usable_until = "2025-09-07";
  r.operator_name = "Paula PTA";
  return r;
}

inline Options Linden() {
  Options o;
  o.pharmacy = {"Linden-Apotheke", "Hauptstraße 1", "10115", "Berlin"};
  o.clock = At(clock::ParseRFC3339("2025-04-01T08:00:00Z").value(), Berlin());
  return o;
}

// The text as the stream holds it, and the same between its parentheses.
inline std::string Encoded(std::string_view text) {
  return pdfwriter::EncodeLatin1(pdfwriter::Escape(text));
}
inline std::string Shown(std::string_view text) { return "(" + Encoded(text) + ")"; }

using pdfwriter::fixtures::Count;

}  // namespace kalvento::documents::extract::fixtures
