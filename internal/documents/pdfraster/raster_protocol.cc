/*
 * Encodes and decodes both directions of the raster conversation without touching a socket: the
 * readers pull bytes through a callback the caller supplies, and the builders return or append to
 * strings. The calling side reads the opening, then one size record per page, and after the draw
 * message one drawn record per page; the program's side reads the request, then the draw message.
 * No stream position is kept between calls, so only the order of calls keeps the two ends in step.
 * A refusal by the program comes back as a successful result carrying its reason, while a broken
 * stream or record is an error.
 */
#include "internal/documents/pdfraster/raster_protocol.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "internal/platform/format/format.h"

namespace kalvento::documents::pdfraster {

namespace {

// Each byte is widened before its shift, because a top byte of 0x80 or more shifted by 24 as an
// int would reach the sign bit. The bytes 2c 01 00 00 give 300.
errs::Result<std::uint32_t> ReadU32(const RasterReadExact& read) {
  unsigned char b[4];
  KV_TRY(read(reinterpret_cast<char*>(b), sizeof b));
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// Folds the bytes in from the last to the first, so the first one sent ends up lowest. Every bit
// pattern is accepted, NaN and infinity included; RasterPixelDimensions is where those are
// refused.
errs::Result<double> ReadF64(const RasterReadExact& read) {
  unsigned char b[8];
  KV_TRY(read(reinterpret_cast<char*>(b), sizeof b));
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = bits << 8 | b[i];
  return std::bit_cast<double>(bits);
}

errs::Result<char> ReadTag(const RasterReadExact& read) {
  char tag = 0;
  KV_TRY(read(&tag, 1));
  return tag;
}

errs::Result<std::string> ReadMessage(const RasterReadExact& read) {
  KV_ASSIGN_OR_RETURN(const std::uint32_t n, ReadU32(read));
  // Checked before the string is allocated, so a false length costs no memory. Zero is allowed and
  // gives an empty reason.
  if (n > kRasterMaxMessage) {
    return errs::Fail(errs::Errorf("%w: a message of %d bytes", kErrRasterMalformed, n));
  }
  std::string text(n, '\0');
  KV_TRY(read(text.data(), n));
  return text;
}

errs::Result<void> ExpectMagic(const RasterReadExact& read, std::string_view magic) {
  char got[4] = {};
  KV_TRY(read(got, sizeof got));
  if (std::string_view(got, sizeof got) != magic) {
    return errs::Fail(errs::Errorf("%w: it does not begin with %q", kErrRasterMalformed, magic));
  }
  return {};
}

errs::Error UnknownTag(char tag, std::string_view where) {
  return errs::Errorf("%w: record %q in %s", kErrRasterMalformed, std::string(1, tag), where);
}

}  // namespace

void AppendU32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

void AppendF64(std::string& out, double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(bits >> (8 * i)));
}

void AppendFailure(std::string& out, std::string_view message) {
  // Cut by bytes to what ReadMessage accepts: a reason of 5000 bytes arrives as its first 4096
  // instead of making the whole answer malformed.
  message = message.substr(0, kRasterMaxMessage);
  out.push_back('F');
  AppendU32(out, static_cast<std::uint32_t>(message.size()));
  out.append(message);
}

errs::Result<RasterOpened> ReadRasterOpened(const RasterReadExact& read) {
  KV_TRY(ExpectMagic(read, kRasterAnswerMagic));
  KV_ASSIGN_OR_RETURN(const char tag, ReadTag(read));
  RasterOpened out;
  switch (tag) {
    case 'F': {
      KV_ASSIGN_OR_RETURN(out.failure, ReadMessage(read));
      return out;
    }
    case 'L': {
      out.opened = true;
      // The count is passed on unchecked, zero and huge values included, so its range has to be
      // tested before anything is sized or looped by it.
      KV_ASSIGN_OR_RETURN(out.pages, ReadU32(read));
      return out;
    }
    default:
      return errs::Fail(UnknownTag(tag, "the opening"));
  }
}

errs::Result<RasterPageSize> ReadRasterPageSize(const RasterReadExact& read) {
  KV_ASSIGN_OR_RETURN(const char tag, ReadTag(read));
  RasterPageSize out;
  switch (tag) {
    case 'F': {
      KV_ASSIGN_OR_RETURN(out.failure, ReadMessage(read));
      return out;
    }
    case 'S': {
      out.ok = true;
      KV_ASSIGN_OR_RETURN(out.width_pt, ReadF64(read));
      KV_ASSIGN_OR_RETURN(out.height_pt, ReadF64(read));
      return out;
    }
    default:
      return errs::Fail(UnknownTag(tag, "the page sizes"));
  }
}

errs::Result<RasterDrawn> ReadRasterPage(const ctx::Context& c, const RasterReadExact& read,
                                         PixelSize size) {
  KV_ASSIGN_OR_RETURN(const char tag, ReadTag(read));
  RasterDrawn out;
  switch (tag) {
    case 'F': {
      KV_ASSIGN_OR_RETURN(out.failure, ReadMessage(read));
      return out;
    }
    case 'P':
      break;
    default:
      return errs::Fail(UnknownTag(tag, "the pages"));
  }
  KV_ASSIGN_OR_RETURN(const std::uint32_t width, ReadU32(read));
  KV_ASSIGN_OR_RETURN(const std::uint32_t height, ReadU32(read));
  // The payload is sized by what was asked, never by what the program says.
  if (width != size.width || height != size.height) {
    return errs::Fail(errs::Errorf("%w: a page of %d x %d pixels where %d x %d were asked",
                                   kErrRasterMalformed, width, height, size.width, size.height));
  }
  auto image = std::make_shared<PaintImage>();
  image->width_px = static_cast<int>(size.width);
  image->height_px = static_cast<int>(size.height);
  // Relies on `size` having passed RasterPixelDimensions: at most 40,000,000 pixels, so at most
  // 120,000,000 bytes here, and sides of at least 1, since a width of 0 would make the stride
  // below a zero divisor.
  image->rgb.resize(static_cast<std::size_t>(size.width * size.height * 3));
  const std::int64_t stride = 4 * size.width;
  // Whole rows only: a width of 2480 has a stride of 9920 bytes and gets 105 rows per band, so
  // 3509 rows take 33 full bands and one of 44. A row longer than the band size would give 0 and
  // the loop would never advance, hence the minimum of one.
  const std::int64_t band_rows = std::max<std::int64_t>(1, kRasterBandBytes / stride);
  std::string band;
  band.resize(static_cast<std::size_t>(std::min(band_rows, size.height) * stride));
  auto* rgb = reinterpret_cast<unsigned char*>(image->rgb.data());
  for (std::int64_t y = 0; y < size.height; y += band_rows) {
    const std::int64_t rows = std::min(band_rows, size.height - y);
    // A failure here or in the composing leaves the rest of the page unread, so the stream cannot
    // be used for another record afterwards.
    KV_TRY(read(band.data(), static_cast<std::size_t>(rows * stride)));
    KV_TRY(ComposeOverWhite(c, reinterpret_cast<const unsigned char*>(band.data()), stride,
                            size.width, rows, rgb + y * size.width * 3));
  }
  out.ok = true;
  out.image = std::move(image);
  return out;
}

std::string RasterRequestHead(std::uint32_t length) {
  std::string out(kRasterRequestMagic);
  AppendU32(out, length);
  return out;
}

// The same sizes, in the same order, must later be given to ReadRasterPage, which accepts no
// others.
std::string RasterDrawMessage(const std::vector<PixelSize>& sizes) {
  std::string out = "D";
  AppendU32(out, static_cast<std::uint32_t>(sizes.size()));
  for (const PixelSize& s : sizes) {
    AppendU32(out, static_cast<std::uint32_t>(s.width));
    AppendU32(out, static_cast<std::uint32_t>(s.height));
  }
  return out;
}

errs::Result<std::string> ReadRasterRequest(const RasterReadExact& read) {
  char magic[4] = {};
  KV_TRY(read(magic, sizeof magic));
  if (std::string_view(magic, sizeof magic) != kRasterRequestMagic) {
    return errs::Fail(errs::Errorf("the request does not begin with %q", kRasterRequestMagic));
  }
  KV_ASSIGN_OR_RETURN(const std::uint32_t length, ReadU32(read));
  if (length < 1 || length > kRasterMaxDocumentBytes) {
    return errs::Fail(errs::Errorf("a document of %d bytes", length));
  }
  std::string document(length, '\0');
  KV_TRY(read(document.data(), length));
  return document;
}

errs::Result<std::vector<PixelSize>> ReadRasterDraw(const RasterReadExact& read,
                                                    std::uint32_t pages) {
  KV_ASSIGN_OR_RETURN(const char tag, ReadTag(read));
  if (tag != 'D') return errs::Fail(errs::New("no draw message"));
  KV_ASSIGN_OR_RETURN(const std::uint32_t count, ReadU32(read));
  // Compared before the vector is sized, so the allocation follows the program's own page count
  // and not a number off the stream.
  if (count != pages) {
    return errs::Fail(errs::Errorf("a draw message for %d pages of %d", count, pages));
  }
  std::vector<PixelSize> sizes(count);
  for (PixelSize& s : sizes) {
    KV_ASSIGN_OR_RETURN(const std::uint32_t width, ReadU32(read));
    KV_ASSIGN_OR_RETURN(const std::uint32_t height, ReadU32(read));
    // Divides because the product of two large u32 values can overflow 64 signed bits; the zero
    // tests come first to protect the division. With a height of 3 the widest page accepted is
    // 13,333,333 pixels.
    if (width < 1 || height < 1 ||
        static_cast<std::int64_t>(width) >
            kRasterMaxPagePixels / static_cast<std::int64_t>(height)) {
      return errs::Fail(errs::Errorf("a page of %d x %d pixels", width, height));
    }
    s = PixelSize{width, height};
  }
  return sizes;
}

}  // namespace kalvento::documents::pdfraster
