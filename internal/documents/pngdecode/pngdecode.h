#pragma once

// PNG files from outside (the pharmacy logo staff upload, signature
// pictures) into plain pixel planes. A cheap structural scan refuses
// oversized or unexpected files before any pixel is decoded.

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"

namespace kalvento::documents::pngdecode {

// Rows top to bottom, pixels left to right; rgb holds three bytes per pixel,
// alpha one (non-premultiplied) and is empty when every pixel is opaque.
struct Image {
  int width = 0;
  int height = 0;
  std::string rgb;
  std::string alpha;
};

// The kinds of refusal; every error Decode returns is or wraps one of them.
inline const errs::Error kErrNotPNG = errs::New("pngdecode: not a PNG");
inline const errs::Error kErrMalformed = errs::New("pngdecode: malformed PNG");
inline const errs::Error kErrFileTooLarge = errs::New("pngdecode: file exceeds the size limit");
inline const errs::Error kErrImageDataTooLarge =
    errs::New("pngdecode: image data exceeds the size limit");
inline const errs::Error kErrTooManyChunks = errs::New("pngdecode: too many chunks");
inline const errs::Error kErrTooLarge = errs::New("pngdecode: image exceeds the dimension limit");
inline const errs::Error kErrBitDepth = errs::New("pngdecode: bit depth other than 8");
inline const errs::Error kErrInterlaced = errs::New("pngdecode: interlaced PNG");

inline constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;
inline constexpr int kMaxChunks = 10'000;
inline constexpr std::uint64_t kMaxImageDataBytes = 8 * 1024 * 1024;
inline constexpr std::uint32_t kMaxEdge = 4096;
inline constexpr std::uint64_t kMaxPixels = 4'000'000;

// Decodes an 8-bit, non-interlaced PNG of any colour type.
errs::Result<Image> Decode(std::string_view png);

}  // namespace kalvento::documents::pngdecode
