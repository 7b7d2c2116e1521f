/*
 * Tests the decoder, the encoder and the lower-level chunk and inflate functions against files
 * built by the fixtures. Make draws random samples together with the pixels they should give,
 * computed separately from the decoder, so that layouts can be compared pixel by pixel. The
 * refusal tests begin with a valid file and spoil one thing at a time. Random generators have
 * fixed seeds, so each run sees the same data.
 */
#include "internal/platform/png/png.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "internal/platform/png/png_test_support.h"

namespace kalvento::png {
namespace {

using fixtures::ChunkBytes;
using fixtures::File;
using fixtures::Raw;

// One generated case: samples in the header's own layout, the extra chunks to put into the file,
// and the RGBA image expected from it.
struct Sampled {
  Header header;
  std::vector<std::uint16_t> samples;
  std::string extra;  // PLTE / tRNS
  Image want;
};

// Random samples of the header's layout and the pixels they must decode to.
Sampled Make(Header h, std::mt19937& rng, bool keyed) {
  const int ch = fixtures::ChannelsOf(h.color_type);
  // The largest sample value, 3 at depth 2 and 65535 at depth 16.
  const std::uint32_t max = (1u << h.bit_depth) - 1;
  Sampled s{h, {}, {}, NewImage(h.width, h.height)};
  std::vector<std::array<std::uint8_t, 4>> palette;
  if (h.color_type == kPalette) {
    // A full palette of 2^depth entries, so any random sample is a valid index.
    const std::size_t n = std::size_t{1} << h.bit_depth;
    std::string plte, trns;
    for (std::size_t i = 0; i < n; ++i) {
      std::array<std::uint8_t, 4> e{static_cast<std::uint8_t>(rng()),
                                    static_cast<std::uint8_t>(rng()),
                                    static_cast<std::uint8_t>(rng()), 255};
      // Only the first half gets its own alpha, and trns stops there too. This covers a tRNS
      // shorter than the palette, whose other entries must stay opaque. The product wraps at depth
      // 8: entry 127 gets 889 modulo 256, which is 121.
      if (keyed && i < n / 2) e[3] = static_cast<std::uint8_t>(i * 7);
      plte.append({static_cast<char>(e[0]), static_cast<char>(e[1]), static_cast<char>(e[2])});
      if (keyed && i < n / 2) trns.push_back(static_cast<char>(e[3]));
      palette.push_back(e);
    }
    s.extra = ChunkBytes("PLTE", plte) + (keyed ? ChunkBytes("tRNS", trns) : "");
  }
  auto eight = [&](std::uint32_t v) -> std::uint8_t {
    return h.bit_depth == 16 ? v >> 8 : static_cast<std::uint8_t>(v * 255 / max);
  };
  std::vector<std::uint16_t> key(3, 0);
  for (std::uint32_t p = 0; p < h.width * h.height; ++p) {
    std::vector<std::uint16_t> px(ch);
    for (auto& v : px) v = static_cast<std::uint16_t>(rng() % (max + 1));
    // The first pixel supplies the key, so the key is certain to occur in the image.
    if (p == 0) key = {px[0], ch > 1 ? px[1] : std::uint16_t{0}, ch > 2 ? px[2] : std::uint16_t{0}};
    // Every fifth pixel repeats the key, since random 16-bit truecolour samples would hardly ever
    // hit it again.
    if (p % 5 == 0 && keyed) std::copy_n(key.begin(), std::min(ch, 3), px.begin());
    s.samples.insert(s.samples.end(), px.begin(), px.end());
    std::uint8_t* out = &s.want.pix[p * 4];
    switch (h.color_type) {
      case kGray:
        out[0] = out[1] = out[2] = eight(px[0]);
        // Compares values instead of relying on p % 5, because other pixels can equal the key by
        // chance; at depth 1 about half of them do.
        out[3] = keyed && px[0] == key[0] ? 0 : 255;
        break;
      case kTruecolor:
        for (int c = 0; c < 3; ++c) out[c] = eight(px[c]);
        out[3] = keyed && px[0] == key[0] && px[1] == key[1] && px[2] == key[2] ? 0 : 255;
        break;
      case kPalette:
        std::copy_n(palette[px[0]].begin(), 4, out);
        break;
      case kGrayAlpha:
        out[0] = out[1] = out[2] = eight(px[0]);
        out[3] = eight(px[1]);
        break;
      default:
        for (int c = 0; c < 4; ++c) out[c] = eight(px[c]);
    }
  }
  if (keyed && (h.color_type == kGray || h.color_type == kTruecolor)) {
    std::string trns;
    // Two bytes per sample, high byte first, at every bit depth: one sample for grey, three for
    // truecolour.
    for (int c = 0; c < (h.color_type == kGray ? 1 : 3); ++c) {
      trns.push_back(static_cast<char>(key[c] >> 8));
      trns.push_back(static_cast<char>(key[c]));
    }
    s.extra = ChunkBytes("tRNS", trns);
  }
  return s;
}

TEST(DecodeTest, EveryColourTypeDepthAndInterlace) {
  struct Case {
    std::uint8_t color_type;
    std::uint8_t depth;
  };
  const Case cases[] = {{kGray, 1},       {kGray, 2},           {kGray, 4},
                        {kGray, 8},       {kGray, 16},          {kTruecolor, 8},
                        {kTruecolor, 16}, {kPalette, 1},        {kPalette, 2},
                        {kPalette, 4},    {kPalette, 8},        {kGrayAlpha, 8},
                        {kGrayAlpha, 16}, {kTruecolorAlpha, 8}, {kTruecolorAlpha, 16}};
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    for (std::uint8_t interlace : {0, 1}) {
      for (bool keyed : {false, true}) {
        // The decoder refuses tRNS in images that carry their own alpha, so there is no keyed
        // variant of these.
        if (keyed && (c.color_type == kGrayAlpha || c.color_type == kTruecolorAlpha)) continue;
        SCOPED_TRACE(testing::Message() << "type " << int(c.color_type) << " depth " << int(c.depth)
                                        << " interlace " << int(interlace) << " keyed " << keyed);
        // 11 x 9 leaves partial bytes at row ends and every Adam7 pass non-empty.
        const Header h{11, 9, c.depth, c.color_type, interlace};
        const Sampled s = Make(h, rng, keyed);
        auto got = Decode(File(h, Raw(h, s.samples), s.extra));
        ASSERT_TRUE(got) << got.error().Message();
        EXPECT_EQ(got->pix, s.want.pix);
      }
    }
  }
}

TEST(DecodeTest, SampleScaling) {
  // 2-bit grey 1 is 85; 4-bit 7 is 119; 16-bit takes the high byte.
  const Header two{2, 1, 2, kGray, 0};
  auto got = Decode(File(two, Raw(two, {1, 3})));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->pix, (std::vector<std::uint8_t>{85, 85, 85, 255, 255, 255, 255, 255}));
  const Header four{1, 1, 4, kGray, 0};
  got = Decode(File(four, Raw(four, {7})));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->pix[0], 119);
  const Header wide{1, 1, 16, kTruecolorAlpha, 0};
  // The third sample, 0x00ff, shows that the low byte is cut off and not rounded: the result is
  // 0x00, not 0x01.
  got = Decode(File(wide, Raw(wide, {0x1234, 0xff00, 0x00ff, 0x8080})));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->pix, (std::vector<std::uint8_t>{0x12, 0xff, 0x00, 0x80}));
}

