#pragma once

// Records, options and readers shared by the protocol's tests.

#include <algorithm>
#include <string>
#include <string_view>

#include "internal/documents/pdfwriter/number.h"
#include "internal/documents/pdfwriter/stream_test_support.h"
#include "internal/documents/pdfwriter/text.h"
#include "internal/documents/protocol/protocol.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/format/format.h"
#include "internal/platform/png/png.h"

namespace kalvento::documents::protocol::fixtures {

inline const date::time_zone* Berlin() { return clock::LoadZone("Europe/Berlin").value(); }

// A picture of a black diagonal stroke on white.
inline std::string StrokePNG(std::uint32_t width = 80, std::uint32_t height = 20) {
  png::Image img = png::NewImage(width, height);
  for (std::size_t i = 0; i < img.pix.size(); ++i) img.pix[i] = 255;
  for (std::uint32_t x = 0; x < width; ++x) {
    const std::uint32_t y = x * height / width;
    std::uint8_t* px = &img.pix[(std::size_t{y} * width + x) * 4];
    px[0] = px[1] = px[2] = 0;
  }
  return png::Encode(img);
}

// One weighed flower, recorded on 7 March 2025 at 10:15 in Berlin.
inline Record Weighed() {
  Record r;
  r.order_number = "A-1001";
  r.first_name = "Erika";
  r.last_name = "Mustermann";
  r.product_name = "Blüte Alpha";
  r.kind = domain::weighing::Kind::kFlower;
  r.expected_grams = Mass(10'000);
  r.weighed_grams = Mass(10'050);
  r.batch_number = "CH-1";
  r.recorded_at = "2025-03-07T10:15:00+01:00";
  r.packaging_material = "Dose";
  r.operator_name = "Paula PTA";
  return r;
}

inline Options Pharmacy() {
  Options o;
  o.pharmacy = {"Linden-Apotheke", "Hauptstraße 1", "10115", "Berlin"};
  o.location = Berlin();
  return o;
}

// One text operator as the sheet writes it, in the stream's bytes.
inline std::string TextOp(std::string_view text, std::string_view font, double x, double y,
                          double size) {
  return pdfwriter::EncodeLatin1(format::Sprintf(
      "/%s %s Tf 1 0 0 1 %s %s Tm (%s) Tj", font, pdfwriter::Coord(size), pdfwriter::Coord(x),
      pdfwriter::Coord(y), pdfwriter::EscapeWithoutDelta(text)));
}

using pdfwriter::fixtures::Count;
using pdfwriter::fixtures::Shown;

}  // namespace kalvento::documents::protocol::fixtures
