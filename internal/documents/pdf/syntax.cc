/*
 * Parses PDF values by recursive descent and writes them back as compact text. A parser takes a
 * view that starts at its token and returns the value with the unread rest, which the next step
 * continues from. ParseValueAt picks the parser by the first byte, and arrays and dictionaries
 * call it again one level deeper. Failures wrap kErrNotRewritable and end the whole parse. The
 * writer keeps strings, streams and parsed numbers as they were read, and adds a space only where
 * two tokens would otherwise run together.
 */
#include "internal/documents/pdf/syntax.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "internal/platform/format/decimal.h"
#include "internal/platform/format/format.h"

namespace kalvento::documents::pdf {
namespace {

// These bytes end a token without needing white space, and inside a name they have to be escaped.
// RegularTokenLength and EncodePDFName both depend on this set.
bool IsDelimiter(char c) {
  switch (c) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}':
    case '/':
    case '%':
      return true;
    default:
      return false;
  }
}

// False for an empty token and for any sign or point, so "+1" and "1.0" can never start a
// reference.
bool IsDigits(std::string_view token) {
  return !token.empty() &&
         std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Puts the node behind a shared pointer to const, so copies of a value share one node that cannot
// change.
PDFValue Make(PDFValueNode node) {
  return PDFValue(std::make_shared<const PDFValueNode>(std::move(node)));
}

// Decimal floating-point text: optional sign, digits, fraction, exponent.
// Words for infinity and not-a-number and hexadecimal forms are refused.
bool ParseDouble(std::string_view text, double& out) {
  if (text.empty()) return false;
  std::string_view body = text;
  // from_chars does not accept a leading plus, so one is removed; a second one is refused.
  if (body.front() == '+') body.remove_prefix(1);
  if (body.empty() || body.front() == '+') return false;
  // from_chars would also read words such as "inf" and "nan". This filter keeps them out before it
  // sees them.
  for (char c : body) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) {
      return false;
    }
  }
  const char* end = body.data() + body.size();
  auto [ptr, ec] = std::from_chars(body.data(), end, out, std::chars_format::general);
  // Every byte has to be used: "1.2.3" stops at the second point and is refused.
  if (ptr != end) return false;
  if (ec == std::errc::result_out_of_range) {
    // Too small a magnitude reads as zero; too large is outside the range.
    const std::string copy(body);
    // from_chars leaves out unset when the result is out of range, so strtod, which needs a
    // terminated copy, tells the two cases apart: 1e-400 gives zero and is accepted, 1e400 gives
    // infinity and is refused.
    out = std::strtod(copy.c_str(), nullptr);
    return std::isfinite(out);
  }
  return ec == std::errc();
}

// Declared ahead because arrays and dictionaries parse their elements through it, and it calls
// them in turn.
errs::Result<Parsed> ParseValueAt(std::string_view input, int depth);

// Expects input to start with '['. The outermost level has depth 0, so 256 nested levels pass and
// the 257th is refused before it can recurse further.
errs::Result<Parsed> ParseArrayAt(std::string_view input, int depth) {
  if (depth >= kMaxNesting) {
    return errs::Fail(errs::Errorf("%w: arrays and dictionaries nest deeper than %d levels",
                                   kErrNotRewritable, kMaxNesting));
  }
  std::string_view rest = input.substr(1);
  std::vector<PDFValue> items;
  for (;;) {
    // Skipping first lets a closing bracket be seen after trailing blanks or a comment, and makes
    // input that holds nothing more count as an unclosed array.
    rest = SkipPDFSpace(rest);
    if (rest.empty())
      return errs::Fail(errs::Errorf("%w: an array was never closed", kErrNotRewritable));
    if (rest.front() == ']') return Parsed{MakeArray(std::move(items)), rest.substr(1)};
    KV_ASSIGN_OR_RETURN(Parsed item, ParseValueAt(rest, depth + 1));
    items.push_back(std::move(item.value));
    rest = item.rest;
  }
}