TEST(DecodeTest, RefusesBrokenFiles) {
  // Each row is 1 filter byte and 4 * 4 sample bytes, so raw is 2 * 17 = 34 bytes long.
  const Header h{4, 2, 8, kTruecolorAlpha, 0};
  const std::string raw = Raw(h, std::vector<std::uint16_t>(32, 9));
  const std::string good = File(h, raw);
  // The unspoiled file must decode, or the refusals below would prove nothing.
  ASSERT_TRUE(Decode(good));

  std::string bad_crc = good;
  // The last 12 bytes are IEND and the 4 before them the CRC of IDAT, so offset 20 from the end
  // falls in the chunk's data.
  bad_crc[bad_crc.size() - 20] ^= 1;  // inside IDAT
  const std::string after_iend = good + "x";
  // Cuts off exactly the 12 bytes of an empty IEND.
  const std::string no_iend = good.substr(0, good.size() - 12);
  std::string plus_row = raw;
  // One whole extra row, filter byte included, so the stream is well formed and only its size is
  // wrong.
  plus_row.append(17, '\0');
  const std::string short_raw = raw.substr(0, raw.size() - 1);
  const std::string critical = std::string(kSignature) + fixtures::IHDR(h) +
                               ChunkBytes("ABCD", "x") + ChunkBytes("IDAT", fixtures::Zlib(raw)) +
                               ChunkBytes("IEND", {});
  // The counterpart of the file above: a lower-case first letter makes the unknown chunk
  // skippable, and this one has to decode.
  const std::string ancillary = std::string(kSignature) + fixtures::IHDR(h) +
                                ChunkBytes("tEXt", "k\0v") +
                                ChunkBytes("IDAT", fixtures::Zlib(raw)) + ChunkBytes("IEND", {});
  const Header pal{2, 1, 8, kPalette, 0};
  // Six bytes of PLTE make two entries, so index 2 is the first one out of range.
  const std::string palette_index =
      File(pal, Raw(pal, {0, 2}), ChunkBytes("PLTE", std::string(6, '\1')));
  const std::string no_plte = File(pal, Raw(pal, {0, 0}));
  std::string bad_filter = raw;
  // Byte 0 is the filter of the first row, and 5 is the first value past the known filters.
  bad_filter[0] = 5;
  // Joined, the two parts form a valid stream; the chunk between them is the only fault.
  const std::string split_idat =
      std::string(kSignature) + fixtures::IHDR(h) +
      ChunkBytes("IDAT", fixtures::Zlib(raw).substr(0, 5)) + ChunkBytes("tEXt", "a") +
      ChunkBytes("IDAT", fixtures::Zlib(raw).substr(5)) + ChunkBytes("IEND", {});
  struct Case {
    const char* name;
    std::string file;
  };
  const Case cases[] = {
      {"crc", bad_crc},
      {"after IEND", after_iend},
      {"no IEND", no_iend},
      {"too much data", File(h, plus_row)},
      {"too little data", File(h, short_raw)},
      {"unknown critical chunk", critical},
      {"palette index", palette_index},
      {"palette without PLTE", no_plte},
      {"row filter", File(h, bad_filter)},
      {"IDAT not consecutive", split_idat},
      {"signature", "\x89PNX" + good.substr(4)},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Decode(c.file);
    ASSERT_FALSE(got);
    EXPECT_TRUE(errs::Is(got.error(), kErrFormat)) << got.error().Message();
  }
  EXPECT_TRUE(Decode(ancillary));
}

