/*
 * Produces compact JSON text, either through free functions that append to a string or through
 * Writer, which adds the structure around them. Each value call runs BeforeValue, appends its
 * bytes and runs AfterValue; names go through BeforeKey. These three keep the separators right and
 * throw when a call is out of place. Values that cannot be expressed in JSON are recorded by Fail
 * instead, with null in their place, so that the caller can carry on and learn of the first
 * failure from Finish.
 */
#include "internal/platform/jsonx/writer.h"

#include <charconv>
#include <cmath>
#include <system_error>
#include <utility>

#include "internal/platform/format/escape.h"
#include "internal/platform/format/format.h"
#include "internal/platform/jsonx/plain_run.h"
#include "internal/platform/jsonx/reader.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::jsonx {
namespace {

// Asked only about bytes below 0x80. DEL (0x7f) counts as plain.
bool Plain(unsigned char c, StringMode mode) {
  if (c < 0x20 || c == '"' || c == '\\') return false;
  if (mode == StringMode::kEscapeHTML && (c == '<' || c == '>' || c == '&')) return false;
  return true;
}

// "\u00XX" of a byte below 0x80.
void AppendUnicodeEscape(std::string& out, unsigned char c) {
  out += "\\u00";
  format::AppendHexDigits(out, c, 2);
}

void AppendEscapedByte(std::string& out, unsigned char c) {
  if (c == '"' || c == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(c));
    return;
  }
  if (const std::string_view escape = format::ControlEscape(c); !escape.empty()) {
    out += escape;
    return;
  }
  AppendUnicodeEscape(out, c);
}

// Rewrites shortest scientific digits ("1.2345e+20") as plain decimal: the
// shortest digits that read back as the same double, followed by zeros,
// never the binary value's exact expansion.
void AppendPlainFromScientific(std::string& out, std::string_view sci) {
  std::size_t pos = 0;
  if (sci[0] == '-') {
    out.push_back('-');
    pos = 1;
  }
  // Scientific output has an 'e' followed by a sign, so both this search and the look at the next
  // character always find something.
  const std::size_t e = sci.find('e');
  std::string digits;
  for (std::size_t i = pos; i < e; ++i) {
    if (sci[i] != '.') digits.push_back(sci[i]);
  }
  int exp = 0;
  // from_chars takes a minus sign but no plus sign, so a plus is stepped over.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  // The value is 0.digits * 10^(exp+1).
  const int point = exp + 1;
  // 1e-06 gives digits "1" and point -5: "0.", five zeros, "1", which is 0.000001.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // 1.2345e+20 gives five digits and point 21, so 16 zeros follow. Zero ("0e+00") also lands
    // here, with point 1 and nothing to pad.
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    // 1.23456e+02 gives digits "123456" and point 3, hence 123.456.
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  }
}

template <class Integer>
void AppendInteger(std::string& out, Integer value) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

std::string NonFiniteName(double value) {
  if (std::isnan(value)) return "NaN";
  return value > 0 ? "+Inf" : "-Inf";
}

}  // namespace

void AppendString(std::string& out, std::string_view text, StringMode mode) {
  std::size_t i = detail::PlainRun(text, 0, mode == StringMode::kEscapeHTML);
  if (i == text.size()) {
    // Nearly every text a view carries (ids, names, dates): one copy
    // between its quotation marks.
    const std::size_t at = out.size();
    out.resize(at + text.size() + 2);
    char* p = out.data() + at;
    p[0] = '"';
    text.copy(p + 1, text.size());
    p[text.size() + 1] = '"';
    return;
  }
  out.push_back('"');
  // Text from start up to i is accepted but not yet copied. It is appended in one piece when an
  // escape interrupts it or the text ends, so every branch that writes an escape must move start
  // past the bytes it replaced.
  std::size_t start = 0;
  while (i < text.size()) {
    i = detail::PlainRun(text, i, mode == StringMode::kEscapeHTML);
    if (i >= text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      // A run may stop at a byte that needs no escape in this mode; it simply joins the pending
      // text.
      if (Plain(c, mode)) {
        ++i;
        continue;
      }
      out.append(text, start, i - start);
      AppendEscapedByte(out, c);
      start = ++i;
      continue;
    }
    const utf8::Rune r = utf8::DecodeRune(text.substr(i));
    // An invalid sequence is replaced for the size the decoder reports, and decoding resumes right
    // after it. Valid characters other than the two separators stay in the pending text.
    if (!r.valid || r.value == 0x2028 || r.value == 0x2029) {
      out.append(text, start, i - start);
      out += !r.valid ? "\\ufffd" : r.value == 0x2028 ? "\\u2028" : "\\u2029";
      i += r.size;
      start = i;
      continue;
    }
    i += r.size;
  }
  out.append(text, start);
  out.push_back('"');
}