// Expects input to start with "<<". Arrays and dictionaries share one depth count, so mixing them
// does not get around the limit.
errs::Result<Parsed> ParseDictAt(std::string_view input, int depth) {
  if (depth >= kMaxNesting) {
    return errs::Fail(errs::Errorf("%w: arrays and dictionaries nest deeper than %d levels",
                                   kErrNotRewritable, kMaxNesting));
  }
  std::string_view rest = input.substr(2);
  PDFDict dict;
  for (;;) {
    rest = SkipPDFSpace(rest);
    if (rest.empty()) {
      return errs::Fail(errs::Errorf("%w: a dictionary was never closed", kErrNotRewritable));
    }
    if (rest.front() == '>') {
      if (rest.size() >= 2 && rest[1] == '>')
        return Parsed{MakeDict(std::move(dict)), rest.substr(2)};
      return errs::Fail(
          errs::Errorf("%w: a dictionary ends with a single %q", kErrNotRewritable, '>'));
    }
    if (rest.front() != '/') {
      return errs::Fail(errs::Errorf("%w: a dictionary key must be a name, found %q",
                                     kErrNotRewritable, rest.front()));
    }
    KV_ASSIGN_OR_RETURN(Parsed key, ParsePDFNameToken(rest));
    // A key directly followed by ">>" fails here, since '>' cannot begin a value.
    KV_ASSIGN_OR_RETURN(Parsed value, ParseValueAt(key.rest, depth + 1));
    // A repeated key keeps its first position and takes the last value: "/A 1 /B 2 /A 3" becomes A
    // 3, B 2.
    dict.Set(key.value.As<PDFName>()->value, std::move(value.value));
    rest = value.rest;
  }
}

errs::Result<Parsed> ParseValueAt(std::string_view input, int depth) {
  std::string_view rest = SkipPDFSpace(input);
  if (rest.empty()) {
    return errs::Fail(
        errs::Errorf("%w: an object was expected and the file ended", kErrNotRewritable));
  }
  switch (rest.front()) {
    case '(':
      return ParsePDFLiteralString(rest);
    case '/':
      return ParsePDFNameToken(rest);
    case '<':
      // One byte of lookahead separates a dictionary from a hexadecimal string.
      if (rest.size() >= 2 && rest[1] == '<') return ParseDictAt(rest, depth);
      return ParsePDFHexString(rest);
    case '[':
      return ParseArrayAt(rest, depth);
    // These closers and braces are refused here; passed on, they would yield an empty token.
    case ')':
    case '>':
    case ']':
    case '{':
    case '}':
      return errs::Fail(
          errs::Errorf("%w: %q cannot begin an object", kErrNotRewritable, rest.front()));
    default:
      break;
  }
  // The token has at least one byte, because white space, comments and every delimiter have been
  // dealt with above.
  const std::size_t n = RegularTokenLength(rest);
  const std::string_view token = rest.substr(0, n);
  // Whole tokens are compared, so "nullx" is not null; it goes on to the number parser and is
  // refused there.
  if (token == "null") return Parsed{MakeNull(), rest.substr(n)};
  if (token == "true") return Parsed{MakeBool(true), rest.substr(n)};
  if (token == "false") return Parsed{MakeBool(false), rest.substr(n)};
  return ParsePDFNumeric(token, rest.substr(n));
}

// Puts a space between neighbours only if the left one ends and the right one begins with a
// regular character. A name begins with a slash, so it needs none before it but does need one
// after it: the items 1, /A, 2 are written as "1/A 2".
void WriteSeparated(std::string& out, const std::vector<PDFValue>& items) {
  auto left_side = [](PDFValue::Kind k) {
    return k == PDFValue::Kind::kName || k == PDFValue::Kind::kNull || k == PDFValue::Kind::kBool ||
           k == PDFValue::Kind::kNumber || k == PDFValue::Kind::kRef;
  };
  auto right_side = [](PDFValue::Kind k) {
    return k == PDFValue::Kind::kNull || k == PDFValue::Kind::kBool ||
           k == PDFValue::Kind::kNumber || k == PDFValue::Kind::kRef;
  };
  // Absent is on neither list, so no space is written before the first element.
  PDFValue::Kind previous = PDFValue::Kind::kAbsent;
  for (const PDFValue& item : items) {
    // An absent element writes nothing and does not count as a neighbour.
    if (item.absent()) continue;
    if (left_side(previous) && right_side(item.kind())) out.push_back(' ');
    WriteValueTo(out, item);
    previous = item.kind();
  }
}

}  // namespace

