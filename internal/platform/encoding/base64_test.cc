#include "internal/platform/encoding/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kalvento::encoding {
namespace {

TEST(Base64Test, RFC4648Vectors) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string padded;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"one", "f", "Zg=="},
      {"two", "fo", "Zm8="},
      {"three", "foo", "Zm9v"},
      {"four", "foob", "Zm9vYg=="},
      {"five", "fooba", "Zm9vYmE="},
      {"six", "foobar", "Zm9vYmFy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string raw = c.padded;
    std::erase(raw, '=');
    // No '+' or '/' in these vectors, so the URL-safe form equals the standard one.
    const std::pair<const Base64*, std::string> variants[] = {
        {&kStdBase64, c.padded}, {&kRawStdBase64, raw}, {&kRawURLBase64, raw}};
    for (const auto& [codec, text] : variants) {
      EXPECT_EQ(codec->Encode(c.bytes), text);
      EXPECT_EQ(codec->EncodedLen(c.bytes.size()), text.size());
      EXPECT_EQ(codec->DecodeStrict(text).value(), c.bytes);
      EXPECT_EQ(codec->DecodeLenient(text).value(), c.bytes);
    }
  }
}

TEST(Base64Test, AlphabetsDiffer) {
  const std::string bytes = "\xfb\xff\xbf";
  EXPECT_EQ(kStdBase64.Encode(bytes), "+/+/");
  EXPECT_EQ(kRawURLBase64.Encode(bytes), "-_-_");
  EXPECT_EQ(kStdBase64.Encode("\xfb\xff"), "+/8=");
  EXPECT_EQ(kRawStdBase64.Encode("\xfb\xff"), "+/8");
  EXPECT_EQ(kRawURLBase64.Encode("\xfb\xff"), "-_8");
  EXPECT_EQ(kRawURLBase64.DecodeStrict("-_-_").value(), bytes);
  EXPECT_FALSE(kRawURLBase64.DecodeLenient("+/+/").has_value());
  EXPECT_FALSE(kStdBase64.DecodeLenient("-_-_").has_value());
  EXPECT_FALSE(kRawStdBase64.DecodeLenient("-_-_").has_value());
}

// std::nullopt in `lenient` means the same outcome as strict.
struct DecodeCase {
  std::string name;
  const Base64* codec;
  std::string text;
  std::string strict;  // decoded bytes, or the failure text
  std::optional<std::string> lenient;
};

std::string Outcome(const errs::Result<std::string>& r) {
  return r.has_value() ? "ok:" + *r : r.error().Message();
}

std::string At(int offset) {
  return "encoding: illegal base64 data at input byte " + std::to_string(offset);
}

TEST(Base64Test, DecodeModes) {
  const DecodeCase cases[] = {
      // Trailing bits that carry no data.
      {"canonical two chars", &kStdBase64, "QQ==", "ok:A", std::nullopt},
      {"trailing bits set, padded", &kStdBase64, "QR==", At(1), "ok:A"},
      {"trailing bits set, three chars", &kStdBase64, "QUJ=", At(2), "ok:AB"},
      {"trailing bits set, raw url", &kRawURLBase64, "QR", At(1), "ok:A"},
      // Line breaks: skipped only by the lenient decoder, wherever they stand.
      {"LF inside", &kStdBase64, "Zm9v\nYmFy", At(4), "ok:foobar"},
      {"CRLF at end", &kRawURLBase64, "Zm9v\r\n", At(4), "ok:foo"},
      {"LF between padding", &kStdBase64, "Zg=\n=", At(3), "ok:f"},
      {"LF after padding", &kStdBase64, "Zg==\n", At(4), "ok:f"},
      {"only line breaks", &kStdBase64, "\r\n", At(0), "ok:"},
      // Padding.
      {"padding missing", &kStdBase64, "Zg", At(0), std::nullopt},
      {"padding short", &kStdBase64, "Zg=", At(3), std::nullopt},
      {"padding too long", &kStdBase64, "Zm8==", At(4), std::nullopt},
      {"padding after one char", &kStdBase64, "Z===", At(1), std::nullopt},
      {"padding alone", &kStdBase64, "====", At(0), std::nullopt},
      {"data after padding", &kStdBase64, "Zg==Zg==", At(4), std::nullopt},
      {"padding in raw std", &kRawStdBase64, "Zg==", At(2), std::nullopt},
      {"padding in raw url", &kRawURLBase64, "Zm8=", At(3), std::nullopt},
      // Lengths and foreign bytes.
      {"single char group", &kRawURLBase64, "Zm9vY", At(4), std::nullopt},
      {"blank", &kStdBase64, "Zm9v Zm9v", At(4), std::nullopt},
      {"tab", &kRawURLBase64, "\tZm9v", At(0), std::nullopt},
      {"NUL byte", &kRawStdBase64, std::string("Zm\0v", 4), At(2), std::nullopt},
      {"high byte", &kRawURLBase64, "Zm9\xc3\xa4", At(3), std::nullopt},
      {"empty", &kRawURLBase64, "", "ok:", std::nullopt},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Outcome(c.codec->DecodeStrict(c.text)), c.strict);
    EXPECT_EQ(Outcome(c.codec->DecodeLenient(c.text)), c.lenient.value_or(c.strict));
  }
}