bool AppendFloat(std::string& out, double value, int bits) {
  if (!std::isfinite(value)) return false;
  const double abs = std::fabs(value);
  bool exponent = false;
  // Zero is below 1e-6 too, but must print as "0" and not in exponent form.
  if (abs != 0) {
    if (bits == 32) {
      // The limits are compared in float precision. 1e-6F widened to double is slightly below 1e-6
      // and would wrongly get an exponent.
      const auto f = static_cast<float>(abs);
      exponent = f < 1e-6F || f >= 1e21F;
    } else {
      exponent = abs < 1e-6 || abs >= 1e21;
    }
  }
  // The longest result, such as "-1.7976931348623157e+308", has 24 characters, so the conversion
  // cannot run out of room.
  char buf[64];
  const std::to_chars_result r =
      bits == 32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(value),
                                 std::chars_format::scientific)
                 : std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  if (!exponent) {
    AppendPlainFromScientific(out, sci);
    return true;
  }
  // "1e-07" reads "1e-7" on the wire; positive exponents keep their sign
  // and two digits ("1e+21").
  const std::size_t n = sci.size();
  // Matches only two-digit negative exponents with a leading zero: "1e-07" loses the zero, while
  // "1.5e-10" fails the last test and "1e-100" has no 'e' at that place.
  if (n >= 4 && sci[n - 4] == 'e' && sci[n - 3] == '-' && sci[n - 2] == '0') {
    out.append(sci.substr(0, n - 2));
    out.push_back(sci[n - 1]);
  } else {
    out.append(sci);
  }
  return true;
}

errs::Result<void> AppendCompact(std::string& out, std::string_view text, StringMode mode) {
  Reader reader(text);
  // The whole text is checked before the first byte is appended, so a failure leaves out
  // unchanged. The loop below relies on this: strings are closed, and a backslash always has a
  // byte after it.
  KV_TRY(reader.SkipValue());
  KV_TRY(reader.Finish());
  const bool html = mode == StringMode::kEscapeHTML;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (in_string) {
      if (c == '\\') {
        out.push_back('\\');
        out.push_back(text[++i]);
        continue;
      }
      if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      continue;
    }
    // No test for being inside a string is needed, as valid JSON has these characters nowhere
    // else.
    if (html && (c == '<' || c == '>' || c == '&')) {
      AppendUnicodeEscape(out, c);
      continue;
    }
    // U+2028 and U+2029 are the bytes E2 80 A8 and E2 80 A9; the mask drops the one bit in which
    // they differ.
    if (html && c == 0xE2 && i + 2 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
      out += (static_cast<unsigned char>(text[i + 2]) == 0xA8) ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out.push_back(static_cast<char>(c));
  }
  return {};
}

Writer::Writer(WriteOptions options) : options_(options) {}

void Writer::Reserve(std::size_t bytes) { out_.reserve(bytes); }

void Writer::BeforeValue() {
  if (open_.empty()) {
    if (done_) throw errs::Panic("jsonx: a second top-level value");
    return;
  }
  // The comma before a member was already written with its name, so only array elements add one
  // here.
  if (open_.back() == kObject) {
    if (!after_key_) throw errs::Panic("jsonx: an object member without a name");
    after_key_ = false;
    return;
  }
  if (need_comma_) out_.push_back(',');
}

void Writer::AfterValue() {
  if (open_.empty()) {
    done_ = true;
  } else {
    // A single flag serves all depths. Opening a container clears it; closing one sets it again,
    // which is right for the parent because it now holds at least one element.
    need_comma_ = true;
  }
}