PDFValue::Kind PDFValue::kind() const {
  if (node_ == nullptr) return Kind::kAbsent;
  // Indexed by the variant's alternative, so the order here must match the one in PDFValueNode; a
  // new alternative has to be added in both places.
  static constexpr Kind kKinds[] = {Kind::kNull, Kind::kBool,   Kind::kNumber,
                                    Kind::kName, Kind::kString, Kind::kArray,
                                    Kind::kDict, Kind::kRef,    Kind::kStream};
  return kKinds[node_->index()];
}

// A missing key gives an absent value, while a key stored with null gives a null value.
PDFValue PDFDict::Get(std::string_view key) const {
  auto it = values_.find(std::string(key));
  return it == values_.end() ? PDFValue() : it->second;
}

void PDFDict::Set(std::string_view key, PDFValue value) {
  auto [it, inserted] = values_.insert_or_assign(std::string(key), std::move(value));
  // Only a new key joins the order. This keeps keys_ free of duplicates and equal in content to
  // the map.
  if (inserted) keys_.emplace_back(key);
}

// Removes the key from both containers to keep them in step. It shifts the key list, so do not
// call it while looping over keys().
void PDFDict::Delete(std::string_view key) {
  if (values_.erase(std::string(key)) == 0) return;
  auto it = std::find(keys_.begin(), keys_.end(), key);
  if (it != keys_.end()) keys_.erase(it);
}

PDFValue MakeNull() { return Make(PDFNull{}); }
PDFValue MakeBool(bool value) { return Make(PDFBool{value}); }
// The empty raw text tells the writer to format the value itself.
PDFValue MakeNumber(double value) { return Make(PDFNumber{value, {}}); }
// Keeps the token, so that "1.50" is written back as "1.50" and not as "1.5".
PDFValue MakeNumberToken(double value, std::string raw) {
  return Make(PDFNumber{value, std::move(raw)});
}
PDFValue MakeName(std::string name) { return Make(PDFName{std::move(name)}); }
PDFValue MakeString(std::string_view raw) { return Make(PDFString{raw, nullptr}); }
PDFValue MakeOwnedString(std::string_view raw) {
  // The copy is made first and the view taken from it. Copies of the value share the owner, so the
  // view stays valid as long as one of them exists.
  auto owner = std::make_shared<const std::string>(raw);
  return Make(PDFString{*owner, owner});
}
PDFValue MakeRef(std::int64_t number, std::int64_t generation) {
  return Make(PDFRef{number, generation});
}
PDFValue MakeArray(std::vector<PDFValue> items) { return Make(PDFArray{std::move(items)}); }
PDFValue MakeDict(PDFDict dict) { return Make(std::move(dict)); }
PDFValue MakeStream(PDFDict dict, std::string_view raw) {
  return Make(PDFStream{std::move(dict), raw});
}

bool IsPDFSpace(char c) {
  return c == 0x00 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

// A comment is skipped up to its line end, which the next round takes as white space. A comment
// that is never ended uses up the rest of the input.
std::string_view SkipPDFSpace(std::string_view input) {
  std::size_t i = 0;
  while (i < input.size()) {
    if (IsPDFSpace(input[i])) {
      ++i;
    } else if (input[i] == '%') {
      while (i < input.size() && input[i] != '\r' && input[i] != '\n') ++i;
    } else {
      break;
    }
  }
  return input.substr(i);
}

// Returns 0 for empty input or when the first byte is white space or a delimiter.
std::size_t RegularTokenLength(std::string_view input) {
  std::size_t n = 0;
  while (n < input.size() && !IsPDFSpace(input[n]) && !IsDelimiter(input[n])) ++n;
  return n;
}

errs::Result<Parsed> ParsePDFValue(std::string_view input) { return ParseValueAt(input, 0); }

// Fills in the digits that PDF allows to be left out: "-.5" becomes "-0.5" and "4." becomes "4.0".
// A lone point becomes "0.0" and so reads as zero, while a lone sign stays as it is and is refused
// later.
std::string NormaliseNumberLiteral(std::string_view text) {
  std::string sign;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    sign = text.front();
    text.remove_prefix(1);
  }
  std::string body(text);
  if (body.starts_with('.')) body.insert(body.begin(), '0');
  if (body.ends_with('.')) body.push_back('0');
  return sign + body;
}

