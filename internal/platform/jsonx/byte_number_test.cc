/*
 * Checks both byte codecs directly against a Writer and a Decoder, without a surrounding struct
 * mapping. Written and ReadInto wrap one write and one read, and the member types cover an
 * unsigned enumeration, a signed one and a class with value(), which are the shapes the codec
 * tells apart.
 */
#include "internal/platform/jsonx/byte_number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kalvento::jsonx {
namespace {

enum class Code : std::uint8_t { kNone = 0, kOne = 1 };
// The signed underlying type sends writing through Writer::Int, where Code goes through
// Writer::Uint.
enum class Wide : int { kNone = 0, kTwo = 2 };

// A value type holding one byte, as document kinds are.
class Byte {
 public:
  constexpr Byte() = default;
  constexpr explicit Byte(std::uint8_t value) : value_(value) {}
  constexpr std::uint8_t value() const { return value_; }
  friend bool operator==(Byte, Byte) = default;

 private:
  std::uint8_t value_ = 0;
};

// Codec comes first so that a call can name it and leave M to be deduced.
template <class Codec, class M>
std::string Written(const M& v) {
  Writer w;
  Codec::Write(w, v);
  return std::string(w.text());
}

// The member after reading the text into it; the read's fault text when it
// is refused.
template <class Codec, class M>
std::string ReadInto(std::string_view text, M& v) {
  Decoder d(text, DecodeOptions{});
  auto read = Codec::Read(d, v);
  return read ? std::string() : read.error().Message();
}

TEST(ByteNumberTest, CodesTravelAsTheirNumbersAndUnknownOnesCross) {
  EXPECT_EQ(Written<ByteNumber>(Code::kNone), "0");
  EXPECT_EQ(Written<ByteNumber>(static_cast<Code>(255)), "255");
  EXPECT_EQ(Written<ByteNumberInt>(Wide::kTwo), "2");
  // Only reading is limited to 0 … 255; writing passes the underlying value on as it is.
  EXPECT_EQ(Written<ByteNumberInt>(static_cast<Wide>(300)), "300") << "the value is not cut";
  EXPECT_EQ(Written<ByteNumber>(Byte(7)), "7");
  EXPECT_TRUE(ByteNumber::Empty(Code::kNone));
  EXPECT_FALSE(ByteNumber::Empty(Byte(1)));

  Code code = Code::kOne;
  EXPECT_EQ(ReadInto<ByteNumber>("200", code), "");
  EXPECT_EQ(code, static_cast<Code>(200)) << "a code the program does not know still crosses";
  // The reads share one variable: null has to leave the 200 stored by the read before it.
  EXPECT_EQ(ReadInto<ByteNumber>("null", code), "");
  EXPECT_EQ(code, static_cast<Code>(200)) << "null leaves the member";
  Byte byte(9);
  EXPECT_EQ(ReadInto<ByteNumber>("255", byte), "");
  EXPECT_EQ(byte, Byte(255));
  Wide wide = Wide::kTwo;
  EXPECT_EQ(ReadInto<ByteNumberInt>("-0", wide), "");
  EXPECT_EQ(wide, Wide::kNone);
}

TEST(ByteNumberTest, NumbersOutsideAByteAreRefusedUnderTheReadTypesName) {
  for (std::string_view text : {"256", "-0", "-1", "1.5"}) {
    SCOPED_TRACE(text);
    // Starts from a nonzero code on each round, so a refused read that stored anything, even 0,
    // would show below.
    Code code = Code::kOne;
    EXPECT_EQ(ReadInto<ByteNumber>(text, code),
              "json: cannot unmarshal number " + std::string(text) + " into value of type uint8");
    EXPECT_EQ(code, Code::kOne);
  }
  Byte byte(3);
  EXPECT_EQ(ReadInto<ByteNumber>(R"("1")", byte),
            "json: cannot unmarshal string into value of type uint8");
  // "-0" is missing here because this codec reads it as 0.
  for (std::string_view text : {"256", "-1"}) {
    SCOPED_TRACE(text);
    Wide wide = Wide::kTwo;
    EXPECT_EQ(ReadInto<ByteNumberInt>(text, wide),
              "json: cannot unmarshal number " + std::string(text) + " into value of type int");
  }
}

}  // namespace
}  // namespace kalvento::jsonx