Writer& Writer::BeginObject() {
  // Must run before the push, since it checks the enclosing container and uses up a pending member
  // name.
  BeforeValue();
  out_.push_back('{');
  open_.push_back(kObject);
  need_comma_ = false;
  return *this;
}

Writer& Writer::EndObject() {
  // A pending name is refused too, or {"a":} could be written.
  if (open_.empty() || open_.back() != kObject || after_key_) {
    throw errs::Panic("jsonx: EndObject without an open object");
  }
  out_.push_back('}');
  // The pop comes first so that AfterValue acts on the parent, or marks the whole value done when
  // none is left.
  open_.pop_back();
  AfterValue();
  return *this;
}

Writer& Writer::BeginArray() {
  BeforeValue();
  out_.push_back('[');
  open_.push_back(kArray);
  need_comma_ = false;
  return *this;
}

Writer& Writer::EndArray() {
  if (open_.empty() || open_.back() != kArray)
    throw errs::Panic("jsonx: EndArray without an open array");
  out_.push_back(']');
  open_.pop_back();
  AfterValue();
  return *this;
}

void Writer::BeforeKey() {
  if (open_.empty() || open_.back() != kObject || after_key_) {
    throw errs::Panic("jsonx: a member name outside an object");
  }
  if (need_comma_) out_.push_back(',');
  after_key_ = true;
  need_comma_ = false;
}

Writer& Writer::Key(std::string_view name) {
  BeforeKey();
  AppendString(out_, name, options_.strings);
  out_.push_back(':');
  return *this;
}

Writer& Writer::WrittenKey(std::string_view written) {
  BeforeKey();
  out_ += written;
  return *this;
}

Writer& Writer::String(std::string_view text) {
  BeforeValue();
  AppendString(out_, text, options_.strings);
  AfterValue();
  return *this;
}

Writer& Writer::Int(std::int64_t value) {
  BeforeValue();
  AppendInteger(out_, value);
  AfterValue();
  return *this;
}

Writer& Writer::Uint(std::uint64_t value) {
  BeforeValue();
  AppendInteger(out_, value);
  AfterValue();
  return *this;
}

Writer& Writer::Double(double value) { return FloatValue(value, 64); }

// Widening to double loses nothing, and 32 bits makes AppendFloat narrow it again: 0.1F prints as
// 0.1, not 0.10000000149011612.
Writer& Writer::Float(float value) { return FloatValue(value, 32); }

Writer& Writer::FloatValue(double value, int bits) {
  BeforeValue();
  if (!AppendFloat(out_, value, bits)) {
    Fail(errs::New("json: unsupported value: " + NonFiniteName(value)));
    out_ += "null";
  }
  AfterValue();
  return *this;
}

Writer& Writer::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
  AfterValue();
  return *this;
}

Writer& Writer::Null() {
  BeforeValue();
  out_ += "null";
  AfterValue();
  return *this;
}

Writer& Writer::Number(std::string_view lexeme) {
  BeforeValue();
  if (IsNumber(lexeme)) {
    out_ += lexeme;
  } else {
    Fail(errs::New("json: invalid number literal " + format::Quote(lexeme)));
    out_ += "null";
  }
  AfterValue();
  return *this;
}

Writer& Writer::RawValue(std::string_view json) {
  BeforeValue();
  out_ += json;
  AfterValue();
  return *this;
}

Writer& Writer::CompactValue(std::string_view json) {
  BeforeValue();
  const std::size_t mark = out_.size();
  if (auto r = AppendCompact(out_, json, options_.strings); !r) {
    // Back to the length before the attempt, so that null directly follows the separator.
    out_.resize(mark);
    Fail(r.error());
    out_ += "null";
  }
  AfterValue();
  return *this;
}

void Writer::Fail(errs::Error err) {
  if (!error_) error_ = std::move(err);
}

errs::Result<std::string> Writer::Finish() && {
  // Checked before the recorded error: an incomplete value throws even when a failure is waiting
  // to be returned.
  if (!done_ || !open_.empty()) throw errs::Panic("jsonx: Finish before the value is complete");
  if (error_) return errs::Fail(error_);
  return std::move(out_);
}

}  // namespace kalvento::jsonx
