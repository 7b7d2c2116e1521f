/*
 * Maps JSON members to struct fields through type-erased tables and reads typed values from a
 * token stream. A text is first checked as a whole by CheckFirst; a Decoder then walks it again,
 * with ReadStruct, ReadArray and ReadObject calling back into the typed readers for each entry.
 * Around each such call they push and pop one path segment, and the error builders turn that
 * shared path into the location they report. Encoding runs the table in order and uses member
 * names the table has already escaped.
 */
#include "internal/platform/jsonx/mapping.h"

#include <charconv>
#include <system_error>

#include "internal/platform/format/format.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::jsonx {
namespace {

// Member names match case-insensitively by simple case folding: every
// character mapped to lower case and then to upper case, so "K" (Kelvin
// sign) and "ſ" (long s) also match "k" and "s".
std::string FoldName(std::string_view name) {
  bool ascii = true;
  for (const char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // Only names with a byte of 0x80 or above need the full folding; for ASCII, raising a-z gives
  // the same result.
  if (!ascii) return textfold::Upper(textfold::Lower(name));
  std::string out(name);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Whether a number lexeme's magnitude is below one, so that a range failure
// means it is too small for the type (it then reads as zero) rather than
// too large.
bool BelowOne(std::string_view s) {
  // Takes the decimal position of the first non-zero digit and adds the exponent; a negative sum
  // means below one. For 0.05e1 the lead is -2 and the exponent 1, giving -1, so it is below one;
  // for 12e-1 they are 1 and -1, giving 0, so it is not. The text must be a valid, non-empty
  // number.
  std::size_t i = s[0] == '-' ? 1 : 0;
  long long int_digits = 0;
  long long lead = 0;  // power of ten of the first non-zero digit
  bool found = false;
  bool fraction = false;
  long long frac_index = 0;
  long long first_int_index = -1;
  for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; ++i) {
    if (s[i] == '.') {
      fraction = true;
      continue;
    }
    if (!fraction) {
      if (!found && s[i] != '0') {
        found = true;
        first_int_index = int_digits;
      }
      ++int_digits;
    } else {
      ++frac_index;
      if (!found && s[i] != '0') {
        found = true;
        lead = -frac_index;
      }
    }
  }
  // With zeros only, the value is zero whatever the exponent says.
  if (!found) return true;
  // The position of an integer digit is known only after all of them are counted: 250 has three
  // digits, the first at index 0, so its lead is 2.
  if (first_int_index >= 0) lead = int_digits - 1 - first_int_index;
  long long exp = 0;
  if (i < s.size()) {
    ++i;
    bool negative = false;
    if (s[i] == '+' || s[i] == '-') negative = s[i++] == '-';
    for (; i < s.size(); ++i) {
      // The cap keeps a very long exponent from overflowing while leaving it large enough to
      // decide the sign of the sum.
      exp = std::min<long long>(exp * 10 + (s[i] - '0'), 1'000'000'000);
    }
    if (negative) exp = -exp;
  }
  return lead + exp < 0;
}

}  // namespace

FieldTable::FieldTable(std::vector<detail::FieldInfo> fields) : fields_(std::move(fields)) {
  folded_.reserve(fields_.size());
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      // Only identical spellings clash; "id" and "ID" may both be declared, and Find tells them
      // apart by its exact pass.
      if (fields_[j].name == fields_[i].name) {
        throw errs::Panic("jsonx: member name " + format::Quote(fields_[i].name) +
                          " declared twice");
      }
    }
    // Kept at the same index as the field, which Find relies on.
    folded_.push_back(FoldName(fields_[i].name));
    for (const StringMode mode : {StringMode::kEscapeHTML, StringMode::kPlain}) {
      std::string& written = fields_[i].written[static_cast<std::size_t>(mode)];
      written.clear();
      AppendString(written, fields_[i].name, mode);
      written.push_back(':');
    }
  }
}

