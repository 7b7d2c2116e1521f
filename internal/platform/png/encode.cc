/*
 * Writes an RGBA image as a PNG of three chunks: IHDR, one IDAT and IEND. Encode drops the alpha
 * channel if every pixel is opaque, lays the rows out, tries all five filters on each row and
 * keeps the cheapest by Cost, then compresses the filtered rows in one go. A mismatched image or a
 * zlib failure throws errs::Panic instead of returning an error.
 */
#include <zlib.h>

#include <cstdlib>
#include <limits>
#include <string>

#include "internal/platform/png/paeth.h"
#include "internal/platform/png/png.h"

namespace kalvento::png {
namespace {

void Put32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

void PutChunk(std::string& out, std::string_view type, std::string_view data) {
  // The length counts the data alone, while the CRC covers type and data; start marks where the
  // CRC begins.
  Put32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.append(type);
  out.append(data);
  const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(out.data() + start),
                          static_cast<uInt>(out.size() - start));
  Put32(out, static_cast<std::uint32_t>(crc));
}

// Filters one row with the given filter into out (filter byte first).
void FilterRow(int filter, const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n,
               std::size_t bpp, std::uint8_t* out) {
  out[0] = static_cast<std::uint8_t>(filter);
  for (std::size_t i = 0; i < n; ++i) {
    // Predictions use the unfiltered neighbours, which is what the decoder will have restored by
    // then. Hence the result goes to a separate buffer and cur stays untouched.
    const int left = i >= bpp ? cur[i - bpp] : 0;
    const int up = prev != nullptr ? prev[i] : 0;
    const int up_left = (prev != nullptr && i >= bpp) ? prev[i - bpp] : 0;
    int predicted = 0;
    switch (filter) {
      case 1:
        predicted = left;
        break;
      case 2:
        predicted = up;
        break;
      case 3:
        predicted = (left + up) / 2;
        break;
      case 4:
        predicted = detail::Paeth(left, up, up_left);
        break;
      default:
        break;
    }
    // Wraps modulo 256: 5 predicted as 10 is stored as 251, and the decoder's 251 + 10 wraps back
    // to 5.
    out[i + 1] = static_cast<std::uint8_t>(cur[i] - predicted);
  }
}

// The cost of a filtered row: the sum of its bytes read as signed values,
// the usual measure of how well a row will compress.
std::uint64_t Cost(const std::uint8_t* row, std::size_t n) {
  std::uint64_t sum = 0;
  // Starts at 1 to leave out the filter byte. A stored 251 reads as -5 and costs 5.
  for (std::size_t i = 1; i <= n; ++i)
    sum += std::abs(static_cast<int>(static_cast<std::int8_t>(row[i])));
  return sum;
}

}  // namespace

std::string Encode(const Image& image) {
  if (image.width == 0 || image.height == 0 ||
      image.pix.size() != std::size_t{image.width} * image.height * 4) {
    throw errs::Panic("png: Encode of an image whose pixels do not match its size");
  }
  bool opaque = true;
  for (std::size_t i = 3; i < image.pix.size(); i += 4) {
    if (image.pix[i] != 255) {
      opaque = false;
      break;
    }
  }
  const std::size_t channels = opaque ? 3 : 4;
  const std::size_t stride = std::size_t{image.width} * channels;

  // The rows in the encoded layout, then filtered: per row the filter of
  // least cost, ties going to the lower filter number.
  std::vector<std::uint8_t> rows(stride * image.height);
  // p steps over four source bytes per pixel and o over the bytes kept, so alpha falls away when
  // channels is 3.
  for (std::size_t p = 0, o = 0; p < image.pix.size(); p += 4) {
    for (std::size_t c = 0; c < channels; ++c) rows[o++] = image.pix[p + c];
  }
  std::string filtered(image.height * (stride + 1), '\0');
  std::vector<std::uint8_t> trial(stride + 1);
  std::vector<std::uint8_t> best(stride + 1);
  for (std::size_t y = 0; y < image.height; ++y) {
    const std::uint8_t* cur = &rows[y * stride];
    const std::uint8_t* prev = y > 0 ? &rows[(y - 1) * stride] : nullptr;
    // Starting at the maximum makes filter 0 win its comparison, so best is filled for every row.
    std::uint64_t best_cost = std::numeric_limits<std::uint64_t>::max();
    for (int f = 0; f <= 4; ++f) {
      FilterRow(f, cur, prev, stride, channels, trial.data());
      const std::uint64_t cost = Cost(trial.data(), stride);
      if (cost < best_cost) {
        best_cost = cost;
        // Swapping saves a copy; the old best left in trial is fully overwritten by the next
        // FilterRow.
        best.swap(trial);
      }
    }
    std::copy(best.begin(), best.end(),
              filtered.begin() + static_cast<std::ptrdiff_t>(y * (stride + 1)));
  }

  uLongf bound = compressBound(static_cast<uLong>(filtered.size()));
  std::string compressed(bound, '\0');
  // bound goes in as the capacity and comes back as the length written, which the resize below
  // relies on.
  const int ret = compress2(reinterpret_cast<Bytef*>(compressed.data()), &bound,
                            reinterpret_cast<const Bytef*>(filtered.data()),
                            static_cast<uLong>(filtered.size()), Z_DEFAULT_COMPRESSION);
  if (ret != Z_OK) throw errs::Panic("png: zlib could not compress an image");
  compressed.resize(bound);

  std::string out(kSignature);
  std::string ihdr;
  Put32(ihdr, image.width);
  Put32(ihdr, image.height);
  ihdr.push_back(8);
  ihdr.push_back(static_cast<char>(opaque ? kTruecolor : kTruecolorAlpha));
  // Compression method, filter method and interlace, all 0, complete the 13 bytes of IHDR.
  ihdr.append(3, '\0');
  PutChunk(out, "IHDR", ihdr);
  PutChunk(out, "IDAT", compressed);
  PutChunk(out, "IEND", {});
  return out;
}

}  // namespace kalvento::png
