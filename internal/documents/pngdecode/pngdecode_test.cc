/*
 * Checks Decode against crafted files in three stages: what the structural scan refuses, what
 * passes the scan but fails in the decoder, and how decoded pixels end up in the colour and alpha
 * planes. The files come from the fixtures encoder, which also writes headers that Decode must
 * refuse. Refusals are compared by error kind and mostly by message too, so rewording an error
 * breaks these tables.
 */
#include "internal/documents/pngdecode/pngdecode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "internal/documents/pngdecode/pngdecode_test_support.h"

namespace kalvento::documents::pngdecode {
namespace {

using fixtures::Chunk;
using fixtures::Encode;
using fixtures::Header;
using fixtures::IHDR;
using fixtures::Signature;

// A file of exactly `size` bytes: a valid 1 x 1 picture padded after IEND,
// where nothing is read.
std::string PaddedTo(std::size_t size) {
  // The default header is 1 x 1 RGB at eight bits, hence three sample bytes. The size asked for
  // must exceed the encoded file, or resize would cut chunks off instead of padding.
  std::string png = Encode({}, std::string(3, '\x7f'));
  png.resize(size, '\0');
  return png;
}

TEST(DecodeTest, RefusesByStructureBeforeDecoding) {
  struct Case {
    const char* name;
    std::string png;
    errs::Error kind;
    const char* message;
  };
  const std::string ok = Encode({}, std::string(3, '\0'));
  std::string bad_signature = ok;
  bad_signature[3] = 'g';
  // IHDR counts as a chunk as well, so 10,000 empty tEXt chunks make 10,001, one more than
  // kMaxChunks allows.
  std::string chunks = Signature() + IHDR({});
  for (int i = 0; i < 10'000; ++i) chunks += Chunk("tEXt", "");
  // Neither IDAT chunk exceeds 8 MiB by itself; only their sum does, by one byte. The whole file
  // stays below kMaxFileBytes, so the file size check does not answer first.
  const std::string big_idat = Signature() + IHDR({}) +
                               Chunk("IDAT", std::string(4 * 1024 * 1024, '\0')) +
                               Chunk("IDAT", std::string(4 * 1024 * 1024 + 1, '\0'));
  // Each file is built so that the intended check is the first to fail. An IHDR chunk is 25 bytes
  // long, so its first 20 hold the length, the type and only 12 of the 13 data bytes. For 4096 x
  // 977 both edges are allowed, but the product of 4,001,792 pixels is not.
  const Case cases[] = {
      {"one byte over the size limit", PaddedTo(kMaxFileBytes + 1), kErrFileTooLarge,
       "pngdecode: file exceeds the size limit"},
      {"seven bytes", ok.substr(0, 7), kErrNotPNG, "pngdecode: not a PNG"},
      {"signature", bad_signature, kErrNotPNG, "pngdecode: not a PNG"},
      {"cut header", Signature() + IHDR({}) + "abc", kErrMalformed,
       "pngdecode: malformed PNG: chunk header is cut off"},
      {"cut body", Signature() + IHDR({}).substr(0, 20), kErrMalformed,
       "pngdecode: malformed PNG: chunk body is cut off"},
      {"IHDR of 12 bytes", Signature() + Chunk("IHDR", std::string(12, '\1')), kErrMalformed,
       "pngdecode: malformed PNG: IHDR is not the first chunk"},
      {"other first chunk", Signature() + Chunk("gAMA", "1234") + IHDR({}), kErrMalformed,
       "pngdecode: malformed PNG: IHDR is not the first chunk"},
      {"zero width", Signature() + IHDR({.width = 0}), kErrMalformed,
       "pngdecode: malformed PNG: zero dimension"},
      {"4097 x 1", Signature() + IHDR({.width = 4097}), kErrTooLarge,
       "pngdecode: image exceeds the dimension limit: 4097 x 1 px, limit is 4096 per edge"},
      {"5000 x 300", Signature() + IHDR({.width = 5000, .height = 300}), kErrTooLarge,
       "pngdecode: image exceeds the dimension limit: 5000 x 300 px, limit is 4096 per edge"},
      {"4096 x 977", Signature() + IHDR({.width = 4096, .height = 977}), kErrTooLarge,
       "pngdecode: image exceeds the dimension limit: 4001792 px, limit is 4000000"},
      {"16 bit", Signature() + IHDR({.depth = 16}), kErrBitDepth,
       "pngdecode: bit depth other than 8: 16"},
      {"1-bit palette", Signature() + IHDR({.depth = 1, .color = 3}), kErrBitDepth,
       "pngdecode: bit depth other than 8: 1"},
      {"filter method", Signature() + IHDR({.filter = 1}), kErrMalformed,
       "pngdecode: malformed PNG: compression 0, filter 1"},
      {"interlaced", Signature() + IHDR({.interlace = 1}), kErrInterlaced,
       "pngdecode: interlaced PNG"},
      {"too many chunks", chunks, kErrTooManyChunks, "pngdecode: too many chunks"},
      {"image data", big_idat, kErrImageDataTooLarge,
       "pngdecode: image data exceeds the size limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = Decode(c.png);
    ASSERT_FALSE(image.has_value());
    // The returned error may wrap its kind with details, so the kind is looked up with Is and the
    // full text is compared separately.
    EXPECT_TRUE(errs::Is(image.error(), c.kind));
    EXPECT_EQ(image.error().Message(), c.message);
  }
}

TEST(DecodeTest, TheScanJudgesBeforeAnyCRC) {
  // Every CRC below is wrong; the structural answer still comes first.
  auto broken = [](std::string png) {
    // Starts behind the 8-byte signature and steps from chunk to chunk: 4 bytes of length, 4 of
    // type, the data and 4 of CRC, so 12 + length in all.
    for (std::size_t at = 8; at + 12 <= png.size();) {
      std::size_t length = 0;
      // The length is big-endian; without the unsigned cast a byte of 0x80 or more could be
      // sign-extended and spoil the sum.
      for (int i = 0; i < 4; ++i) length = length << 8 | static_cast<unsigned char>(png[at + i]);
      // Flips one bit in the first CRC byte and leaves length, type and data as they were.
      png[at + 8 + length] ^= 1;
      at += 12 + length;
    }
    return png;
  };
  struct Case {
    const char* name;
    std::string png;
    errs::Error kind;
  };
  const Case cases[] = {
      {"5000 x 300", broken(Signature() + IHDR({.width = 5000, .height = 300})), kErrTooLarge},
      {"16 bit", broken(Encode({.depth = 16}, std::string(6, '\0'))), kErrBitDepth},
      {"interlaced", broken(Encode({.interlace = 1}, std::string(3, '\0'))), kErrInterlaced},
      {"image data",
       broken(Signature() + IHDR({}) + Chunk("IDAT", std::string(kMaxImageDataBytes + 1, '\0'))),
       kErrImageDataTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = Decode(c.png);
    ASSERT_FALSE(image.has_value());
    EXPECT_TRUE(errs::Is(image.error(), c.kind)) << image.error().Message();
  }
}

TEST(DecodeTest, TheLimitsThemselvesPass) {
  EXPECT_TRUE(Decode(PaddedTo(kMaxFileBytes)).has_value());
  // 4096 x 976 passes the scan (3,997,696 pixels) and is then decoded.
  const Header h{.width = 4096, .height = 976, .color = 0};
  // Grey input has one byte per pixel, but the colour plane always has three; with no transparency
  // the alpha plane comes back empty.
  auto image = Decode(Encode(h, std::string(4096 * 976, '\x10')));
  ASSERT_TRUE(image.has_value()) << image.error().Message();
  EXPECT_EQ(image->rgb.size(), 4096u * 976 * 3);
  EXPECT_TRUE(image->alpha.empty());
}

TEST(DecodeTest, TheDecoderJudgesWhatTheScanPasses) {
  std::string bad_crc = Encode({}, std::string(3, '\0'));
  bad_crc[8 + 8 + 13] ^= 1;  // first byte of the IHDR CRC
  std::string ancillary_crc =
      Encode({}, std::string(3, '\0'), Chunk("tEXt", std::string("a\0b", 3)));
  // Offset 44 is the first CRC byte of the tEXt chunk: 8 for the signature, 25 for IHDR, 8 for
  // length and type, 3 for the data. A wrong CRC counts even in a chunk that carries no pixels.
  ancillary_crc[8 + 25 + 8 + 3] ^= 1;
  const std::string ok = Encode({}, std::string(3, '\0'));
  // An IEND chunk has no data and so takes exactly 12 bytes.
  const std::string without_iend = ok.substr(0, ok.size() - 12);
  const std::string bad_data =
      Signature() + IHDR({}) + Chunk("IDAT", "garbage") + Chunk("IEND", "");
  // The bare signature passes the scan too, since its loop has no chunk to look at; the decoder
  // then refuses the file.
  for (const std::string& png : {bad_crc, ancillary_crc, without_iend, bad_data, Signature()}) {
    auto image = Decode(png);
    ASSERT_FALSE(image.has_value());
    EXPECT_TRUE(errs::Is(image.error(), kErrMalformed));
    // Only the prefix is fixed here, because the decoder's own message follows it.
    EXPECT_THAT(image.error().Message(), ::testing::StartsWith("pngdecode: malformed PNG: "));
  }
  // Bytes after IEND are never read.
  EXPECT_TRUE(Decode(ok + "trailing").has_value());
}

TEST(DecodeTest, SplitsEveryColourTypeIntoPlanes) {
  // One 2 x 1 picture in each colour type.
  const std::string plte = Chunk("PLTE", std::string("\x10\x20\x30\x40\x50\x60", 6));
  // One alpha value per palette entry: entry 0 is opaque, entry 1 has 0x80.
  const std::string trns = Chunk("tRNS", std::string("\xff\x80", 2));
  struct Case {
    const char* name;
    std::string png;
    std::string rgb;
    std::string alpha;
  };
  // Strings with a zero byte need their explicit length, or they would end at that byte. A single
  // alpha of 254 is enough to keep the whole alpha plane, including the 0xFF of the opaque pixel,
  // while two opaque pixels leave it empty.
  const Case cases[] = {
      {"grey", Encode({.width = 2, .color = 0}, "\x05\xfa"), "\x05\x05\x05\xfa\xfa\xfa", ""},
      {"RGB", Encode({.width = 2, .color = 2}, "abcdef"), "abcdef", ""},
      {"palette with transparency",
       Encode({.width = 2, .color = 3}, std::string("\0\1", 2), plte + trns),
       "\x10\x20\x30\x40\x50\x60", std::string("\xff\x80", 2)},
      {"grey with alpha", Encode({.width = 2, .color = 4}, std::string("\x07\x00\x08\xff", 4)),
       "\x07\x07\x07\x08\x08\x08", std::string("\x00\xff", 2)},
      {"one alpha of 254",
       Encode({.width = 2, .color = 6},
              "abc\xfe"
              "def\xff"),
       "abcdef", "\xfe\xff"},
      {"opaque RGBA",
       Encode({.width = 2, .color = 6},
              "abc\xff"
              "def\xff"),
       "abcdef", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = Decode(c.png);
    ASSERT_TRUE(image.has_value()) << image.error().Message();
    EXPECT_EQ(image->width, 2);
    EXPECT_EQ(image->height, 1);
    EXPECT_EQ(image->rgb, c.rgb);
    EXPECT_EQ(image->alpha, c.alpha);
  }
}

}  // namespace
}  // namespace kalvento::documents::pngdecode