// The exact pass covers the whole table before folding is tried, so an exact name wins over an
// earlier field that differs only in case. The result points into the table and is valid as long
// as the table is.
const detail::FieldInfo* FieldTable::Find(std::string_view name, MemberMatch match) const {
  for (const detail::FieldInfo& f : fields_) {
    if (f.name == name) return &f;
  }
  if (match == MemberMatch::kExact) return nullptr;
  const std::string folded = FoldName(name);
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (folded_[i] == folded) return &fields_[i];
  }
  return nullptr;
}

namespace {
ReadOptions CheckedReadOptions(const DecodeOptions& options) {
  // The text was checked as a whole before decoding; duplicates and size
  // need no second look.
  ReadOptions r = options;
  r.duplicates = Duplicates::kAllow;
  r.max_bytes = 0;
  return r;
}
}  // namespace

// Expects text that has passed CheckFirst, as Decode and DecodeFirst arrange, because this reader
// no longer looks for duplicates or limits the size.
Decoder::Decoder(std::string_view text, const DecodeOptions& options)
    : options_(options), reader_(text, CheckedReadOptions(options)) {}

// The path gets every step, the field only the struct members. An error in the name of the third
// entry of items has the path items.2.name and the field items.name, and its member is the
// innermost one, name.
void Decoder::FillPath(DecodeFault& fault) const {
  for (const Segment& s : path_) {
    if (!fault.path.empty()) fault.path.push_back('.');
    switch (s.kind) {
      case Segment::Kind::kMember:
        fault.path += s.member;
        if (!fault.field.empty()) fault.field.push_back('.');
        fault.field += s.member;
        fault.member = std::string(s.member);
        break;
      case Segment::Kind::kKey:
        fault.path += s.key;
        break;
      case Segment::Kind::kIndex:
        fault.path += std::to_string(s.index);
        break;
    }
  }
}

errs::Error Decoder::TypeError(const Token& found, std::string_view expected,
                               std::string_view shown) const {
  DecodeFault f;
  f.kind = ErrorKind::kTypeMismatch;
  f.offset = found.begin;
  f.json_type = std::string(TypeName(found.kind));
  f.expected = std::string(expected);
  FillPath(f);
  const std::string what = shown.empty() ? f.json_type : std::string(shown);
  // The field is empty at the top level and also inside lists or maps that no struct member leads
  // to.
  if (f.field.empty()) {
    f.text = "json: cannot unmarshal " + what + " into value of type " + f.expected;
  } else {
    f.text = "json: cannot unmarshal " + what + " into field " + f.field + " of type " + f.expected;
  }
  return MakeError(std::move(f));
}

errs::Error Decoder::InvalidValue(const Token& at, std::string text) const {
  DecodeFault f;
  f.kind = ErrorKind::kInvalidValue;
  f.offset = at.begin;
  f.json_type = std::string(TypeName(at.kind));
  FillPath(f);
  f.text = std::move(text);
  return MakeError(std::move(f));
}

errs::Result<void> Decoder::ReadString(std::string& out) {
  KV_ASSIGN_OR_RETURN(const Token t, reader_.Next());
  if (t.kind == TokenKind::kNull) return {};
  if (t.kind != TokenKind::kString) return errs::Fail(TypeError(t, "string"));
  out = reader_.String(t);
  return {};
}

errs::Result<void> Decoder::ReadBool(bool& out) {
  KV_ASSIGN_OR_RETURN(const Token t, reader_.Next());
  if (t.kind == TokenKind::kNull) return {};
  if (t.kind != TokenKind::kTrue && t.kind != TokenKind::kFalse) {
    return errs::Fail(TypeError(t, "bool"));
  }
  out = t.kind == TokenKind::kTrue;
  return {};
}

