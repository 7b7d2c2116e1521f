#include "internal/httpapi/chain/gzip_pieces.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace kalvento::httpapi::chain {
namespace {

// What a gzip reader makes of the bytes: the text, or a mark of the
// failure.
std::string Gunzip(const std::string& gzipped) {
  z_stream s{};
  if (inflateInit2(&s, 15 + 16) != Z_OK) return "<init failed>";
  std::string out;
  char buffer[1 << 14];
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gzipped.data()));
  s.avail_in = static_cast<uInt>(gzipped.size());
  int done = Z_OK;
  while (done == Z_OK) {
    s.next_out = reinterpret_cast<Bytef*>(buffer);
    s.avail_out = sizeof buffer;
    done = inflate(&s, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - s.avail_out);
  }
  const bool whole = done == Z_STREAM_END && s.avail_in == 0;
  inflateEnd(&s);
  return whole ? out : "<broken at " + std::to_string(done) + ">";
}

// An inbox-like text: rows of JSON with numbers and names that vary.
std::string Rows(int n, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string text = R"({"orders":[)";
  for (int i = 0; i < n; ++i) {
    if (i > 0) text += ',';
    text += R"({"orderNumber":"B-)" + std::to_string(1000000 + i) + R"(","value":)" +
            std::to_string(random() % 30000) + R"(,"name":"Kundin )" +
            std::to_string(random() % 977) + R"(","reservationStatus":"confirmed"})";
  }
  return text + "]}\n";
}

TEST(GzipPiecesTest, AChangedTextIsCompressedAgainOnlyAroundItsChange) {
  GzipPieces gzip;
  const std::string text = Rows(20000, 1);
  const std::vector<std::size_t> cuts = GzipPieces::Cuts(text);
  ASSERT_GT(cuts.size(), 4U);
  for (std::size_t i = 1; i < cuts.size(); ++i) {
    EXPECT_GE(cuts[i] - cuts[i - 1], GzipPieces::kMinPiece);
    EXPECT_LE(cuts[i] - cuts[i - 1], GzipPieces::kMaxPiece);
  }
  auto first = gzip.Gzip(text);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Gunzip(*first), text);
  EXPECT_LT(first->size(), text.size() / 3);
  EXPECT_EQ(gzip.Compressed(), cuts.size());

  // One row's status in the middle, a few bytes longer: the cuts away from
  // it stay, and only the pieces next to it are compressed again.
  std::string changed = text;
  const std::size_t at = changed.find("confirmed", text.size() / 2);
  changed.replace(at, 9, "inprocess-longer");
  const std::vector<std::size_t> next_cuts = GzipPieces::Cuts(changed);
  auto second = gzip.Gzip(changed);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Gunzip(*second), changed);
  EXPECT_LE(gzip.Compressed() - cuts.size(), 2U);
  EXPECT_EQ(next_cuts.front(), 0U);
  EXPECT_EQ(next_cuts[1], cuts[1]);

  // The same text again compresses nothing; texts below a piece, of one
  // cut, and the empty text read back as themselves.
  const std::uint64_t before = gzip.Compressed();
  auto again = gzip.Gzip(changed);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(*again, *second);
  EXPECT_EQ(gzip.Compressed(), before);
  for (const std::string& small : {std::string(), std::string("{}"), Rows(10, 2),
                                   std::string(GzipPieces::kMaxPiece * 2 + 7, 'a')}) {
    auto made = gzip.Gzip(small);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(Gunzip(*made), small);
  }
}

TEST(GzipPiecesTest, PiecesNoRecentMakeUsedGo) {
  GzipPieces gzip;
  const std::string kept = Rows(5000, 3);
  ASSERT_NE(gzip.Gzip(kept), nullptr);
  const std::size_t pieces = gzip.Kept();
  ASSERT_GT(pieces, 0U);
  for (std::uint32_t i = 0; i < GzipPieces::kKeptMakes; ++i) {
    ASSERT_NE(gzip.Gzip(Rows(2000, 100 + i)), nullptr);
  }
  // The first text's pieces are gone: it is compressed anew.
  const std::uint64_t before = gzip.Compressed();
  ASSERT_NE(gzip.Gzip(kept), nullptr);
  EXPECT_EQ(gzip.Compressed() - before, GzipPieces::Cuts(kept).size());
}

}  // namespace
}  // namespace kalvento::httpapi::chain
