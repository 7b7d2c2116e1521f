/*
 * Turns a PNG file held in memory into 8-bit RGBA pixels. Decode checks the header against the
 * limits, lets Gather collect the palette, the transparency key and the joined IDAT bytes, and
 * inflates those to the exact size the header implies. It then walks the result pass by pass:
 * Unfilter restores a pass in place, and only then can Converter read its samples and write them
 * to their final positions. The passes lie back to back in one buffer behind a shared, advancing
 * pointer, so their order is fixed.
 */
#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

#include "internal/platform/png/paeth.h"
#include "internal/platform/png/png.h"

namespace kalvento::png {
namespace {

errs::Error Bad(std::string_view what) { return errs::Errorf("%w: %s", kErrFormat, what); }

// Samples per pixel. Palette images share the default with grey, since a palette pixel is a single
// index.
int Channels(std::uint8_t color_type) {
  switch (color_type) {
    case kTruecolor:
      return 3;
    case kGrayAlpha:
      return 2;
    case kTruecolorAlpha:
      return 4;
    default:
      return 1;
  }
}

// Reverses the row filters of one pass in place; rows are 1 + stride bytes.
errs::Result<void> Unfilter(std::uint8_t* data, std::size_t rows, std::size_t stride,
                            std::size_t bpp) {
  // Null on the first row of each pass, where the bytes above count as 0. Every pass is filtered
  // on its own, so nothing carries over from the one before.
  const std::uint8_t* prev = nullptr;
  for (std::size_t y = 0; y < rows; ++y) {
    std::uint8_t* row = data + y * (stride + 1);
    const std::uint8_t filter = row[0];
    std::uint8_t* cur = row + 1;
    switch (filter) {
      case 0:
        break;
      case 1:
        // Runs upwards because each byte needs its left neighbour already restored; the first bpp
        // bytes have none and stay as they are. Sums wrap modulo 256: with bpp 1, the bytes 10, 5,
        // 250 become 10, 15, 9.
        for (std::size_t i = bpp; i < stride; ++i) cur[i] += cur[i - bpp];
        break;
      case 2:
        if (prev != nullptr) {
          for (std::size_t i = 0; i < stride; ++i) cur[i] += prev[i];
        }
        break;
      case 3:
        for (std::size_t i = 0; i < stride; ++i) {
          const int left = i >= bpp ? cur[i - bpp] : 0;
          const int up = prev != nullptr ? prev[i] : 0;
          // The sum is halved as an int, before narrowing: left 200 and up 101 give 150, where an
          // 8-bit sum would have wrapped.
          cur[i] += static_cast<std::uint8_t>((left + up) / 2);
        }
        break;
      case 4:
        for (std::size_t i = 0; i < stride; ++i) {
          const int left = i >= bpp ? cur[i - bpp] : 0;
          const int up = prev != nullptr ? prev[i] : 0;
          const int up_left = (prev != nullptr && i >= bpp) ? prev[i - bpp] : 0;
          cur[i] += detail::Paeth(left, up, up_left);
        }
        break;
      default:
        return errs::Fail(Bad("unknown row filter"));
    }
    prev = cur;
  }
  return {};
}

// What the ancillary chunks add to the pixel data.
struct Extras {
  std::vector<std::array<std::uint8_t, 4>> palette;
  // A separate flag, because an all-zero key is a valid one that makes black transparent.
  bool has_key = false;
  // The transparent sample values of grey (key[0]) or truecolour images.
  std::array<std::uint16_t, 3> key{};
};

// Converts the unfiltered rows of one pass into pixels of the image.
class Converter {
 public:
  Converter(const Header& h, const Extras& extras, Image& image)
      : h_(h), extras_(extras), image_(image) {}

  // Here w and rows are the size of the reduced pass, while x0, y0, dx and dy place its pixels in
  // the full image.
  errs::Result<void> Pass(const std::uint8_t* data, std::size_t w, std::size_t rows,
                          std::size_t stride, std::size_t x0, std::size_t y0, std::size_t dx,
                          std::size_t dy) {
    for (std::size_t y = 0; y < rows; ++y) {
      const std::uint8_t* row = data + y * (stride + 1) + 1;
      for (std::size_t x = 0; x < w; ++x) {
        // With width 11 and the pass {2, 0, 4, 4}, x = 1 and y = 1 land on column 6 of row 4, byte
        // (4 * 11 + 6) * 4 = 200.
        std::uint8_t* px = &image_.pix[((y0 + y * dy) * image_.width + (x0 + x * dx)) * 4];
        KV_TRY(Pixel(row, x, px));
      }
    }
    return {};
  }

