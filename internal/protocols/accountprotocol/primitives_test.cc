/*
 * Covers the building blocks of the protocol: the request allowlist, the identifier and text
 * rules, the JSON forms of time, nonce and signature, key parsing and canonical framing. Most
 * tests walk a table or a few edge values on both sides of a limit and compare the failure text,
 * so rewording a message breaks them. Stamp and Signed are small carriers that send a single value
 * through the JSON field tables, the way a real message would.
 */
#include "internal/protocols/accountprotocol/primitives.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/platform/jsonx/jsonx.h"
#include "internal/protocols/accountprotocol/accountprotocol_test_support.h"

namespace kalvento::accountprotocol {
namespace {

using fixtures::Hex;

// A refused body is checked twice: by its sentinel, which callers can branch on, and by a part of
// the text that shows which rule refused it.
TEST(CheckRequestBody, Allowlist) {
  struct Case {
    const char* name;
    std::string body;
    errs::Error want;  // absent: accepted
    std::string text;  // part of the failure text
  };
  // The object value has a tab in front of its brace and the array value a space, so both need the
  // blanks trimmed before the first character is judged. The null hostname passes because only
  // nested values are refused, not wrong types.
  const Case cases[] = {
      {"empty object", "{}", {}, ""},
      {"all eight members",
       R"({"channel":"c","hostname":"h","instanceId":"i","nonce":"n","pharmacyId":"p",)"
       R"("timestamp":"t","userId":"u","version":"v"})",
       {},
       ""},
      {"hostname null", R"({"hostname":null})", {}, ""},
      {"capital N", R"({"Nonce":"x"})", kErrFieldNotAllowed, "\"Nonce\""},
      {"array value", R"({"userId": ["x"]})", kErrFieldNotAllowed, "\"userId\" carries a nested"},
      {"object value", R"({"userId":	{"a":1}})", kErrFieldNotAllowed, "carries a nested value"},
      {"first in byte order", R"({"zeta":1,"alpha":2})", kErrFieldNotAllowed, "\"alpha\""},
      {"null body", "null", kErrInvalidMessage, "body is null, not an object"},
      {"array body", "[]", kErrInvalidMessage, "body is not a JSON object"},
      {"empty body", "", kErrInvalidMessage, "body is not a JSON object"},
      {"string body", "\"x\"", kErrInvalidMessage, "body is not a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = CheckRequestBody(c.body);
    // A default-built error tests as false and marks a body that must be accepted.
    if (!c.want) {
      EXPECT_TRUE(r.has_value()) << r.error().Message();
      continue;
    }
    // ASSERT and not EXPECT, because the lines below read the error, which exists only on failure.
    // It also ends the whole test, so later rows do not run.
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(errs::Is(r.error(), c.want)) << r.error().Message();
    EXPECT_NE(r.error().Message().find(c.text), std::string::npos) << r.error().Message();
  }
}

TEST(Checks, IdentifierAndText) {
  struct Case {
    const char* name;
    // Filled while the table is built, so the loop below only compares.
    errs::Result<void> got;
    std::string want;  // "" accepted, else the whole failure text
  };
  // Lengths are tried at the limit and one past it, and positions count bytes from zero.
  // "a\xC3\xA4" holds one two-byte character; its first byte, 0xC3, is refused at position 1 and
  // shown as U+00C3, hence C3 83 in the text. Three 0xFF bytes against a maximum of 2 break two
  // rules and report the length, while a single 0xFF gets as far as the UTF-8 check.
  const Case cases[] = {
      {"64 printable", internal::CheckIdentifier("userId", std::string(64, 'a')), ""},
      {"65 bytes", internal::CheckIdentifier("userId", std::string(65, 'a')),
       "protocol: invalid message: userId is longer than 64 bytes"},
      {"tilde", internal::CheckIdentifier("userId", "a~b"), ""},
      {"space at 3", internal::CheckIdentifier("userId", "abc d"),
       "protocol: invalid message: userId contains \" \" at position 3"},
      {"high byte", internal::CheckIdentifier("userId", "a\xC3\xA4"),
       "protocol: invalid message: userId contains \"\xC3\x83\" at position 1"},
      {"missing", internal::CheckIdentifier("userId", ""),
       "protocol: invalid message: userId is missing"},
      {"text at max", internal::CheckText("hostname", std::string(255, 'h'), 255), ""},
      {"tab", internal::CheckText("hostname", "a\tb", 255),
       "protocol: invalid message: hostname contains a control character at byte 1"},
      {"DEL", internal::CheckText("hostname", "ab\x7F", 255),
       "protocol: invalid message: hostname contains a control character at byte 2"},
      {"U+0085", internal::CheckText("hostname", "a\xC2\x85", 255), ""},
      {"too long and not UTF-8", internal::CheckText("hostname", "\xFF\xFF\xFF", 2),
       "protocol: invalid message: hostname is longer than 2 bytes"},
      {"not UTF-8", internal::CheckText("hostname", "\xFF", 2),
       "protocol: invalid message: hostname is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.want.empty()) {
      EXPECT_TRUE(c.got.has_value());
      continue;
    }
    ASSERT_FALSE(c.got.has_value());
    EXPECT_EQ(c.got.error().Message(), c.want);
    // The exact text alone would not prove that the sentinel is wrapped inside the error.
    EXPECT_TRUE(errs::Is(c.got.error(), kErrInvalidMessage));
  }
}

// Carries one Time as the member "at", so that null, numbers and strings reach JsonRead through
// the decoder.
struct Stamp {
  Time At;
  static const jsonx::Fields<Stamp>& JsonFields() {
    // A static local is built once, on the first call, and lives until the program ends, so the
    // returned reference stays valid.
    static const jsonx::Fields<Stamp> f{jsonx::Field<&Stamp::At>("at")};
    return f;
  }
};

TEST(Time, JsonForms) {
  struct Case {
    const char* name;
    std::string json;
    std::string want;  // the text form, or a part of the failure
    bool ok;
  };
  // An offset is converted to UTC: 10:30+02:00 reads as 08:30Z. The fraction ".000" loses nothing
  // and is accepted, whereas ".5" is refused and not rounded.
  const Case cases[] = {
      {"offset", R"({"at":"2024-05-01T10:30:00+02:00"})", "2024-05-01T08:30:00Z", true},
      {"zulu", R"({"at":"2024-05-01T08:30:00Z"})", "2024-05-01T08:30:00Z", true},
      {"zero fraction", R"({"at":"2024-05-01T08:30:00.000Z"})", "2024-05-01T08:30:00Z", true},
      {"null", R"({"at":null})", "-", true},
      {"half second", R"({"at":"2024-05-01T08:30:00.5Z"})", "has a fractional second", false},
      {"number", R"({"at":1714552200})", "protocol: timestamp must be a JSON string: ", false},
      {"not RFC 3339", R"({"at":"yesterday"})", "protocol: timestamp \"yesterday\" is not RFC 3339",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stamp s;
    auto r = jsonx::Decode(c.json, s);
    // Ends the test when the outcome is not the expected one, so each branch below reads only what
    // is present: the value after success, the error after failure.
    ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().Message());
    if (c.ok) {
      EXPECT_EQ(s.At.String(), c.want);
    } else {
      EXPECT_NE(r.error().Message().find(c.want), std::string::npos) << r.error().Message();
    }
  }
  // An unset time is written as null; the member is not left out.
  EXPECT_EQ(*jsonx::Encode(Stamp{}), R"({"at":null})");
  EXPECT_EQ(*jsonx::Encode(Stamp{NewTime(fixtures::kAt)}), R"({"at":"2024-05-01T08:30:00Z"})");
  // The Unix epoch is a real instant, not the unset value.
  EXPECT_FALSE(NewTime(clock::Instant{}).IsZero());
  // The 999 ms are dropped when the time is built, not merely hidden. Adding 1500 ms then gives
  // 1714552201.5, which floors to ...201; with the 999 ms kept, the sum would be 1714552202.499
  // and the result ...202.
  const Time t = NewTime(fixtures::kAt + std::chrono::milliseconds(999));
  EXPECT_TRUE(t.Equal(NewTime(fixtures::kAt)));
  EXPECT_EQ(t.Add(std::chrono::milliseconds(1500)).Unix(), 1714552201);
}

TEST(Nonce, TextAndJson) {
  // 43 characters of 6 bits make 258 bits, that is 32 bytes and 2 spare bits. "A" stands for zero
  // bits, so this is the unset nonce, which ParseNonce still accepts.
  const std::string text(43, 'A');
  auto n = ParseNonce(text);
  ASSERT_TRUE(n.has_value());
  EXPECT_TRUE(n->IsZero());
  EXPECT_EQ(n->String(), text);

  auto padded = ParseNonce(text + "=");
  ASSERT_FALSE(padded.has_value());
  EXPECT_NE(padded.error().Message().find("protocol: nonce is not base64url: "), std::string::npos);

  // 42 characters hold 252 bits, enough for 31 whole bytes, so the size check refuses this text
  // and not the decoder.
  auto short_one = ParseNonce(std::string(42, 'A'));
  ASSERT_FALSE(short_one.has_value());
  EXPECT_EQ(short_one.error().Message(), "protocol: nonce is 31 bytes, want 32");

  const Nonce a = fixtures::CountingNonce();
  EXPECT_TRUE(a.Equal(fixtures::CountingNonce()));
  EXPECT_FALSE(a.Equal(fixtures::CountingNonce(1)));
  EXPECT_FALSE(a.IsZero());

  // This source ignores the requested count and gives 5 bytes. NewNonce must refuse them and not
  // fill up the rest.
  auto drawn =
      NewNonce([](std::size_t) -> errs::Result<std::string> { return std::string(5, 'x'); });
  EXPECT_FALSE(drawn.has_value());
  // A failure of the source itself is passed on, with its text behind the nonce prefix.
  auto failed = NewNonce(
      [](std::size_t) -> errs::Result<std::string> { return errs::Fail(errs::New("no entropy")); });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Message(), "protocol: cannot draw a nonce: no entropy");
}

// Does for Signature what Stamp does for Time, under the member "sig".
struct Signed {
  Signature Sig;
  static const jsonx::Fields<Signed>& JsonFields() {
    static const jsonx::Fields<Signed> f{jsonx::Field<&Signed::Sig>("sig")};
    return f;
  }
};

TEST(Signature, JsonForms) {
  Signed s;
  // The empty string is the one accepted text that does not decode to 64 bytes; it stands for
  // unsigned.
  ASSERT_TRUE(jsonx::Decode(R"({"sig":""})", s).has_value());
  EXPECT_TRUE(s.Sig.IsZero());

  // 63 bytes encode to clean base64url, so only the length check can refuse them.
  auto short_sig = jsonx::Decode(R"({"sig":")" + fixtures::B64(std::string(63, 'x')) + R"("})", s);
  ASSERT_FALSE(short_sig.has_value());
  EXPECT_EQ(short_sig.error().Message(), "protocol: signature is 63 bytes, want 64");

  auto number = jsonx::Decode(R"({"sig":5})", s);
  ASSERT_FALSE(number.has_value());
  EXPECT_NE(number.error().Message().find("protocol: signature must be a JSON string"),
            std::string::npos);

  // 64 bytes are 512 bits, which take 86 characters of 6 bits when no padding is added.
  const std::string raw(64, '\x5A');
  ASSERT_TRUE(jsonx::Decode(R"({"sig":")" + fixtures::B64(raw) + R"("})", s).has_value());
  EXPECT_EQ(s.Sig.Bytes(), raw);
  EXPECT_EQ(s.Sig.String().size(), 86u);
}

// Wrong length and wrong alphabet both end in kErrInvalidKey, so a caller needs to test for one
// sentinel only.
TEST(PublicKey, Parse) {
  auto ok = ParsePublicKey(fixtures::B64(fixtures::kPublicKey));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, fixtures::kPublicKey);
  auto short_key = ParsePublicKey(fixtures::B64(std::string(31, 'k')));
  ASSERT_FALSE(short_key.has_value());
  EXPECT_EQ(short_key.error().Message(), "protocol: invalid key: public key is 31 bytes, want 32");
  auto garbage = ParsePublicKey("!!");
  ASSERT_FALSE(garbage.has_value());
  EXPECT_TRUE(errs::Is(garbage.error(), kErrInvalidKey));
}

TEST(Canonical, FieldFraming) {
  EXPECT_EQ(Code{"accountservice.clock_skew"}.Family(), "accountservice");
  // A code without a dot is its own family.
  EXPECT_EQ(Code{"nodot"}.Family(), "nodot");

  // The constructor always writes a label first. An empty one takes up just its 4 length bytes,
  // and cutting those leaves the field under test.
  auto bytes = [](auto&& build) {
    Canonical c("");
    build(c);
    return c.Take().substr(4);  // without the empty label
  };
  EXPECT_EQ(bytes([](Canonical& c) { c.Text("abc"); }), Hex("00000003616263"));
  EXPECT_EQ(bytes([](Canonical& c) { c.Text(""); }), Hex("00000000"));
  // An unset time has the same bytes as empty text, but not those of Number(0), which is the one
  // digit "0" with length 1.
  EXPECT_EQ(bytes([](Canonical& c) { c.Timestamp(Time()); }), Hex("00000000"));
  EXPECT_EQ(bytes([](Canonical& c) { c.Number(42); }), Hex("000000023432"));
  // The minus sign counts as a byte: "-7" is 2d 37 with length 2.
  EXPECT_EQ(bytes([](Canonical& c) { c.Number(-7); }), Hex("000000022d37"));
  EXPECT_EQ(bytes([](Canonical& c) { c.Number(0); }), Hex("0000000130"));
  EXPECT_EQ(bytes([](Canonical& c) { c.Boolean(true); }), Hex("0000000101"));
  EXPECT_EQ(bytes([](Canonical& c) { c.Boolean(false); }), Hex("0000000100"));
  // 27 and 29 are the 0x1b and 0x1d that open the fixed canonical forms of request and directory.
  // A changed label changes every MAC or signature made over it, even if the length stays the
  // same.
  EXPECT_EQ(kRequestLabel.size(), 27u);
  EXPECT_EQ(kDirectoryLabel.size(), 29u);
  EXPECT_EQ(kProfileTokenLabel.size(), 33u);
}

}  // namespace
}  // namespace kalvento::accountprotocol