TEST(DecodeTest, LimitsComeBeforeThePixels) {
  // The image data is garbage: the header alone decides.
  const Header h{1601, 1, 8, kTruecolor, 0};
  // Were the limits checked after inflating, this data would give a format error in place of
  // kErrTooLarge.
  std::string file = std::string(kSignature) + fixtures::IHDR(h) + ChunkBytes("IDAT", "junk") +
                     ChunkBytes("IEND", {});
  auto got = Decode(file, Limits{.max_width = 1600, .max_height = 600});
  ASSERT_FALSE(got);
  EXPECT_TRUE(errs::Is(got.error(), kErrTooLarge)) << got.error().Message();
  // ReadHeader takes no limits, so the same file still yields its header.
  auto header = ReadHeader(file);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->width, 1601u);
}

TEST(ReadFrameTest, ChecksOnlyTheFit) {
  const std::string tail = ChunkBytes("IEND", {});
  // A wrong CRC and a type that is no letters are the caller's to judge.
  std::string odd = ChunkBytes("1 2.", "abc");
  // Flips a bit in the last byte of the stored CRC.
  odd.back() ^= 1;
  const std::string file = std::string(kSignature) + odd + tail;
  auto frame = ReadFrame(file, 8);
  ASSERT_TRUE(frame) << frame.error().Message();
  EXPECT_EQ(frame->chunk.type, "1 2.");
  EXPECT_EQ(frame->chunk.data, "abc");
  // The frame starts after the 8 signature bytes and takes 15: length 4, type 4, data 3 and CRC 4.
  EXPECT_EQ(frame->next, 8 + 15u);
  EXPECT_FALSE(CRCMatches(*frame));
  auto last = ReadFrame(file, frame->next);
  ASSERT_TRUE(last);
  EXPECT_TRUE(CRCMatches(*last));
  EXPECT_EQ(last->next, file.size());

  struct Case {
    const char* name;
    std::string file;
    std::size_t offset;
    errs::Error want;
  };
  // Offset 8 + 15 is the start of IEND, where one byte cut leaves 11 of the 12 needed. Cutting the
  // first frame to 14 bytes leaves its header whole but its body one short. In the last case a
  // 32-bit sum of 8 + 12 + (2^32 - 1) would wrap to 19 and seem to fit in the 28-byte file.
  const Case cases[] = {
      {"at the end", file, file.size(), kErrChunkHeaderCut},
      {"past the end", file, file.size() + 1, kErrChunkHeaderCut},
      {"11 bytes left", file.substr(0, file.size() - 1), 8 + 15, kErrChunkHeaderCut},
      {"data runs past the end", file.substr(0, 8 + 14), 8, kErrChunkBodyCut},
      {"length of 2^32-1", std::string(kSignature) + "\xff\xff\xff\xffIDAT" + tail, 8,
       kErrChunkBodyCut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ReadFrame(c.file, c.offset);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.want);
    EXPECT_TRUE(errs::Is(got.error(), kErrFormat));
  }
}