 private:
  // Sample i of the row at the image's bit depth.
  std::uint16_t Sample(const std::uint8_t* row, std::size_t i) const {
    switch (h_.bit_depth) {
      case 16:
        return static_cast<std::uint16_t>((row[2 * i] << 8) | row[2 * i + 1]);
      case 8:
        return row[i];
      default: {
        // Small samples are packed from the high bits down. At depth 2, sample 5 starts at bit 10,
        // so it is byte 1 shifted right by 4 and masked with 3.
        const std::size_t bit = i * h_.bit_depth;
        const int shift = 8 - h_.bit_depth - static_cast<int>(bit % 8);
        return static_cast<std::uint16_t>((row[bit / 8] >> shift) & ((1 << h_.bit_depth) - 1));
      }
    }
  }
  // A sample scaled to 8 bits.
  std::uint8_t Eight(std::uint16_t v) const {
    switch (h_.bit_depth) {
      case 16:
        return static_cast<std::uint8_t>(v >> 8);
      case 8:
        return static_cast<std::uint8_t>(v);
      default:
        // Exact for depths 1, 2 and 4, since 255 is divisible by 1, 3 and 15; the largest sample
        // always becomes 255.
        return static_cast<std::uint8_t>(v * 255 / ((1 << h_.bit_depth) - 1));
    }
  }

  errs::Result<void> Pixel(const std::uint8_t* row, std::size_t x, std::uint8_t* px) const {
    const std::size_t n = static_cast<std::size_t>(Channels(h_.color_type));
    switch (h_.color_type) {
      case kGray: {
        const std::uint16_t g = Sample(row, x);
        px[0] = px[1] = px[2] = Eight(g);
        // The key is compared with the unscaled sample. At 16 bits, 0x1234 and 0x1235 both scale
        // to 0x12, yet only one of them may be the key.
        px[3] = (extras_.has_key && g == extras_.key[0]) ? 0 : 255;
        break;
      }
      case kTruecolor: {
        const std::uint16_t r = Sample(row, x * n);
        const std::uint16_t g = Sample(row, x * n + 1);
        const std::uint16_t b = Sample(row, x * n + 2);
        px[0] = Eight(r);
        px[1] = Eight(g);
        px[2] = Eight(b);
        const bool keyed =
            extras_.has_key && r == extras_.key[0] && g == extras_.key[1] && b == extras_.key[2];
        px[3] = keyed ? 0 : 255;
        break;
      }
      case kPalette: {
        const std::uint16_t index = Sample(row, x);
        // The palette may hold fewer entries than the bit depth can index, so this check guards
        // the access below.
        if (index >= extras_.palette.size()) return errs::Fail(Bad("palette index out of range"));
        std::copy_n(extras_.palette[index].begin(), 4, px);
        break;
      }
      case kGrayAlpha:
        px[0] = px[1] = px[2] = Eight(Sample(row, x * 2));
        px[3] = Eight(Sample(row, x * 2 + 1));
        break;
      default:
        for (std::size_t c = 0; c < 4; ++c) px[c] = Eight(Sample(row, x * 4 + c));
        break;
    }
    return {};
  }

  // Held by reference: the header, extras and image must outlive the converter, and extras must be
  // filled before the first pass.
  const Header& h_;
  const Extras& extras_;
  Image& image_;
};

std::uint16_t Be16(std::string_view d, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(d[at]) << 8) |
                                    static_cast<unsigned char>(d[at + 1]));
}

