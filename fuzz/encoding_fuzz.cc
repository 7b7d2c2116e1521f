// Base64 and hex: strict decoding accepts exactly the encoder's texts,
// lenient decoding agrees with strict decoding on them, and every encoding
// decodes back to its bytes.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/encoding/hex.h"

namespace kalvento::fuzz {
namespace {

void Base64Properties(const encoding::Base64& codec, std::string_view text) {
  auto strict = codec.DecodeStrict(text);
  auto lenient = codec.DecodeLenient(text);
  if (strict) {
    KV_FUZZ_CHECK(codec.Encode(*strict) == text, text);
    KV_FUZZ_CHECK(lenient.has_value() && *lenient == *strict, text);
  }
  if (lenient) {
    KV_FUZZ_CHECK(lenient->size() <= codec.DecodedLen(text.size()), text);
    auto again = codec.DecodeStrict(codec.Encode(*lenient));
    KV_FUZZ_CHECK(again.has_value() && *again == *lenient, text);
  }
  // Into a buffer that held a longer text before: the same answer.
  std::string reused(text.size() + 7, 'x');
  const bool into = codec.DecodeLenientTo(text, reused).has_value();
  KV_FUZZ_CHECK(into == lenient.has_value(), text);
  KV_FUZZ_CHECK(reused == (lenient ? *lenient : std::string()), text);
  // The text as bytes to encode.
  const std::string encoded = codec.Encode(text);
  KV_FUZZ_CHECK(encoded.size() == codec.EncodedLen(text.size()), encoded);
  auto decoded = codec.DecodeStrict(encoded);
  KV_FUZZ_CHECK(decoded.has_value() && *decoded == text, encoded);
}

void HexProperties(std::string_view text) {
  auto decoded = encoding::DecodeHex(text);
  if (decoded) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    KV_FUZZ_CHECK(encoding::EncodeHex(*decoded) == lower, text);
  }
  auto back = encoding::DecodeHex(encoding::EncodeHex(text));
  KV_FUZZ_CHECK(back.has_value() && *back == text, text);
}

}  // namespace
}  // namespace kalvento::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  fuzz::Input in(data, size);
  const std::string_view text = in.Rest();
  fuzz::Base64Properties(encoding::kStdBase64, text);
  fuzz::Base64Properties(encoding::kRawStdBase64, text);
  fuzz::Base64Properties(encoding::kRawURLBase64, text);
  fuzz::HexProperties(text);
  return 0;
}
