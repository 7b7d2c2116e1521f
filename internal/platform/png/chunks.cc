#include <zlib.h>

#include <algorithm>
#include <climits>
#include <string>

#include "internal/platform/format/format.h"
#include "internal/platform/png/png.h"

namespace kalvento::png {
namespace {

errs::Error Malformed(std::string_view what) { return errs::Errorf("%w: %s", kErrFormat, what); }

std::uint32_t BigEndian32(std::string_view b) {
  return (std::uint32_t{static_cast<unsigned char>(b[0])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(b[1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(b[2])} << 8) |
         std::uint32_t{static_cast<unsigned char>(b[3])};
}

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Whether the pairing of colour type and bit depth is one the format allows.
bool ValidDepth(std::uint8_t color_type, std::uint8_t depth) {
  switch (color_type) {
    case kGray:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case kPalette:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case kTruecolor:
    case kGrayAlpha:
    case kTruecolorAlpha:
      return depth == 8 || depth == 16;
    default:
      return false;
  }
}

// The checks of a header read from a file, on its stored fields.
errs::Result<Header> CheckHeader(const Header& h) {
  if (h.width == 0 || h.height == 0 || h.width > INT32_MAX || h.height > INT32_MAX) {
    return errs::Fail(Malformed("invalid dimensions"));
  }
  if (!ValidDepth(h.color_type, h.bit_depth)) {
    return errs::Fail(Malformed("invalid colour type and bit depth"));
  }
  if (h.compression != 0 || h.filter != 0 || h.interlace > 1) {
    return errs::Fail(Malformed("invalid compression, filter or interlace method"));
  }
  return h;
}

}  // namespace

errs::Result<Frame> ReadFrame(std::string_view file, std::size_t offset) {
  if (offset > file.size() || file.size() - offset < 12) return errs::Fail(kErrChunkHeaderCut);
  const std::uint32_t length = BigEndian32(file.substr(offset, 4));
  if (file.size() - offset - 12 < length) return errs::Fail(kErrChunkBodyCut);
  return Frame{
      .chunk = Chunk{.type = file.substr(offset + 4, 4), .data = file.substr(offset + 8, length)},
      .crc = BigEndian32(file.substr(offset + 8 + length, 4)),
      .next = offset + 12 + std::size_t{length},
  };
}

bool CRCMatches(const Frame& frame) {
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(frame.chunk.type.data()),
                    static_cast<uInt>(frame.chunk.type.size()));
  crc = crc32(crc, reinterpret_cast<const Bytef*>(frame.chunk.data.data()),
              static_cast<uInt>(frame.chunk.data.size()));
  return crc == frame.crc;
}

Header HeaderFields(std::string_view data) {
  if (data.size() != 13) throw errs::Panic("png: HeaderFields of data that is not 13 bytes");
  return Header{
      .width = BigEndian32(data.substr(0, 4)),
      .height = BigEndian32(data.substr(4, 4)),
      .bit_depth = static_cast<std::uint8_t>(data[8]),
      .color_type = static_cast<std::uint8_t>(data[9]),
      .interlace = static_cast<std::uint8_t>(data[12]),
      .compression = static_cast<std::uint8_t>(data[10]),
      .filter = static_cast<std::uint8_t>(data[11]),
  };
}

errs::Result<std::vector<Chunk>> ScanChunks(std::string_view file) {
  if (!file.starts_with(kSignature)) return errs::Fail(Malformed("not a PNG file"));
  std::vector<Chunk> chunks;
  std::size_t pos = kSignature.size();
  while (true) {
    KV_ASSIGN_OR_RETURN(const Frame frame, ReadFrame(file, pos));
    const Chunk& chunk = frame.chunk;
    if (chunk.data.size() > INT32_MAX) return errs::Fail(Malformed("chunk length too large"));
    for (char c : chunk.type) {
      if (!IsLetter(c)) return errs::Fail(Malformed("invalid chunk type"));
    }
    if (!CRCMatches(frame)) {
      return errs::Fail(Malformed(format::Sprintf("%s chunk CRC mismatch", chunk.type)));
    }
    if (chunks.empty() && chunk.type != "IHDR") return errs::Fail(Malformed("IHDR is not first"));
    if (!chunks.empty() && chunk.type == "IHDR") return errs::Fail(Malformed("repeated IHDR"));
    chunks.push_back(chunk);
    pos = frame.next;
    if (chunk.type == "IEND") {
      if (!chunk.data.empty()) return errs::Fail(Malformed("IEND carries data"));
      if (pos != file.size()) return errs::Fail(Malformed("data after IEND"));
      return chunks;
    }
  }
}

errs::Result<Header> ReadHeader(std::string_view file) {
  if (!file.starts_with(kSignature)) return errs::Fail(Malformed("not a PNG file"));
  auto frame = ReadFrame(file, kSignature.size());
  if (!frame) return errs::Fail(Malformed("truncated header"));
  if (frame->chunk.type != "IHDR" || frame->chunk.data.size() != 13) {
    return errs::Fail(Malformed("IHDR is not first"));
  }
  if (!CRCMatches(*frame)) return errs::Fail(Malformed("IHDR chunk CRC mismatch"));
  return CheckHeader(HeaderFields(frame->chunk.data));
}

std::uint64_t RawSize(const Header& h) {
  const std::uint64_t bits_per_pixel =
      std::uint64_t{h.bit_depth} * (h.color_type == kTruecolor        ? 3
                                    : h.color_type == kGrayAlpha      ? 2
                                    : h.color_type == kTruecolorAlpha ? 4
                                                                      : 1);
  auto rows = [&](std::uint64_t w, std::uint64_t hgt) -> std::uint64_t {
    if (w == 0 || hgt == 0) return 0;
    return hgt * (1 + (w * bits_per_pixel + 7) / 8);
  };
  if (h.interlace == 0) return rows(h.width, h.height);
  // Adam7: pass p starts at (x0, y0) and steps (dx, dy).
  static constexpr int kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                      {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  std::uint64_t total = 0;
  for (const auto& p : kPass) {
    const std::uint64_t w = (std::uint64_t{h.width} + p[2] - 1 - p[0]) / p[2];
    const std::uint64_t hh = (std::uint64_t{h.height} + p[3] - 1 - p[1]) / p[3];
    total += rows(w, hh);
  }
  return total;
}

errs::Result<std::string> InflateExact(std::string_view stream, std::size_t size) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return errs::Fail(errs::New("png: zlib cannot start"));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  // The output grows as data arrives, so a header that promises a huge image
  // costs memory only when the stream really holds that much.
  std::string out(std::min<std::size_t>(size, std::size_t{1} << 20), '\0');
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  unsigned char probe = 0;
  errs::Error failure;
  while (true) {
    const int ret = inflate(&z, Z_NO_FLUSH);
    if (ret == Z_STREAM_END) break;
    if (ret != Z_OK && ret != Z_BUF_ERROR) {
      failure = Malformed("corrupt image data");
      break;
    }
    if (z.total_out > size) {
      failure = Malformed("too much pixel data");
      break;
    }
    if (z.avail_out != 0) {
      if (ret == Z_BUF_ERROR || z.avail_in == 0) {
        failure = Malformed("not enough pixel data");
        break;
      }
      continue;
    }
    if (z.total_out == size) {
      // Full: one byte of room tells whether only the stream's end follows.
      z.next_out = &probe;
      z.avail_out = 1;
      continue;
    }
    const std::size_t grown = std::min(size, out.size() * 2);
    out.resize(grown);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + z.total_out);
    z.avail_out = static_cast<uInt>(grown - z.total_out);
  }
  const std::size_t produced = z.total_out;
  const bool leftover = z.avail_in != 0;
  inflateEnd(&z);
  if (failure) return errs::Fail(failure);
  if (produced > size) return errs::Fail(Malformed("too much pixel data"));
  if (produced != size) return errs::Fail(Malformed("not enough pixel data"));
  if (leftover) return errs::Fail(Malformed("data after the image stream"));
  out.resize(size);
  return out;
}

}  // namespace kalvento::png
