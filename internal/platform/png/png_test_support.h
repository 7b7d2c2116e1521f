#pragma once

// A reference writer of PNG files for tests: any colour type, bit depth and
// interlacing, rows filtered with the filters in turn, extra chunks placed
// before the image data.

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "internal/platform/png/png.h"

namespace kalvento::png::fixtures {

inline void Put32(std::string& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>(v >> s));
}

inline std::string ChunkBytes(std::string_view type, std::string_view data) {
  std::string out;
  Put32(out, static_cast<std::uint32_t>(data.size()));
  std::string body(type);
  body.append(data);
  out.append(body);
  Put32(out, static_cast<std::uint32_t>(
                 crc32(0L, reinterpret_cast<const Bytef*>(body.data()), body.size())));
  return out;
}

inline std::string Zlib(std::string_view raw) {
  uLongf n = compressBound(raw.size());
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(raw.data()),
            raw.size(), 9);
  out.resize(n);
  return out;
}

inline std::string IHDR(const Header& h) {
  std::string d;
  Put32(d, h.width);
  Put32(d, h.height);
  d.push_back(static_cast<char>(h.bit_depth));
  d.push_back(static_cast<char>(h.color_type));
  d.append(2, '\0');
  d.push_back(static_cast<char>(h.interlace));
  return ChunkBytes("IHDR", d);
}

inline int ChannelsOf(std::uint8_t color_type) {
  return color_type == kTruecolor        ? 3
         : color_type == kGrayAlpha      ? 2
         : color_type == kTruecolorAlpha ? 4
                                         : 1;
}

// The filtered scanlines of the samples (channels per pixel, row-major).
inline std::string Raw(const Header& h, const std::vector<std::uint16_t>& samples) {
  const int ch = ChannelsOf(h.color_type);
  const std::size_t bits = std::size_t{h.bit_depth} * ch;
  const std::size_t bpp = bits < 8 ? 1 : bits / 8;
  std::string raw;
  int filter = 0;
  auto emit = [&](std::size_t x0, std::size_t y0, std::size_t dx, std::size_t dy) {
    const std::size_t w = (h.width + dx - 1 - x0) / dx;
    const std::size_t rows = (h.height + dy - 1 - y0) / dy;
    if (w == 0 || rows == 0) return;
    const std::size_t stride = (w * bits + 7) / 8;
    std::vector<std::uint8_t> prev(stride, 0);
    for (std::size_t r = 0; r < rows; ++r) {
      std::vector<std::uint8_t> row(stride, 0);
      std::size_t bit = 0;
      for (std::size_t x = 0; x < w; ++x) {
        const std::size_t px = (y0 + r * dy) * h.width + (x0 + x * dx);
        for (int c = 0; c < ch; ++c) {
          const std::uint16_t v = samples[px * ch + c];
          if (h.bit_depth == 16) {
            row[bit / 8] = static_cast<std::uint8_t>(v >> 8);
            row[bit / 8 + 1] = static_cast<std::uint8_t>(v);
          } else if (h.bit_depth == 8) {
            row[bit / 8] = static_cast<std::uint8_t>(v);
          } else {
            row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - h.bit_depth - bit % 8));
          }
          bit += h.bit_depth;
        }
      }
      raw.push_back(static_cast<char>(filter));
      for (std::size_t i = 0; i < stride; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0;
        const int b = r > 0 ? prev[i] : 0;
        const int c = (r > 0 && i >= bpp) ? prev[i - bpp] : 0;
        int pred = 0;
        if (filter == 1) pred = a;
        if (filter == 2) pred = b;
        if (filter == 3) pred = (a + b) / 2;
        if (filter == 4) {
          const int p = a + b - c;
          const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        }
        raw.push_back(static_cast<char>(row[i] - pred));
      }
      prev = row;
      filter = (filter + 1) % 5;
    }
  };
  if (h.interlace == 0) {
    emit(0, 0, 1, 1);
  } else {
    const std::size_t passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                      {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    for (const auto& p : passes) emit(p[0], p[1], p[2], p[3]);
  }
  return raw;
}

// A whole file: signature, IHDR, the extra chunks, IDAT of the raw bytes,
// IEND.
inline std::string File(const Header& h, std::string_view raw, std::string_view extra = {}) {
  std::string out(kSignature);
  out += IHDR(h);
  out += extra;
  out += ChunkBytes("IDAT", Zlib(raw));
  out += ChunkBytes("IEND", {});
  return out;
}

}  // namespace kalvento::png::fixtures