// Reads PLTE and tRNS and gathers the image data, keeping the chunk order
// the format prescribes.
errs::Result<std::string> Gather(const Header& h, const std::vector<Chunk>& chunks,
                                 Extras& extras) {
  std::string idat;
  bool seen_plte = false;
  bool seen_trns = false;
  bool idat_done = false;
  bool in_idat = false;
  // Skips the first and last chunks, which ScanChunks has established as IHDR and IEND. Writing i
  // + 1 < size avoids an underflow on an empty list.
  for (std::size_t i = 1; i + 1 < chunks.size(); ++i) {
    const Chunk& c = chunks[i];
    if (c.type == "IDAT") {
      if (idat_done) return errs::Fail(Bad("IDAT chunks are not consecutive"));
      if (h.color_type == kPalette && !seen_plte) return errs::Fail(Bad("IDAT before PLTE"));
      in_idat = true;
      idat.append(c.data);
      continue;
    }
    // The first other chunk after an IDAT closes the run, before its own type is looked at, so a
    // PLTE or tRNS right behind the image data is already refused below.
    if (in_idat) {
      idat_done = true;
      in_idat = false;
    }
    if (c.type == "PLTE") {
      if (seen_plte || idat_done || seen_trns) return errs::Fail(Bad("PLTE out of order"));
      seen_plte = true;
      if (h.color_type == kGray || h.color_type == kGrayAlpha) {
        return errs::Fail(Bad("PLTE in a greyscale image"));
      }
      const std::size_t entries = c.data.size() / 3;
      if (c.data.size() % 3 != 0 || entries == 0 || entries > 256 ||
          (h.color_type == kPalette && entries > (std::size_t{1} << h.bit_depth))) {
        return errs::Fail(Bad("invalid PLTE length"));
      }
      // Its length and position have been checked and it counts as seen, but its colours are not
      // stored.
      if (h.color_type != kPalette) continue;  // a suggestion for truecolour images
      extras.palette.resize(entries);
      for (std::size_t e = 0; e < entries; ++e) {
        for (std::size_t k = 0; k < 3; ++k) {
          extras.palette[e][k] = static_cast<std::uint8_t>(c.data[e * 3 + k]);
        }
        extras.palette[e][3] = 255;
      }
    } else if (c.type == "tRNS") {
      if (seen_trns || idat_done) return errs::Fail(Bad("tRNS out of order"));
      seen_trns = true;
      switch (h.color_type) {
        case kPalette:
          // A tRNS shorter than the palette is fine: with 4 entries and 2 alpha bytes, entries 2
          // and 3 keep the 255 set by PLTE.
          if (!seen_plte || c.data.size() > extras.palette.size()) {
            return errs::Fail(Bad("invalid tRNS"));
          }
          for (std::size_t e = 0; e < c.data.size(); ++e) {
            extras.palette[e][3] = static_cast<std::uint8_t>(c.data[e]);
          }
          break;
        case kGray:
          if (c.data.size() != 2) return errs::Fail(Bad("invalid tRNS length"));
          extras.has_key = true;
          extras.key[0] = Be16(c.data, 0);
          break;
        case kTruecolor:
          if (c.data.size() != 6) return errs::Fail(Bad("invalid tRNS length"));
          extras.has_key = true;
          for (std::size_t k = 0; k < 3; ++k) extras.key[k] = Be16(c.data, 2 * k);
          break;
        default:
          return errs::Fail(Bad("tRNS in an image with alpha"));
      }
    } else if (c.type[0] >= 'A' && c.type[0] <= 'Z') {
      // An upper-case first letter marks a chunk a decoder must understand; those with a
      // lower-case one are skipped.
      return errs::Fail(Bad("unknown critical chunk"));
    }
  }
  if (idat.empty() && !in_idat && !idat_done) return errs::Fail(Bad("no image data"));
  if (h.color_type == kPalette && !seen_plte) return errs::Fail(Bad("palette image without PLTE"));
  return idat;
}

}  // namespace

Image NewImage(std::uint32_t width, std::uint32_t height) {
  Image image{.width = width, .height = height, .pix = {}};
  // Widened before multiplying, so the product is not computed in 32 bits.
  image.pix.assign(std::size_t{width} * height * 4, 0);
  return image;
}

errs::Result<Image> Decode(std::string_view file, const Limits& limits) {
  KV_ASSIGN_OR_RETURN(const Header h, ReadHeader(file));
  if (h.width > limits.max_width || h.height > limits.max_height) {
    return errs::Fail(errs::Errorf("%w: %dx%d", kErrTooLarge, h.width, h.height));
  }
  KV_ASSIGN_OR_RETURN(const std::vector<Chunk> chunks, ScanChunks(file));
  Extras extras;
  KV_ASSIGN_OR_RETURN(const std::string idat, Gather(h, chunks, extras));
  // The exact size is what lets the passes below walk the buffer without bounds checks. It is not
  // const because Unfilter rewrites it.
  KV_ASSIGN_OR_RETURN(std::string raw, InflateExact(idat, RawSize(h)));

  const std::size_t bits_per_pixel = std::size_t{h.bit_depth} * Channels(h.color_type);
  // The distance in bytes to the left neighbour, at least 1: 16-bit truecolour gives 6, 1-bit grey
  // gives 1.
  const std::size_t bpp = std::max<std::size_t>(1, bits_per_pixel / 8);
  Image image = NewImage(h.width, h.height);
  Converter convert(h, extras, image);
  auto* data = reinterpret_cast<std::uint8_t*>(raw.data());
  auto pass = [&](std::size_t x0, std::size_t y0, std::size_t dx,
                  std::size_t dy) -> errs::Result<void> {
    // Rounds up the count of columns from x0 in steps of dx. Width 11 with x0 = 4 and dx = 8 gives
    // 14 / 8 = 1. Adding dx - 1 first keeps the subtraction from going below zero, as x0 is always
    // less than dx.
    const std::size_t w = (h.width + dx - 1 - x0) / dx;
    const std::size_t rows = (h.height + dy - 1 - y0) / dy;
    // An empty pass takes no bytes at all, not even filter bytes, so the pointer must stay put.
    if (w == 0 || rows == 0) return {};
    const std::size_t stride = (w * bits_per_pixel + 7) / 8;
    KV_TRY(Unfilter(data, rows, stride, bpp));
    KV_TRY(convert.Pass(data, w, rows, stride, x0, y0, dx, dy));
    data += rows * (stride + 1);
    return {};
  };
  if (h.interlace == 0) {
    KV_TRY(pass(0, 0, 1, 1));
  } else {
    // Each entry is x0, y0, dx, dy, in the order the passes are stored.
    static constexpr std::size_t kAdam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8},
                                                 {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2},
                                                 {0, 1, 1, 2}};
    for (const auto& p : kAdam7) KV_TRY(pass(p[0], p[1], p[2], p[3]));
  }
  return image;
}

}  // namespace kalvento::png
