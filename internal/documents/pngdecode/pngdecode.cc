#include "internal/documents/pngdecode/pngdecode.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "internal/platform/errs/errs.h"

namespace kalvento::documents::pngdecode {
namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

std::uint32_t BigEndian32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

errs::Result<void> CheckHeader(const unsigned char* ihdr) {
  const std::uint32_t width = BigEndian32(ihdr);
  const std::uint32_t height = BigEndian32(ihdr + 4);
  const int depth = ihdr[8];
  const int compression = ihdr[10];
  const int filter = ihdr[11];
  const int interlace = ihdr[12];
  if (width == 0 || height == 0)
    return errs::Fail(errs::Errorf("%w: zero dimension", kErrMalformed));
  if (width > kMaxEdge || height > kMaxEdge) {
    return errs::Fail(errs::Errorf("%w: %d x %d px, limit is %d per edge", kErrTooLarge, width,
                                   height, kMaxEdge));
  }
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (pixels > kMaxPixels) {
    return errs::Fail(errs::Errorf("%w: %d px, limit is %d", kErrTooLarge, pixels, kMaxPixels));
  }
  if (depth != 8) return errs::Fail(errs::Errorf("%w: %d", kErrBitDepth, depth));
  if (compression != 0 || filter != 0) {
    return errs::Fail(
        errs::Errorf("%w: compression %d, filter %d", kErrMalformed, compression, filter));
  }
  if (interlace != 0) return errs::Fail(kErrInterlaced);
  return {};
}

// Structure and size, from the chunk headers alone. Gives whether an IHDR
// chunk was seen (a file of the signature alone has none).
errs::Result<bool> Scan(std::string_view png) {
  if (png.size() > kMaxFileBytes) return errs::Fail(kErrFileTooLarge);
  if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0) return errs::Fail(kErrNotPNG);
  const auto* data = reinterpret_cast<const unsigned char*>(png.data());
  const std::size_t end = png.size();
  std::size_t offset = 8;
  int chunks = 0;
  std::uint64_t image_data = 0;
  while (offset < end) {
    if (++chunks > kMaxChunks) return errs::Fail(kErrTooManyChunks);
    if (end - offset < 12)
      return errs::Fail(errs::Errorf("%w: chunk header is cut off", kErrMalformed));
    const std::uint64_t length = BigEndian32(data + offset);
    if (offset + 12 + length > end) {
      return errs::Fail(errs::Errorf("%w: chunk body is cut off", kErrMalformed));
    }
    const std::string_view type = png.substr(offset + 4, 4);
    if (chunks == 1) {
      if (type != "IHDR" || length != 13) {
        return errs::Fail(errs::Errorf("%w: IHDR is not the first chunk", kErrMalformed));
      }
      KV_TRY(CheckHeader(data + offset + 8));
    } else if (type == "IDAT") {
      image_data += length;
      if (image_data > kMaxImageDataBytes) return errs::Fail(kErrImageDataTooLarge);
    } else if (type == "IEND") {
      break;
    }
    offset += 12 + length;
  }
  return chunks > 0;
}

struct Reader {
  std::string_view data;
  std::size_t pos = 0;
  std::string error;  // the decoder's message when it gave up
};

void ReadData(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  if (r->data.size() - r->pos < n) png_error(png, "unexpected end of file");
  std::memcpy(out, r->data.data() + r->pos, n);
  r->pos += n;
}

void OnError(png_structp png, png_const_charp message) {
  auto* r = static_cast<Reader*>(png_get_error_ptr(png));
  r->error = message;
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// Decodes into rgba (width * height * 4 bytes, sized by the caller). Every
// object with a destructor is made before setjmp, so the jump leaves none
// half-built; returns false with reader.error set on failure.
bool DecodeRGBA(Reader& reader, std::vector<png_bytep>& rows) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, OnError, OnWarning);
  if (png == nullptr) {
    reader.error = "out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    reader.error = "out of memory";
    return false;
  }
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &reader, ReadData);
  // Every chunk's CRC is checked, ancillary ones included.
  png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
  png_read_info(png, info);
  const int color = png_get_color_type(png, info);
  // Palettes, transparency and grey all become 8-bit RGBA; no gamma is
  // applied, the samples are taken as they are stored.
  png_set_expand(png);
  if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_gray_to_rgb(png);
  }
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<png_size_t>(png_get_image_width(png, info)) * 4 ||
      png_get_image_height(png, info) != rows.size()) {
    png_error(png, "unexpected row layout");
  }
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

errs::Result<Image> Decode(std::string_view png) {
  KV_ASSIGN_OR_RETURN(const bool has_header, Scan(png));
  const auto* data = reinterpret_cast<const unsigned char*>(png.data());
  // Without a header the decoder refuses the file before any row is read.
  const std::uint32_t width = has_header ? BigEndian32(data + 16) : 0;
  const std::uint32_t height = has_header ? BigEndian32(data + 20) : 0;
  const std::size_t pixels = std::size_t{width} * height;
  std::string rgba(pixels * 4, '\0');
  std::vector<png_bytep> rows(height);
  for (std::uint32_t y = 0; y < height; ++y) {
    rows[y] = reinterpret_cast<png_bytep>(rgba.data()) + std::size_t{y} * width * 4;
  }
  Reader reader;
  reader.data = png;
  if (!DecodeRGBA(reader, rows)) {
    return errs::Fail(errs::Errorf("%w: %w", kErrMalformed, errs::New(reader.error)));
  }
  Image out;
  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);
  out.rgb.resize(pixels * 3);
  out.alpha.resize(pixels);
  bool opaque = true;
  for (std::size_t i = 0; i < pixels; ++i) {
    out.rgb[3 * i] = rgba[4 * i];
    out.rgb[3 * i + 1] = rgba[4 * i + 1];
    out.rgb[3 * i + 2] = rgba[4 * i + 2];
    out.alpha[i] = rgba[4 * i + 3];
    opaque = opaque && static_cast<unsigned char>(rgba[4 * i + 3]) == 0xFF;
  }
  if (opaque) out.alpha.clear();
  return out;
}

}  // namespace kalvento::documents::pngdecode
