#pragma once

// The gzip form of kept answers that change a little at a time (an inbox of
// thousands of rows after one order's status write): the text is cut into
// pieces where its own bytes say (so an edit moves no cut but the ones next
// to it), each piece is compressed on its own, and the compressed pieces
// are kept by their digest. The next form of a changed text compresses only
// the pieces that are new and joins the others as they were: one deflate
// stream whose blocks each begin afresh at a piece, read by every gzip
// reader as the text itself. Compressing megabytes anew after every write
// would hold every client of the changed answer for tens of milliseconds.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/sync/sync.h"

namespace kalvento::httpapi::chain {

class GzipPieces {
 public:
  // Pieces are cut where a rolling hash of the last bytes meets a mark, at
  // least kMinPiece and at most kMaxPiece bytes apart: about 80 KiB on
  // average, so that the lost history at each cut costs a few per cent of
  // the compressed size.
  static constexpr std::size_t kMinPiece = 16 << 10;
  static constexpr std::size_t kMaxPiece = 256 << 10;
  // The makes whose pieces are kept: the answers asked for side by side (the
  // first page and a few searches) keep theirs.
  static constexpr std::uint64_t kKeptMakes = 8;

  // The gzip member of text; none when the library fails.
  std::shared_ptr<const std::string> Gzip(std::string_view text);

  // Where the pieces of text begin (for tests).
  static std::vector<std::size_t> Cuts(std::string_view text);
  // Pieces compressed so far and pieces kept now (for tests).
  std::uint64_t Compressed() const;
  std::size_t Kept() const;

 private:
  struct Piece {
    std::string deflated;  // raw deflate blocks, ending byte-aligned and not final
    std::uint32_t crc = 0;
  };
  struct Held {
    Piece piece;
    std::uint64_t used = 0;  // the make that used it last
  };

  mutable sync::Mutex mu_;
  // By SHA-256 of the piece's text.
  std::map<std::string, Held, std::less<>> pieces_ KV_GUARDED_BY(mu_);
  std::uint64_t makes_ KV_GUARDED_BY(mu_) = 0;
  std::uint64_t compressed_ KV_GUARDED_BY(mu_) = 0;
};

}  // namespace kalvento::httpapi::chain
