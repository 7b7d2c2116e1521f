#pragma once

// Sample labels shared by the label tests.

#include <chrono>
#include <memory>
#include <string>

#include "internal/documents/label/label.h"
#include "internal/documents/pngdecode/pngdecode.h"
#include "internal/documents/pngdecode/pngdecode_test_support.h"
#include "internal/platform/clock/clock.h"

namespace kalvento::documents::label::fixtures {

inline const date::time_zone* Berlin() { return *clock::LoadZone("Europe/Berlin"); }

// 13 January 2026, 10:00 in Berlin.
inline pdfwriter::ZonedTime Now() {
  return {*clock::ParseRFC3339("2026-01-13T09:00:00Z"), pdfwriter::Zone::Named(Berlin())};
}

// An RGBA logo of 600 x 100: a dark bar on the left half, a transparent
// right half, and one pixel of alpha 254.
inline pngdecode::Image LogoPicture() {
  std::string pixels;
  pixels.reserve(600 * 100 * 4);
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 600; ++x) {
      const bool left = x < 300;
      pixels += static_cast<char>(left ? 20 : 200);
      pixels += static_cast<char>(left ? 40 : 10);
      pixels += static_cast<char>(left ? 60 : 10);
      pixels += static_cast<char>(left ? (x == 0 && y == 0 ? 254 : 255) : 0);
    }
  }
  auto image = pngdecode::Decode(
      pngdecode::fixtures::Encode({.width = 600, .height = 100, .color = 6}, pixels));
  return std::move(*image);
}

inline std::shared_ptr<const label::Logo> Logo() { return *PrepareLogo(LogoPicture()); }

inline Pharmacy SamplePharmacy() {
  return {"Linden-Apotheke (Filiale)", "", "Hauptstraße 1", "12345 Musterstadt", "030 123456", ""};
}

inline PatientLabel SamplePatient() {
  PatientLabel l;
  l.customer_name = "Erika Mustermann";
  l.product_name = "Δ9-THC Sorte 22/1 (Łą) €";
  l.amount_grams = domain::weighing::Mass(10'000);
  l.batch = "CH-4711";
  l.order_number = "A-10023";
  l.kind = domain::inventory::Kind::kFlower;
  l.pharmacy = SamplePharmacy();
  l.zone = Berlin();
  return l;
}

inline BatchLabel SampleBatch() {
  BatchLabel b;
  b.kind = domain::inventory::Kind::kExtract;
  b.peroral = true;
  b.number = "L2401-D03";
  b.product_name = "Cannabisextrakt Δ9 25/1";
  b.amount_grams = domain::weighing::Mass(5'000);
  b.thc = "25";
  b.cbd = "1";
  b.produced_at = {*clock::ParseRFC3339("2026-01-12T23:30:00Z"), pdfwriter::Zone::Named(Berlin())};
  b.usable_until = {*clock::ParseRFC3339("2026-07-13T10:00:00Z"), pdfwriter::Zone::Named(Berlin())};
  b.pharmacy = SamplePharmacy();
  b.sample = true;
  return b;
}

}  // namespace kalvento::documents::label::fixtures
