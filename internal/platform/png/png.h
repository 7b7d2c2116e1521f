#pragma once

// PNG images: the chunk frame, the zlib stream of the image data, a full
// decoder (every colour type and bit depth, palettes, transparency chunks,
// Adam7 interlacing) into 8-bit non-premultiplied RGBA, and a deterministic
// encoder of such images.
//
// The decoder is strict about the frame: every chunk's CRC must match, IHDR
// comes first, IEND last, and nothing may follow IEND. The image data must
// inflate to exactly the bytes the header calls for. Size limits are checked
// on the header, before any pixel data is inflated.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/errs/errs.h"

namespace kalvento::png {

// Every refusal of a malformed image wraps this error.
inline const errs::Error kErrFormat = errs::New("png: invalid format");
// An image larger than the caller's limits.
inline const errs::Error kErrTooLarge = errs::New("png: image too large");

inline constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";

enum ColorType : std::uint8_t {
  kGray = 0,
  kTruecolor = 2,
  kPalette = 3,
  kGrayAlpha = 4,
  kTruecolorAlpha = 6,
};

struct Header {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t bit_depth = 0;
  std::uint8_t color_type = 0;
  // 0 none, 1 Adam7.
  std::uint8_t interlace = 0;
  // Compression and filter method; always 0 in a checked header.
  std::uint8_t compression = 0;
  std::uint8_t filter = 0;
};

// One chunk as it stands in the file; the views point into the input.
struct Chunk {
  std::string_view type;
  std::string_view data;
};

// A chunk's frame that fits in the file, its CRC as stored (not compared).
struct Frame {
  Chunk chunk;
  std::uint32_t crc = 0;
  // Offset of the byte after the frame, where the next chunk begins.
  std::size_t next = 0;
};

// Fewer than the 12 bytes of a chunk's length, type and CRC are left.
inline const errs::Error kErrChunkHeaderCut =
    errs::Errorf("%w: chunk header is cut off", kErrFormat);
// A chunk's data and CRC run past the end of the file.
inline const errs::Error kErrChunkBodyCut = errs::Errorf("%w: chunk body is cut off", kErrFormat);

// The frame of the chunk that begins at `offset`. Only its fit in the file
// is checked (kErrChunkHeaderCut, kErrChunkBodyCut); the CRC, type letters
// and length range are left to the caller, so that a cheap structural walk
// can apply its own limits before any CRC is computed.
errs::Result<Frame> ReadFrame(std::string_view file, std::size_t offset);

// Whether the frame's stored CRC matches its type and data.
bool CRCMatches(const Frame& frame);

// The fields of an IHDR chunk's 13 data bytes as they are stored, none of
// them checked. Data of another length is a programming error.
Header HeaderFields(std::string_view ihdr_data);

// The signature and the chunk frame: each chunk's length, type letters and
// CRC; IHDR first, IEND last and nothing after it.
errs::Result<std::vector<Chunk>> ScanChunks(std::string_view file);

// The header of the first chunk, checked (dimensions 1 to 2^31-1, a valid
// pairing of colour type and bit depth, compression and filter method 0,
// interlace 0 or 1), without reading further.
errs::Result<Header> ReadHeader(std::string_view file);

// Inflates one zlib stream that must decompress to exactly `size` bytes and
// end there (checksum verified, no input left over). Output is never
// allocated beyond `size`.
errs::Result<std::string> InflateExact(std::string_view stream, std::size_t size);

// The raw (filtered) size of the image data the header calls for.
std::uint64_t RawSize(const Header& header);

struct Limits {
  std::uint32_t max_width = 1u << 14;
  std::uint32_t max_height = 1u << 14;
};

// 8-bit non-premultiplied RGBA, rows top to bottom, four bytes per pixel.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pix;

  friend bool operator==(const Image&, const Image&) = default;
};

// A blank (fully transparent) image of that size.
Image NewImage(std::uint32_t width, std::uint32_t height);

// Decodes the whole file; dimensions beyond the limits give kErrTooLarge
// before any pixel data is inflated.
errs::Result<Image> Decode(std::string_view file, const Limits& limits = {});

// Encodes the image: 8-bit truecolour when every pixel is opaque, 8-bit
// truecolour with alpha otherwise; one IDAT chunk compressed at zlib's
// default level with a fixed per-row filter choice, so that the same image
// always gives the same bytes. An image without pixels or whose buffer does
// not match its size is a programming error.
std::string Encode(const Image& image);

}  // namespace kalvento::png
