#include "internal/httpapi/chain/gzip_pieces.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "internal/platform/ossl/sha256.h"

namespace kalvento::httpapi::chain {
namespace {

// After a change every client of the answer waits for its compression:
// level 3 compresses JSON about twice as fast as the default level for
// about a sixth more bytes.
constexpr int kLevel = 3;
// The header of a gzip member without name, time or extra fields, from a
// Unix system; and the final empty block that ends the deflate stream.
constexpr std::string_view kHeader{"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10};
constexpr std::string_view kFinalBlock{"\x03\x00", 2};

// A cut where the hash's top 16 bits are all zero: one byte in 65,536 after
// a piece's first kMinPiece bytes. Each step shifts the hash by one bit, so
// its top bits are made of the last 64 bytes alone.
constexpr std::uint64_t kCutMask = 0xffffULL << 48;
constexpr std::size_t kHashedBytes = 64;

// The gear of the rolling hash: a fixed random word for each byte value
// (splitmix64 from a fixed seed).
constexpr std::array<std::uint64_t, 256> MakeGear() {
  std::array<std::uint64_t, 256> gear{};
  std::uint64_t x = 0x6b617074676f7a70ULL;
  for (std::uint64_t& g : gear) {
    x += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    g = z ^ (z >> 31);
  }
  return gear;
}
constexpr std::array<std::uint64_t, 256> kGear = MakeGear();

void AppendLittleEndian(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Raw deflate blocks of text that begin afresh and end on a byte
// boundary, not final; none when the library fails.
std::optional<std::string> Deflate(z_stream& s, std::string_view text) {
  if (deflateReset(&s) != Z_OK) return std::nullopt;
  // A sync flush ends with an empty stored block of five bytes.
  std::string out(deflateBound(&s, static_cast<uLong>(text.size())) + 16, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  s.avail_in = static_cast<uInt>(text.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  if (deflate(&s, Z_SYNC_FLUSH) != Z_OK || s.avail_in != 0 || s.avail_out == 0) {
    return std::nullopt;
  }
  out.resize(out.size() - s.avail_out);
  return out;
}

}  // namespace

std::vector<std::size_t> GzipPieces::Cuts(std::string_view text) {
  std::vector<std::size_t> cuts;
  if (text.empty()) return cuts;
  cuts.push_back(0);
  for (std::size_t start = 0;;) {
    if (text.size() - start <= kMinPiece) break;
    const std::size_t last = std::min(text.size(), start + kMaxPiece);
    std::size_t at = start + kMinPiece - kHashedBytes;
    std::uint64_t hash = 0;
    std::size_t cut = last;
    for (; at < last; ++at) {
      hash = (hash << 1) + kGear[static_cast<unsigned char>(text[at])];
      if (at + 1 - start >= kMinPiece && (hash & kCutMask) == 0) {
        cut = at + 1;
        break;
      }
    }
    if (cut >= text.size()) break;
    cuts.push_back(cut);
    start = cut;
  }
  return cuts;
}

std::shared_ptr<const std::string> GzipPieces::Gzip(std::string_view text) {
  const std::vector<std::size_t> cuts = Cuts(text);
  const auto piece_of = [&](std::size_t i) {
    const std::size_t end = i + 1 < cuts.size() ? cuts[i + 1] : text.size();
    return text.substr(cuts[i], end - cuts[i]);
  };
  std::vector<std::string> digests;
  digests.reserve(cuts.size());
  for (std::size_t i = 0; i < cuts.size(); ++i) digests.push_back(ossl::SHA256(piece_of(i)));

  // Kept pieces are copied out: another make may drop them meanwhile.
  std::vector<std::optional<Piece>> pieces(cuts.size());
  std::uint64_t make = 0;
  {
    sync::MutexLock lock(mu_);
    make = ++makes_;
    for (std::size_t i = 0; i < cuts.size(); ++i) {
      if (auto it = pieces_.find(digests[i]); it != pieces_.end()) {
        it->second.used = make;
        pieces[i] = it->second.piece;
      }
    }
  }
  // The new pieces are compressed outside the lock: other answers' forms
  // are made meanwhile.
  z_stream s{};
  // -15 window bits: raw deflate, the gzip frame is written here.
  if (deflateInit2(&s, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return nullptr;
  std::vector<std::size_t> made;
  bool failed = false;
  for (std::size_t i = 0; i < cuts.size() && !failed; ++i) {
    if (pieces[i]) continue;
    const std::string_view text_of = piece_of(i);
    std::optional<std::string> deflated = Deflate(s, text_of);
    if (!deflated) {
      failed = true;
      break;
    }
    pieces[i] = Piece{
        .deflated = *std::move(deflated),
        .crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text_of.data()),
                                                static_cast<uInt>(text_of.size())))};
    made.push_back(i);
  }
  deflateEnd(&s);
  if (failed) return nullptr;
  {
    sync::MutexLock lock(mu_);
    compressed_ += made.size();
    for (const std::size_t i : made) pieces_[digests[i]] = Held{.piece = *pieces[i], .used = make};
    // Pieces no make has used for a while go.
    const std::uint64_t now = makes_;
    std::erase_if(pieces_, [&](const auto& kept) { return kept.second.used + kKeptMakes <= now; });
  }

  std::size_t size = kHeader.size() + kFinalBlock.size() + 8;
  for (const auto& piece : pieces) size += piece->deflated.size();
  std::string out;
  out.reserve(size);
  out.append(kHeader);
  uLong crc = crc32(0, Z_NULL, 0);
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    out.append(pieces[i]->deflated);
    crc = crc32_combine(crc, pieces[i]->crc, static_cast<z_off_t>(piece_of(i).size()));
  }
  out.append(kFinalBlock);
  AppendLittleEndian(out, static_cast<std::uint32_t>(crc));
  AppendLittleEndian(out, static_cast<std::uint32_t>(text.size() & 0xffffffffU));
  return std::make_shared<const std::string>(std::move(out));
}

std::uint64_t GzipPieces::Compressed() const {
  sync::MutexLock lock(mu_);
  return compressed_;
}

std::size_t GzipPieces::Kept() const {
  sync::MutexLock lock(mu_);
  return pieces_.size();
}

}  // namespace kalvento::httpapi::chain
