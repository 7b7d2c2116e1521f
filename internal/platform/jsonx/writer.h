#pragma once

// Compact JSON output with the byte forms the system's wire formats fix:
// no white space; in strings '"', '\\' and the control bytes below 0x20 are
// escaped (\n \r \t \b \f by name, the rest as \u00XX), U+2028 and U+2029 as
// \u2028 and \u2029, invalid UTF-8 as \ufffd, and in the HTML mode
// also '<', '>' and '&' as \u003c, \u003e and \u0026; numbers in their
// shortest round-trip form.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/errs/errs.h"

namespace kalvento::jsonx {

enum class StringMode : std::uint8_t {
  // "<", ">" and "&" as \u003c, \u003e and \u0026, safe inside HTML.
  kEscapeHTML,
  // Those three characters as they are.
  kPlain,
};

struct WriteOptions {
  StringMode strings = StringMode::kEscapeHTML;
};

// Appends text as a JSON string: quotation mark and backslash escaped with a
// backslash; \b \f \n \r \t; other bytes below 0x20 as \u00 and two
// lower-case hex digits; U+2028 and U+2029 as \u2028 and \u2029; each byte
// that is not part of valid UTF-8 as \ufffd; the HTML characters by mode;
// everything else (DEL and non-ASCII characters included) as it is.
void AppendString(std::string& out, std::string_view text, StringMode mode);

// Appends a finite number in the shortest form that reads back as the same
// value (of 32 bits when bits is 32): plain decimal for magnitudes from 1e-6
// up to below 1e21 ("0.1", "100", "-0"), exponent form otherwise ("1e-7",
// "1e+21", "5e-324"). Returns false, appending nothing, for NaN and
// infinities.
bool AppendFloat(std::string& out, double value, int bits = 64);

// Checks that text is one JSON value and appends it without insignificant
// white space; in kEscapeHTML mode "<", ">", "&", U+2028 and U+2029 are
// escaped as \u escapes (everything else is kept byte for byte).
errs::Result<void> AppendCompact(std::string& out, std::string_view text, StringMode mode);

// Builds one JSON value. Separators are added by the writer; calls out of
// place (a member name inside an array, an unbalanced end, a second top-level
// value) are programming errors and throw errs::Panic. Values JSON cannot
// carry (NaN, infinities, invalid raw text) do not throw: the first such
// failure is kept and returned by Finish, and the output is then worthless.
class Writer {
 public:
  explicit Writer(WriteOptions options = {});

  // Room for this many bytes of text, for a caller that knows the size
  // roughly: a large value then grows its text without moving it.
  void Reserve(std::size_t bytes);

  Writer& BeginObject();
  Writer& EndObject();
  Writer& BeginArray();
  Writer& EndArray();
  // A member name; the member's value follows.
  Writer& Key(std::string_view name);
  // A member name already written as Key would write it in this writer's
  // string mode, quotes and colon included (kept by a field table).
  Writer& WrittenKey(std::string_view written);

  Writer& String(std::string_view text);
  Writer& Int(std::int64_t value);
  Writer& Uint(std::uint64_t value);
  Writer& Double(double value);
  Writer& Float(float value);
  Writer& Bool(bool value);
  Writer& Null();
  // A number given as its JSON text (a lexeme kept from reading); refused
  // unless it is a valid JSON number.
  Writer& Number(std::string_view lexeme);
  // JSON text written byte for byte; the caller vouches that it is one
  // valid value.
  Writer& RawValue(std::string_view json);
  // JSON text checked and written compactly (AppendCompact).
  Writer& CompactValue(std::string_view json);

  // Records a failure of the caller's own (a value of a custom type that has
  // no JSON form); the first failure wins.
  void Fail(errs::Error err);

  StringMode string_mode() const { return options_.strings; }
  bool ok() const { return !error_; }
  const errs::Error& error() const { return error_; }
  // The text so far.
  std::string_view text() const { return out_; }

  // The finished value, or the first failure. Throws errs::Panic when the
  // value is incomplete.
  errs::Result<std::string> Finish() &&;

 private:
  void BeforeValue();
  void AfterValue();
  // The checks and the separator before a member name.
  void BeforeKey();
  // A Double or Float, of the given bits.
  Writer& FloatValue(double value, int bits);

  WriteOptions options_;
  std::string out_;
  errs::Error error_;
  // One entry per open container: kObject or kArray. A string, so that the
  // usual depths need no allocation of their own.
  static constexpr char kObject = 'o';
  static constexpr char kArray = 'a';
  std::string open_;
  bool need_comma_ = false;
  bool after_key_ = false;
  bool done_ = false;
};

}  // namespace kalvento::jsonx