// One buffer over many texts: each result replaces the last, shorter ones
// included, and a failure leaves nothing of an earlier text behind.
TEST(Base64Test, DecodeLenientToReusesTheBuffer) {
  std::string out;
  ASSERT_TRUE(kRawURLBase64.DecodeLenientTo("Zm9vYmFyYmF6", out));
  EXPECT_EQ(out, "foobarbaz");
  ASSERT_TRUE(kRawURLBase64.DecodeLenientTo("Zm9v\nYg", out));
  EXPECT_EQ(out, "foob");
  EXPECT_FALSE(kRawURLBase64.DecodeLenientTo("Zm9v!", out));
  EXPECT_EQ(out, "");
}

// Every short text over characters that matter (alphabet letters with zero
// and non-zero low bits, both special pairs, padding, a line break, a foreign
// byte): strict decoding succeeds exactly for the texts that re-encode to
// themselves, and lenient decoding agrees with strict decoding on them.
TEST(Base64Test, StrictAcceptsExactlyCanonicalTexts) {
  const std::string symbols = "AQBg+/-_=\n!";
  for (const Base64* codec : {&kStdBase64, &kRawStdBase64, &kRawURLBase64}) {
    std::vector<std::string> texts = {""};
    for (int len = 1; len <= 5; ++len) {
      std::vector<std::string> longer;
      for (const std::string& t : texts) {
        if (t.size() + 1 != static_cast<std::size_t>(len)) continue;
        for (const char s : symbols) longer.push_back(t + s);
      }
      texts.insert(texts.end(), longer.begin(), longer.end());
    }
    for (const std::string& text : texts) {
      const auto strict = codec->DecodeStrict(text);
      const bool canonical = strict.has_value() && codec->Encode(*strict) == text;
      ASSERT_EQ(strict.has_value(), canonical) << "text " << testing::PrintToString(text);
      if (strict.has_value()) {
        ASSERT_EQ(codec->DecodeLenient(text), strict) << testing::PrintToString(text);
      }
    }
  }
}

// Long texts take a faster path through whole runs of characters; a break
// or a foreign byte anywhere in such a run must be found at its own offset.
TEST(Base64Test, LongTextsAgreeWithTheirBytes) {
  std::string bytes;
  for (int i = 0; i < 40; ++i) bytes.push_back(static_cast<char>(i * 37 + 11));
  for (const Base64* codec : {&kStdBase64, &kRawStdBase64, &kRawURLBase64}) {
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
      const std::string part = bytes.substr(0, n);
      ASSERT_EQ(codec->DecodeStrict(codec->Encode(part)).value_or("!"), part) << n;
    }
    const std::string text = codec->Encode(bytes);
    for (std::size_t at = 0; at < text.size(); ++at) {
      SCOPED_TRACE(at);
      const std::string broken = text.substr(0, at) + "\n" + text.substr(at);
      EXPECT_EQ(Outcome(codec->DecodeStrict(broken)), At(static_cast<int>(at)));
      EXPECT_EQ(codec->DecodeLenient(broken).value_or("!"), bytes);
      const std::string foreign = text.substr(0, at) + "!" + text.substr(at);
      EXPECT_EQ(Outcome(codec->DecodeLenient(foreign)), At(static_cast<int>(at)));
    }
  }
}

TEST(Base64Test, Lengths) {
  // The sizes the system bounds texts by: 256 KiB and 10 MiB, padded.
  EXPECT_EQ(kStdBase64.EncodedLen(262144), 349528u);
  EXPECT_EQ(kStdBase64.EncodedLen(10 * 1024 * 1024), 13981016u);
  EXPECT_EQ(kRawURLBase64.EncodedLen(32), 43u);
  EXPECT_EQ(kRawURLBase64.EncodedLen(64), 86u);
  EXPECT_EQ(kRawStdBase64.EncodedLen(16), 22u);
  for (std::size_t n = 0; n <= 12; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(kRawURLBase64.DecodedLen(kRawURLBase64.EncodedLen(n)), n);
    // A padded text's length only bounds the bytes from above.
    EXPECT_GE(kStdBase64.DecodedLen(kStdBase64.EncodedLen(n)), n);
    EXPECT_LT(kStdBase64.DecodedLen(kStdBase64.EncodedLen(n)), n + 3);
  }
}

}  // namespace
}  // namespace kalvento::encoding