errs::Result<Parsed> ParsePDFNumeric(std::string_view token, std::string_view rest) {
  double value = 0;
  if (!ParseDouble(NormaliseNumberLiteral(token), value)) {
    return errs::Fail(errs::Errorf("%w: %q is not a number", kErrNotRewritable, token));
  }
  // Looks ahead for a generation and an "R". In "1 0 2 0 R" the first token sees "0" and then "2",
  // so it stays a number, and so does the second; the third finds "0" and "R" and becomes a
  // reference to object 2.
  if (IsDigits(token)) {
    std::int64_t number = 0;
    std::int64_t generation = 0;
    const std::string_view after_number = SkipPDFSpace(rest);
    const std::size_t gen_len = RegularTokenLength(after_number);
    const std::string_view gen_token = after_number.substr(0, gen_len);
    if (IsDigits(gen_token)) {
      const std::string_view after_gen = SkipPDFSpace(after_number.substr(gen_len));
      const std::size_t r_len = RegularTokenLength(after_gen);
      // Numbers past the 64-bit range cannot name an object: such a token
      // stays a number.
      if (after_gen.substr(0, r_len) == "R" &&
          std::from_chars(token.data(), token.data() + token.size(), number).ec == std::errc() &&
          std::from_chars(gen_token.data(), gen_token.data() + gen_token.size(), generation).ec ==
              std::errc()) {
        return Parsed{MakeRef(number, generation), after_gen.substr(r_len)};
      }
    }
  }
  // Returns the caller's rest, not the position reached by looking ahead, so the tokens inspected
  // above are parsed again as values of their own.
  return Parsed{MakeNumberToken(value, std::string(token)), rest};
}

errs::Result<std::string> DecodePDFName(std::string_view token) {
  if (token.find('#') == std::string_view::npos) return std::string(token);
  std::string name;
  name.reserve(token.size());
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (token[i] != '#') {
      name.push_back(token[i]);
      continue;
    }
    // Both digits must lie inside the token: "A#4" is refused, "A#41" gives "AA".
    if (i + 2 >= token.size()) {
      return errs::Fail(
          errs::Errorf("%w: name %q ends inside an escape", kErrNotRewritable, token));
    }
    const int hi = HexDigit(token[i + 1]);
    const int lo = HexDigit(token[i + 2]);
    if (hi < 0 || lo < 0) {
      return errs::Fail(errs::Errorf("%w: name %q carries a bad escape", kErrNotRewritable, token));
    }
    name.push_back(static_cast<char>(hi * 16 + lo));
    // Skips the two digits; the loop itself steps over the '#'.
    i += 2;
  }
  return name;
}

// Expects the slash at the front. A slash with nothing after it gives an empty name, not an error.
errs::Result<Parsed> ParsePDFNameToken(std::string_view input) {
  const std::string_view after = input.substr(1);
  const std::size_t n = RegularTokenLength(after);
  KV_ASSIGN_OR_RETURN(std::string name, DecodePDFName(after.substr(0, n)));
  return Parsed{MakeName(std::move(name)), after.substr(n)};
}

// Finds the closing parenthesis by counting nested pairs, starting with the opening one at index
// 0. "(a(b)c)d" drops to depth 1 at the inner one, ends at index 6 and leaves "d".
errs::Result<Parsed> ParsePDFLiteralString(std::string_view input) {
  int depth = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    if (c == '\\') {
      // The escaped byte is passed over, so "\)" neither closes nor counts. A backslash at the
      // very end of the input leads to the refusal below.
      ++i;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth == 1) return Parsed{MakeString(input.substr(0, i + 1)), input.substr(i + 1)};
      --depth;
    }
  }
  return errs::Fail(errs::Errorf("%w: a literal string was never closed", kErrNotRewritable));
}