errs::Result<void> Decoder::ReadInt(std::int64_t& out, std::int64_t min, std::int64_t max,
                                    std::string_view type) {
  KV_ASSIGN_OR_RETURN(const Token t, reader_.Next());
  if (t.kind == TokenKind::kNull) return {};
  if (t.kind != TokenKind::kNumber) return errs::Fail(TypeError(t, type));
  std::int64_t v = 0;
  const char* end = t.text.data() + t.text.size();
  const auto r = std::from_chars(t.text.data(), end, v);
  // The whole number must be consumed: 1.5 stops at the point and 1e3 at the "e", so both are
  // refused. 300 parses for an int8 but lies above its maximum of 127.
  if (r.ec != std::errc() || r.ptr != end || v < min || v > max) {
    return errs::Fail(TypeError(t, type, "number " + std::string(t.text)));
  }
  out = v;
  return {};
}

errs::Result<void> Decoder::ReadUint(std::uint64_t& out, std::uint64_t max, std::string_view type) {
  KV_ASSIGN_OR_RETURN(const Token t, reader_.Next());
  if (t.kind == TokenKind::kNull) return {};
  if (t.kind != TokenKind::kNumber) return errs::Fail(TypeError(t, type));
  std::uint64_t v = 0;
  const char* end = t.text.data() + t.text.size();
  const auto r = std::from_chars(t.text.data(), end, v);
  // Parsing into an unsigned type accepts no minus sign, so -1 is refused, and so is -0.
  if (r.ec != std::errc() || r.ptr != end || v > max) {
    return errs::Fail(TypeError(t, type, "number " + std::string(t.text)));
  }
  out = v;
  return {};
}

errs::Result<void> Decoder::ReadFloat(double& out, bool single) {
  const std::string_view type = single ? "float32" : "float64";
  KV_ASSIGN_OR_RETURN(const Token t, reader_.Next());
  if (t.kind == TokenKind::kNull) return {};
  if (t.kind != TokenKind::kNumber) return errs::Fail(TypeError(t, type));
  const char* begin = t.text.data();
  const char* end = begin + t.text.size();
  std::errc ec;
  double v = 0;
  // Parsed directly as float, so the value is rounded once and the range check is that of float:
  // 1e39 fails here but fits a double.
  if (single) {
    float f = 0;
    ec = std::from_chars(begin, end, f).ec;
    v = f;
  } else {
    ec = std::from_chars(begin, end, v).ec;
  }
  // Both overflow and underflow report out of range. 1e-400 becomes 0 and -1e-400 becomes -0.0,
  // while 1e400 remains an error.
  if (ec == std::errc::result_out_of_range && BelowOne(t.text)) {
    v = t.text[0] == '-' ? -0.0 : 0.0;
    ec = std::errc();
  }
  if (ec != std::errc()) return errs::Fail(TypeError(t, type, "number " + std::string(t.text)));
  out = v;
  return {};
}

errs::Result<void> Decoder::ReadRaw(Raw& out) {
  KV_ASSIGN_OR_RETURN(const std::string_view text, reader_.SkipValue());
  out.text = std::string(text);
  return {};
}

errs::Result<void> Decoder::ReadTree(Value& out) {
  KV_ASSIGN_OR_RETURN(out, ParseNext(reader_));
  return {};
}

errs::Result<std::size_t> Decoder::ReadArray(void* target, ResetFn reset, ElementFn element) {
  KV_ASSIGN_OR_RETURN(const Token open, reader_.Next());
  if (open.kind == TokenKind::kNull) {
    reset(target, true);
    return 0;
  }
  if (open.kind != TokenKind::kBeginArray) return errs::Fail(TypeError(open, "array"));
  reset(target, false);
  for (std::size_t i = 0;; ++i) {
    // Only peeked at, because the element callback must find the first token of its value still
    // unread.
    KV_ASSIGN_OR_RETURN(const Token t, reader_.Peek());
    if (t.kind == TokenKind::kEndArray) {
      KV_TRY(reader_.Next());
      return i;
    }
    path_.push_back(Segment{Segment::Kind::kIndex, {}, {}, i});
    // The result is held until the segment is popped, so the path is restored on failure too. The
    // error has copied the path by then.
    auto r = element(*this, target, i);
    path_.pop_back();
    KV_TRY(r);
  }
}

