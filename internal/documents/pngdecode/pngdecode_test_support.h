#pragma once

// Crafted PNG files for the tests of the document toolkit: a small encoder
// that writes any header (also ones a real encoder refuses) over raw rows.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kalvento::documents::pngdecode::fixtures {

inline void PutBigEndian32(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

// One chunk with its length and CRC.
inline std::string Chunk(std::string_view type, std::string_view body) {
  std::string out;
  PutBigEndian32(out, static_cast<std::uint32_t>(body.size()));
  std::string typed(type);
  typed += body;
  out += typed;
  const uLong crc =
      crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
  PutBigEndian32(out, static_cast<std::uint32_t>(crc));
  return out;
}

inline std::string Signature() { return std::string("\x89PNG\r\n\x1a\n", 8); }

struct Header {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  int depth = 8;
  int color = 2;  // 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
  int compression = 0;
  int filter = 0;
  int interlace = 0;
};

inline std::string IHDR(const Header& h) {
  std::string body;
  PutBigEndian32(body, h.width);
  PutBigEndian32(body, h.height);
  body += static_cast<char>(h.depth);
  body += static_cast<char>(h.color);
  body += static_cast<char>(h.compression);
  body += static_cast<char>(h.filter);
  body += static_cast<char>(h.interlace);
  return Chunk("IHDR", body);
}

inline std::string Deflate(std::string_view raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), 6);
  out.resize(size);
  return out;
}

// A complete file; `pixels` holds the samples of every row without the
// filter byte (filter 0 is added), `extra` chunks go before IDAT.
inline std::string Encode(const Header& h, std::string_view pixels, std::string_view extra = {}) {
  const int channels = h.color == 0   ? 1
                       : h.color == 2 ? 3
                       : h.color == 3 ? 1
                       : h.color == 4 ? 2
                                      : 4;
  const std::size_t row = (std::size_t{h.width} * channels * h.depth + 7) / 8;
  std::string raw;
  for (std::uint32_t y = 0; y < h.height; ++y) {
    raw += '\0';
    raw += pixels.substr(y * row, row);
  }
  return Signature() + IHDR(h) + std::string(extra) + Chunk("IDAT", Deflate(raw)) +
         Chunk("IEND", "");
}

// An RGBA picture of w x h whose pixels are all (r, g, b, a).
inline std::string Solid(std::uint32_t w, std::uint32_t h, unsigned char r, unsigned char g,
                         unsigned char b, unsigned char a) {
  std::string pixels;
  pixels.reserve(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
    pixels += static_cast<char>(r);
    pixels += static_cast<char>(g);
    pixels += static_cast<char>(b);
    pixels += static_cast<char>(a);
  }
  return Encode({.width = w, .height = h, .color = 6}, pixels);
}

}  // namespace kalvento::documents::pngdecode::fixtures
