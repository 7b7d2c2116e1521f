/*
 * Checks the byte-level rules the card driver rests on, with no card or transport involved.
 * Commands are encoded and parsed back, responses and status words are turned into data or typed
 * errors, and PINs are checked, packed and kept out of printed text. Most tests walk a table of
 * cases and name the running case with SCOPED_TRACE, so a failure points at its row. Expected
 * bytes are written as hex, and error texts are compared in full, so a changed message fails here
 * as well as changed behaviour. The last test covers the environment switch that decides whether
 * PIN attempts are possible.
 */
#include "devices/smartcard/apdu.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

#include "devices/smartcard/card.h"
#include "devices/smartcard/errors.h"
#include "devices/smartcard/pin.h"
#include "devices/smartcard/status.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/format/format.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/platform/logx/logger.h"

namespace kalvento::devices::smartcard {
namespace {

// Dereferences the decoder's result without a check, so pass only well-formed hex literals.
std::string Hex(std::string_view text) { return *encoding::DecodeHex(text); }
std::string ToHex(std::string_view bytes) { return encoding::EncodeHex(bytes); }

// Each case is encoded, compared by size and leading bytes, then parsed back. The sizes add up
// header, length bytes, data and Le: 255 data bytes with Le 256 give 4 + 1 + 255 + 1 = 261 and
// still fit the short form.
TEST(Command, EncodesShortAndExtendedFormsAtTheirBoundaries) {
  struct Case {
    const char* name;
    std::size_t data;
    int le;
    bool extended;
    std::string want_prefix;  // header and length bytes before/after data
    std::size_t want_size;
  };
  // In the extended form a zero byte follows the header, then two-byte lengths. One data byte 01
  // with Le 65536 gives header 00b00000, 00, Lc 0001, data 01 and Le 0000, ten bytes in all. With
  // no data, Le 257 takes the zero byte and 0101, seven bytes in all.
  const Case cases[] = {
      {"header only", 0, -1, false, "00b00000", 4},
      {"short Le 256 as 00", 0, 256, false, "00b0000000", 5},
      {"255 data and Le 256 stay short", 255, 256, false, "00b00000ff", 4 + 1 + 255 + 1},
      {"256 data go extended", 256, -1, false, "00b00000000100", 4 + 3 + 256},
      {"Le 257 goes extended", 0, 257, false, "00b00000000101", 7},
      {"extended Le 65536 as 0000", 0, 65536, false, "00b00000000000", 7},
      {"forced extended bare header", 0, -1, true, "00b00000", 4},
      {"extended data and Le", 1, 65536, true, "00b0000000000101", 4 + 3 + 1 + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Command cmd{.cla = 0,
                .ins = 0xB0,
                .p1 = 0,
                .p2 = 0,
                .data = std::string(c.data, '\x01'),
                .le = c.le,
                .extended = c.extended};
    auto bytes = cmd.Bytes();
    ASSERT_TRUE(bytes.has_value()) << bytes.error().Message();
    EXPECT_EQ(bytes->size(), c.want_size);
    // The prefix is hex text, two characters to a byte, hence the division by 2.
    EXPECT_EQ(ToHex(bytes->substr(0, c.want_prefix.size() / 2)), c.want_prefix);
    // A case with le -1 has no closing Le byte to look at. Both 256 and 65536 have a low byte of
    // 0, which matches their being written as zeros.
    if (c.le >= 0) {
      // The low byte(s) of Le close the command.
      EXPECT_EQ(static_cast<unsigned char>(bytes->back()), c.le & 0xff);
    }
    // Only data and le are compared after the round trip. The extended flag can't always survive
    // it: a forced extended command with neither data nor Le is a bare four-byte header, which
    // parses as not extended.
    auto back = ParseCommand(*bytes);
    ASSERT_TRUE(back.has_value()) << back.error().Message();
    EXPECT_EQ(back->data, cmd.data);
    EXPECT_EQ(back->le, c.le);
  }
  EXPECT_EQ(ToHex(*SelectQESCommand().Bytes()), "00a4040c06d27600006601");
  // The status query is a bare header. Having no data, it does not count as a VERIFY with data, so
  // it may be sent in dry run too.
  EXPECT_EQ(ToHex(*VerifyStatusCommand().Bytes()), "00200081");
  // The data field is 84 01 followed by the key reference, so Lc is 3 and the argument is the last
  // byte.
  EXPECT_EQ(ToHex(*ManageSecurityEnvironmentCommand(0x86).Bytes()), "002241b603840186");
  // Lc 20 is the 32 digest bytes in hex, and the closing 00 is a short Le of 256.
  EXPECT_EQ(ToHex(*ComputeSignatureCommand(std::string(32, '\x00')).Bytes()),
            "002a9e9a20" + std::string(64, '0') + "00");

  // Each value lies just past a limit: a two-byte Lc reaches 65535, -1 is the one negative Le
  // allowed, and 65536 is the highest Le.
  for (const auto& [cmd, want] :
       {std::pair{Command{.cla = 0,
       .ins = 0,
       .p1 = 0,
       .p2 = 0,
       .data = std::string(65536, 'x'),
       .le = -1,
       .extended = false},
                  "smartcard: malformed APDU: data field of 65536 bytes"},
        std::pair{
            Command{.cla = 0, .ins = 0, .p1 = 0, .p2 = 0, .data = {}, .le = -2, .extended = false},
            "smartcard: malformed APDU: Le -2 out of range"},
        std::pair{
            Command{
                .cla = 0, .ins = 0, .p1 = 0, .p2 = 0, .data = {}, .le = 65537, .extended = false},
            "smartcard: malformed APDU: Le 65537 out of range"}}) {
    auto r = cmd.Bytes();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), want);
    EXPECT_TRUE(errs::Is(r.error(), kErrMalformedAPDU));
  }
}

// Parsing has to tell Le from Lc by the length of the body alone, so the table goes through the
// body shapes that are accepted and the near misses that are refused.
TEST(Command, ParsesEveryLengthRule) {
  struct Case {
    const char* name;
    const char* hex;
    const char* error;  // nullptr: parses
    int le;
    std::size_t data;
    bool extended;
  };
  // "Lc mismatch" has the body 03 3f 00: Lc 3 calls for a body of 4 bytes, or 5 with Le, but there
  // are 3. "extended mismatch" has 00 0002 aabbcc, 6 bytes where 5 or 7 would fit. In rows with an
  // error text the last three columns are not read.
  const Case cases[] = {
      {"short", "00a4", "smartcard: malformed APDU: 2 bytes, a header needs 4", 0, 0, false},
      {"header", "00a4040c", nullptr, -1, 0, false},
      {"Le 00 is 256", "00a4040c00", nullptr, 256, 0, false},
      {"Le 10", "00b0000010", nullptr, 16, 0, false},
      {"data no Le", "00a4020c023f00", nullptr, -1, 2, false},
      {"data and Le", "00a4020c023f0000", nullptr, 256, 2, false},
      {"Lc mismatch", "00a4020c033f00",
       "smartcard: malformed APDU: Lc 3 does not match a body of 3 bytes", 0, 0, false},
      {"extended Le", "00b00000000000", nullptr, 65536, 0, true},
      {"extended Le 258", "00b00000000102", nullptr, 258, 0, true},
      {"six bytes", "00b000000000", "smartcard: malformed APDU: undecodable body of 2 bytes", 0, 0,
       true},
      {"extended Lc zero", "00b0000000000001", "smartcard: malformed APDU: extended Lc of zero", 0,
       0, true},
      {"extended data", "00b00000000002aabb", nullptr, -1, 2, true},
      {"extended data and Le", "00b00000000002aabb0000", nullptr, 65536, 2, true},
      {"extended mismatch", "00b00000000002aabbcc",
       "smartcard: malformed APDU: extended Lc 2 does not match a body of 6 bytes", 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ParseCommand(Hex(c.hex));
    if (c.error != nullptr) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Message(), c.error);
      EXPECT_TRUE(errs::Is(r.error(), kErrMalformedAPDU));
      // A refused command has no fields to compare.
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(r->le, c.le);
    EXPECT_EQ(r->data.size(), c.data);
    EXPECT_EQ(r->extended, c.extended);
  }
}

// A response is split from its end: the last two bytes are the status word and whatever precedes
// them is data, so aabb9000 gives data aabb and SW 9000. One byte is therefore too short even with
// no data.
TEST(Response, NeedsAStatusWord) {
  auto one = ParseResponse("\x90");
  ASSERT_FALSE(one.has_value());
  EXPECT_EQ(one.error().Message(),
            "smartcard: malformed response from the card: 1 bytes, a status word needs 2");
  EXPECT_TRUE(errs::Is(one.error(), kErrMalformedResponse));
  auto ok = ParseResponse(Hex("aabb9000"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->data, Hex("aabb"));
  EXPECT_TRUE(ok->OK());
  EXPECT_EQ(ok->Bytes(), Hex("aabb9000"));
  EXPECT_EQ(NewResponse("", 0x63C2).SW(), 0x63C2);
}

TEST(Status, InterpretsWordsIntoTypedErrors) {
  // Success is an empty error that tests false, which lets callers write "if (err = Interpret(sw))
  // fail".
  EXPECT_FALSE(Interpret(0x9000));
  struct Case {
    std::uint16_t sw;
    errs::Error cause;
    const char* text;
  };
  // The low digit of 63Cx is the number of tries left, so 63C2 reads as 2 of 3. Different words
  // may share a cause, as 6B00 and 6F00 do, and then only the text and the kept status word tell
  // them apart.
  const Case cases[] = {
      {0x63C2, kErrWrongPIN, "smartcard: PIN_WRONG (SW=63C2, 2 of 3 attempts left)"},
      {0x6982, kErrPINRequired, "smartcard: PIN_REQUIRED (SW=6982)"},
      {0x6983, kErrCardBlocked, "smartcard: PIN_BLOCKED (SW=6983)"},
      {0x6985, kErrCardRefused, "smartcard: CONDITIONS_NOT_SATISFIED (SW=6985)"},
      {0x6A82, kErrFileNotFound, "smartcard: FILE_NOT_FOUND (SW=6A82)"},
      {0x6A88, kErrKeyNotFound, "smartcard: KEY_NOT_FOUND (SW=6A88)"},
      {0x6B00, kErrCardError, "smartcard: WRONG_PARAMETERS (SW=6B00)"},
      {0x6D00, kErrNotSupported, "smartcard: NOT_SUPPORTED (SW=6D00)"},
      {0x6F00, kErrCardError, "smartcard: CARD_ERROR (SW=6F00)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const errs::Error err = Interpret(c.sw);
    EXPECT_EQ(err.Message(), c.text);
    EXPECT_TRUE(errs::Is(err, c.cause));
    // The typed error has to be reachable from the returned one, so that callers can read the raw
    // status word as well as the cause.
    ASSERT_NE(errs::As<StatusError>(err), nullptr);
    EXPECT_EQ(errs::As<StatusError>(err)->sw(), c.sw);
  }
  EXPECT_EQ(TriesLeft(0x63C3), std::make_pair(3, true));
  // The number is 3 even though 6983 carries no counter, so the second value must be checked
  // before the first is used.
  EXPECT_EQ(TriesLeft(0x6983), std::make_pair(3, false));
}

// A block is always eight bytes: the digit 2, the PIN length as one hex digit, the PIN digits,
// then f up to the end. Six digits give 26 123456 ffffffff, and twelve give 2c 123456789012 ff.
TEST(PIN, ChecksDigitsAndBuildsFormat2Blocks) {
  // The list has one digit too few, one too many, a letter, a leading space, which is not trimmed
  // away, and nothing at all.
  for (std::string_view bad : {"12345", "1234567890123", "12345a", " 123456", ""}) {
    auto r = NewPIN(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_TRUE(errs::Is(r.error(), kErrInvalidPIN));
  }
  EXPECT_EQ(NewPIN("12345").error().Message(),
            "smartcard: invalid PIN: 5 digits, expected 6 to 12");
  // Six characters with a letter among them are reported as not numeric, not as a wrong length.
  EXPECT_EQ(NewPIN("12345a").error().Message(), "smartcard: invalid PIN: PIN.QES is numeric");

  auto six = PINBlock("123456", PINEncoding::kFormat2BCD);
  ASSERT_TRUE(six.has_value());
  EXPECT_EQ(ToHex(six->view()), "26123456ffffffff");
  auto twelve = PINBlock("123456789012", PINEncoding::kFormat2BCD);
  ASSERT_TRUE(twelve.has_value());
  EXPECT_EQ(ToHex(twelve->view()), "2c123456789012ff");
  // With an odd number of digits the last one shares its byte with the first filler, here 7f.
  auto seven = PINBlock("1234567", PINEncoding::kFormat2BCD);
  EXPECT_EQ(ToHex(seven->view()), "271234567fffffff");
  // Compared by equality, so the ASCII encoding must return this very error and not one wrapped
  // around it.
  EXPECT_EQ(PINBlock("123456", PINEncoding::kASCII).error(), kErrASCIIPINEncoding);
  EXPECT_EQ(PINBlock("", PINEncoding::kFormat2BCD).error().Message(),
            "smartcard: invalid PIN: empty");
}

// Each way of turning a PIN into text is tried: stream, debug string, both format verbs and a log
// field. A PIN that printed through just one of them could end up in a log.
TEST(PIN, NeverShowsItsDigits) {
  const PIN pin = *NewPIN("480917");
  EXPECT_EQ(pin.Len(), 6u);
  std::ostringstream os;
  os << pin;
  EXPECT_EQ(os.str(), "smartcard.PIN(hidden)");
  EXPECT_EQ(pin.DebugString(), "smartcard.PIN(hidden)");
  EXPECT_EQ(format::Sprintf("%v %s", pin, pin), "smartcard.PIN(hidden) smartcard.PIN(hidden)");

  logx::ScopedDefaultCapture capture;
  logx::Default().Info("verifying", "pin", pin);
  const std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "level=INFO msg=verifying pin=smartcard.PIN(hidden)");
}

// Only tag 89 with length 1 and value 02 selects ASCII; the other inputs here fall back to format
// 2. The tag is found after a leading a0 as well, and the first one decides: 890100 followed by
// 890102 stays format 2.
TEST(PIN, ReadsTheEncodingFromTheFirstTag) {
  struct Case {
    const char* hex;
    PINEncoding want;
  };
  const Case cases[] = {
      {"890102", PINEncoding::kASCII},    {"890100", PINEncoding::kFormat2BCD},
      {"8900", PINEncoding::kFormat2BCD}, {"890202", PINEncoding::kFormat2BCD},
      {"", PINEncoding::kFormat2BCD},     {"0089", PINEncoding::kFormat2BCD},
      {"a0890102", PINEncoding::kASCII},  {"89010089010200", PINEncoding::kFormat2BCD},
      {"890102ff", PINEncoding::kASCII},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(ParsePINEncoding(Hex(c.hex)), c.want);
  }
}

// The default has to be the harmless one, so unset, empty, "false" and even "00" stay in dry run.
// White space around the zero is ignored.
TEST(Arming, OnlyAZeroArmsLivePINEntry) {
  struct Case {
    std::optional<std::string> value;
    Arming want;
  };
  const Case cases[] = {
      {std::nullopt, Arming::kDryRun}, {"", Arming::kDryRun},
      {"1", Arming::kDryRun},          {"00", Arming::kDryRun},
      {"false", Arming::kDryRun},      {"0", Arming::kLivePINEntry},
      {" 0 ", Arming::kLivePINEntry},  {"\t0\n", Arming::kLivePINEntry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    // The lookup also checks the name it is asked for, so reading another variable fails the test.
    EXPECT_EQ(ArmingFromEnv([&](std::string_view name) -> std::optional<std::string> {
                EXPECT_EQ(name, "SIGNATURE_AGENT_DRY_RUN");
                return c.value;
              }),
              c.want);
  }
  EXPECT_EQ(String(Arming::kDryRun), "dry-run");
  EXPECT_EQ(String(Arming::kLivePINEntry), "live-pin-entry");
}

}  // namespace
}  // namespace kalvento::devices::smartcard
