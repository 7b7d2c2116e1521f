#include "internal/documents/pngdecode/pngdecode.h"

#include <string>

#include "internal/platform/errs/errs.h"
#include "internal/platform/png/png.h"

namespace kalvento::documents::pngdecode {
namespace {

// The header's fields in the order of their refusals; the colour type is
// left to the decoder, which takes every type at eight bits.
errs::Result<void> CheckHeader(const png::Header& h) {
  if (h.width == 0 || h.height == 0)
    return errs::Fail(errs::Errorf("%w: zero dimension", kErrMalformed));
  if (h.width > kMaxEdge || h.height > kMaxEdge) {
    return errs::Fail(errs::Errorf("%w: %d x %d px, limit is %d per edge", kErrTooLarge, h.width,
                                   h.height, kMaxEdge));
  }
  const std::uint64_t pixels = std::uint64_t{h.width} * h.height;
  if (pixels > kMaxPixels) {
    return errs::Fail(errs::Errorf("%w: %d px, limit is %d", kErrTooLarge, pixels, kMaxPixels));
  }
  if (h.bit_depth != 8) return errs::Fail(errs::Errorf("%w: %d", kErrBitDepth, h.bit_depth));
  if (h.compression != 0 || h.filter != 0) {
    return errs::Fail(
        errs::Errorf("%w: compression %d, filter %d", kErrMalformed, h.compression, h.filter));
  }
  if (h.interlace != 0) return errs::Fail(kErrInterlaced);
  return {};
}

// Structure and size from the chunk frames alone, before any CRC is computed
// or any pixel inflated. Gives the length of the file up to the end of its
// IEND chunk (the whole file when there is none): bytes after IEND are
// never read.
errs::Result<std::size_t> Scan(std::string_view file) {
  if (file.size() > kMaxFileBytes) return errs::Fail(kErrFileTooLarge);
  if (!file.starts_with(png::kSignature)) return errs::Fail(kErrNotPNG);
  std::size_t offset = png::kSignature.size();
  int chunks = 0;
  std::uint64_t image_data = 0;
  while (offset < file.size()) {
    if (++chunks > kMaxChunks) return errs::Fail(kErrTooManyChunks);
    auto frame = png::ReadFrame(file, offset);
    if (!frame) {
      if (errs::Is(frame.error(), png::kErrChunkHeaderCut)) {
        return errs::Fail(errs::Errorf("%w: chunk header is cut off", kErrMalformed));
      }
      return errs::Fail(errs::Errorf("%w: chunk body is cut off", kErrMalformed));
    }
    const png::Chunk& chunk = frame->chunk;
    if (chunks == 1) {
      if (chunk.type != "IHDR" || chunk.data.size() != 13) {
        return errs::Fail(errs::Errorf("%w: IHDR is not the first chunk", kErrMalformed));
      }
      KV_TRY(CheckHeader(png::HeaderFields(chunk.data)));
    } else if (chunk.type == "IDAT") {
      image_data += chunk.data.size();
      if (image_data > kMaxImageDataBytes) return errs::Fail(kErrImageDataTooLarge);
    } else if (chunk.type == "IEND") {
      return frame->next;
    }
    offset = frame->next;
  }
  return offset;
}

// RGBA pixels into the colour plane and, unless every pixel is opaque, the
// alpha plane.
Image Split(const png::Image& rgba) {
  const std::size_t pixels = std::size_t{rgba.width} * rgba.height;
  Image out;
  out.width = static_cast<int>(rgba.width);
  out.height = static_cast<int>(rgba.height);
  out.rgb.resize(pixels * 3);
  out.alpha.resize(pixels);
  bool opaque = true;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* px = &rgba.pix[4 * i];
    out.rgb[3 * i] = static_cast<char>(px[0]);
    out.rgb[3 * i + 1] = static_cast<char>(px[1]);
    out.rgb[3 * i + 2] = static_cast<char>(px[2]);
    out.alpha[i] = static_cast<char>(px[3]);
    opaque = opaque && px[3] == 0xFF;
  }
  if (opaque) std::string().swap(out.alpha);
  return out;
}

}  // namespace

errs::Result<Image> Decode(std::string_view png) {
  KV_ASSIGN_OR_RETURN(const std::size_t length, Scan(png));
  // The scan has bounded the header; the decoder checks every CRC and the
  // image data, and judges a file that the scan passed without IEND.
  auto rgba = png::Decode(png.substr(0, length), png::Limits{kMaxEdge, kMaxEdge});
  if (!rgba) return errs::Fail(errs::Errorf("%w: %w", kErrMalformed, rgba.error()));
  return Split(*rgba);
}

}  // namespace kalvento::documents::pngdecode