// Only the end is looked for; the digits are not checked and are written back unchanged.
errs::Result<Parsed> ParsePDFHexString(std::string_view input) {
  const std::size_t close = input.find('>', 1);
  if (close == std::string_view::npos) {
    return errs::Fail(errs::Errorf("%w: a hexadecimal string was never closed", kErrNotRewritable));
  }
  return Parsed{MakeString(input.substr(0, close + 1)), input.substr(close + 1)};
}

// Neither this nor ParsePDFDict checks or skips to the opening bracket, so the caller has to pass
// input that starts right at it.
errs::Result<Parsed> ParsePDFArray(std::string_view input) { return ParseArrayAt(input, 0); }
errs::Result<Parsed> ParsePDFDict(std::string_view input) { return ParseDictAt(input, 0); }

void WriteArrayTo(std::string& out, const std::vector<PDFValue>& items) {
  out.push_back('[');
  WriteSeparated(out, items);
  out.push_back(']');
}

void WriteDictTo(std::string& out, const PDFDict& dict) {
  out.append("<<");
  for (const std::string& key : dict.keys()) {
    const PDFValue value = dict.Get(key);
    // An absent value writes nothing, and its key with it, so that the
    // dictionary stays readable.
    if (value.absent()) continue;
    out.append(EncodePDFName(key));
    // A value that starts with a regular character would merge with the key: "/A1" is one name,
    // "/A 1" is a key and a number. The other kinds bring their own delimiter.
    switch (value.kind()) {
      case PDFValue::Kind::kNull:
      case PDFValue::Kind::kBool:
      case PDFValue::Kind::kNumber:
      case PDFValue::Kind::kRef:
        out.push_back(' ');
        break;
      case PDFValue::Kind::kAbsent:
      case PDFValue::Kind::kName:
      case PDFValue::Kind::kString:
      case PDFValue::Kind::kArray:
      case PDFValue::Kind::kDict:
      case PDFValue::Kind::kStream:
        break;
    }
    WriteValueTo(out, value);
  }
  out.append(">>");
}

void WriteValueTo(std::string& out, const PDFValue& value) {
  switch (value.kind()) {
    case PDFValue::Kind::kAbsent:
      return;
    case PDFValue::Kind::kNull:
      out.append("null");
      return;
    case PDFValue::Kind::kBool:
      out.append(value.As<PDFBool>()->value ? "true" : "false");
      return;
    case PDFValue::Kind::kNumber: {
      const PDFNumber& n = *value.As<PDFNumber>();
      // The original token wins, so rewriting a parsed number cannot change its precision or
      // spelling.
      out.append(n.raw.empty() ? FormatPDFNumber(n.value) : n.raw);
      return;
    }
    case PDFValue::Kind::kName:
      out.append(EncodePDFName(value.As<PDFName>()->value));
      return;
    case PDFValue::Kind::kString:
      out.append(value.As<PDFString>()->raw);
      return;
    case PDFValue::Kind::kArray:
      WriteArrayTo(out, value.As<PDFArray>()->items);
      return;
    case PDFValue::Kind::kDict:
      WriteDictTo(out, *value.As<PDFDict>());
      return;
    case PDFValue::Kind::kRef: {
      const PDFRef& r = *value.As<PDFRef>();
      out.append(std::to_string(r.number)).push_back(' ');
      out.append(std::to_string(r.generation)).append(" R");
      return;
    }
    // The dictionary is written as it stands and no length is worked out here, so its Length entry
    // must already fit the raw bytes. The line break before "endstream" is not part of the data.
    case PDFValue::Kind::kStream: {
      const PDFStream& s = *value.As<PDFStream>();
      WriteDictTo(out, s.dict);
      out.append("\nstream\n").append(s.raw).append("\nendstream");
      return;
    }
  }
}

std::string FormatPDFNumber(double value) { return format::TrimmedDecimal(value, 6); }

// The reverse of DecodePDFName: the name "A B#" is written as "/A#20B#23" and decodes to the same
// bytes.
std::string EncodePDFName(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "/";
  for (char c : name) {
    // The unsigned copy matters for bytes above 0x7F: where char is signed they would be negative
    // and index outside kHex. The byte 0xFC gives 15 and 12, written as "#FC".
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x21 || b > 0x7E || c == '#' || IsDelimiter(c)) {
      out.push_back('#');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace kalvento::documents::pdf