errs::Result<void> Decoder::ReadObject(void* target, ResetFn reset, MemberFn member) {
  KV_ASSIGN_OR_RETURN(const Token open, reader_.Next());
  if (open.kind == TokenKind::kNull) {
    reset(target, true);
    return {};
  }
  if (open.kind != TokenKind::kBeginObject) return errs::Fail(TypeError(open, "object"));
  reset(target, false);
  for (;;) {
    KV_ASSIGN_OR_RETURN(const Token t, reader_.Next());
    if (t.kind == TokenKind::kEndObject) return {};
    std::string name = reader_.String(t);
    // The segment takes its own copy of the key, since the original is moved into the callback.
    path_.push_back(Segment{Segment::Kind::kKey, {}, name, 0});
    auto r = member(*this, target, std::move(name));
    path_.pop_back();
    KV_TRY(r);
  }
}

// Nothing is reset first, so fields the input does not name keep their values. A field met twice,
// perhaps in another letter case, is read again into the same target.
errs::Result<void> Decoder::ReadStruct(void* target, const FieldTable& table) {
  KV_ASSIGN_OR_RETURN(const Token open, reader_.Next());
  if (open.kind == TokenKind::kNull) return {};
  if (open.kind != TokenKind::kBeginObject) return errs::Fail(TypeError(open, "object"));
  for (;;) {
    KV_ASSIGN_OR_RETURN(const Token t, reader_.Next());
    if (t.kind == TokenKind::kEndObject) return {};
    std::string name = reader_.String(t);
    const detail::FieldInfo* f = table.Find(name, options_.match);
    if (f == nullptr) {
      if (options_.disallow_unknown) {
        DecodeFault fault;
        fault.kind = ErrorKind::kUnknownField;
        fault.offset = t.begin;
        // The refused name joins the path just long enough to be reported. The segment only views
        // the string, so it must be gone before the name is moved from.
        path_.push_back(Segment{Segment::Kind::kMember, name, {}, 0});
        FillPath(fault);
        path_.pop_back();
        fault.text = "json: unknown field " + format::Quote(name);
        fault.member = std::move(name);
        return errs::Fail(MakeError(std::move(fault)));
      }
      // The value must be consumed, or the loop would take it for the next member name.
      KV_TRY(reader_.SkipValue());
      continue;
    }
    path_.push_back(Segment{Segment::Kind::kMember, f->name, {}, 0});
    // For a member of an embedded struct, Target first moves from the outer object to that struct,
    // which the read function expects.
    auto r = f->read(*this, Target(*f, target));
    path_.pop_back();
    KV_TRY(r);
  }
}

namespace detail {

void WriteStruct(Writer& writer, const void* object, const FieldTable& table) {
  writer.BeginObject();
  for (const FieldInfo& f : table.fields()) {
    const void* target = Target(f, object);
    // Emptiness is judged by the member's codec, on the same target that would be written.
    if (f.omit_empty && f.empty(target)) continue;
    writer.WrittenKey(f.written[static_cast<std::size_t>(writer.string_mode())]);
    f.write(writer, target);
  }
  writer.EndObject();
}

void WriteRaw(Writer& writer, const Raw& raw) {
  if (raw.empty()) {
    writer.Null();
  } else {
    writer.CompactValue(raw.text);
  }
}

errs::Result<std::size_t> CheckFirst(std::string_view text, const ReadOptions& options,
                                     bool whole) {
  // Uses the caller's options unchanged, so duplicates and size are dealt with here, before any
  // target is touched.
  Reader reader(text, options);
  KV_TRY(reader.SkipValue());
  // Taken before Finish, so the offset marks the end of the value and not of the white space after
  // it.
  const std::size_t end = reader.offset();
  if (whole) KV_TRY(reader.Finish());
  return end;
}

}  // namespace detail
}  // namespace kalvento::jsonx