TEST(HeaderFieldsTest, GivesTheStoredFieldsUnchecked) {
  // Zero width, depth 3, colour type 5 and interlace 9 are all invalid, yet must come back as
  // stored.
  const std::string ihdr = fixtures::IHDR(Header{0, 70000, 3, 5, 9});
  // Skips the chunk's length and type, 4 bytes each, to reach the 13 data bytes.
  Header h = HeaderFields(std::string_view(ihdr).substr(8, 13));
  EXPECT_EQ(h.width, 0u);
  EXPECT_EQ(h.height, 70000u);
  EXPECT_EQ(h.bit_depth, 3);
  EXPECT_EQ(h.color_type, 5);
  EXPECT_EQ(h.interlace, 9);
  std::string fields = ihdr.substr(8, 13);
  // Bytes 10 and 11 follow width, height, depth and colour type, and hold the compression and
  // filter methods.
  fields[10] = 1;
  fields[11] = 2;
  h = HeaderFields(fields);
  EXPECT_EQ(h.compression, 1);
  EXPECT_EQ(h.filter, 2);
  EXPECT_THROW(HeaderFields(fields.substr(0, 12)), errs::Panic);
  // The checked reading refuses what the fields alone let through.
  EXPECT_TRUE(errs::Is(ReadHeader(std::string(kSignature) + ihdr).error(), kErrFormat));
}

TEST(EncodeTest, RoundTripsAndIsDeterministic) {
  std::mt19937 rng(3);
  for (bool opaque : {true, false}) {
    SCOPED_TRACE(opaque ? "opaque" : "translucent");
    Image img = NewImage(37, 23);
    for (std::size_t i = 0; i < img.pix.size(); ++i) {
      // Smooth areas and noise, so that every filter wins somewhere.
      img.pix[i] =
          (i / 4) % 37 < 18 ? static_cast<std::uint8_t>(i / 40) : static_cast<std::uint8_t>(rng());
      // Overrides the alpha byte after the pattern is set, so the opaque run is encoded without
      // alpha.
      if (i % 4 == 3 && opaque) img.pix[i] = 255;
    }
    const std::string a = Encode(img);
    EXPECT_EQ(Encode(img), a);
    auto header = ReadHeader(a);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->color_type, opaque ? kTruecolor : kTruecolorAlpha);
    EXPECT_EQ(header->bit_depth, 8);
    auto back = Decode(a);
    ASSERT_TRUE(back) << back.error().Message();
    // Compares the dimensions as well as the pixels. In the opaque run the alpha was not stored,
    // and the decoder has to put 255 back.
    EXPECT_EQ(*back, img);
  }
}

TEST(InflateExactTest, SizesMustMatch) {
  const std::string z = fixtures::Zlib("abcdef");
  EXPECT_EQ(InflateExact(z, 6).value(), "abcdef");
  // One byte too few and one too many are both refused, as are a trailing byte and a stream whose
  // checksum has lost its last byte.
  EXPECT_FALSE(InflateExact(z, 5));
  EXPECT_FALSE(InflateExact(z, 7));
  EXPECT_FALSE(InflateExact(z + "x", 6));
  EXPECT_FALSE(InflateExact(z.substr(0, z.size() - 1), 6));
}

}  // namespace
}  // namespace kalvento::png
