/*
 * Turns JSON text into tokens with a state machine instead of recursion, so nesting costs an entry
 * in frames_ and not call stack. Next and Peek both go through Read, which skips blanks, eats
 * commas and colons itself and hands values to ReadValue; that picks the string, number or literal
 * reader by the first byte. After a complete value ValueDone sets the next state from the
 * innermost open frame. A failed read leaves its error in error_, which Read checks first.
 * Unquote, IsNumber and IsBlank work without a Reader and share the scanning helpers.
 */
#include "internal/platform/jsonx/reader.h"

#include <utility>

#include "internal/platform/format/escape.h"
#include "internal/platform/format/format.h"
#include "internal/platform/jsonx/plain_run.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::jsonx {
namespace {

// std::isspace would also accept vertical tab and form feed, which must stay errors between
// tokens.
bool IsBlankByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at text[pos]; -1 when they are not all there.
int Hex4(std::string_view text, std::size_t pos) {
  if (pos + 4 > text.size()) return -1;
  int v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int d = HexValue(text[pos + k]);
    if (d < 0) return -1;
    // For "00e9" v runs 0, 0, 14, 233, which is 0xE9; four digits give at most 0xFFFF, so int
    // cannot overflow.
    v = v * 16 + d;
  }
  return v;
}

// Hex4's -1 lies outside both ranges, so its result can be tested here without a separate failure
// check.
bool IsHighSurrogate(int cp) { return cp >= 0xD800 && cp <= 0xDBFF; }
bool IsLowSurrogate(int cp) { return cp >= 0xDC00 && cp <= 0xDFFF; }

// A byte of input in single quotes, for syntax error texts.
std::string QuoteChar(char ch) { return format::QuoteRuneASCII(static_cast<unsigned char>(ch)); }

// The outcome of scanning for a number lexeme at text[pos].
struct NumberScan {
  std::size_t end = 0;  // one past the lexeme when ok
  bool ok = false;
  bool at_end = false;       // the text ended inside the number
  std::size_t bad = 0;       // offending byte
  const char* context = "";  // what the offending byte broke
};

// Follows the JSON number grammar from pos. What comes after the lexeme is left to the caller:
// "01" scans as "0" with end 1, because no digits are taken after a leading zero.
NumberScan ScanNumber(std::string_view text, std::size_t pos) {
  NumberScan s;
  std::size_t i = pos;
  const auto fail = [&](std::size_t at, const char* context) {
    s.bad = at;
    // At the end there is no byte to quote, so ReadNumber tests at_end before it indexes the input
    // with bad.
    s.at_end = at >= text.size();
    s.context = context;
    return s;
  };
  if (i < text.size() && text[i] == '-') ++i;
  if (i >= text.size()) return fail(i, "");
  if (text[i] == '0') {
    ++i;
  } else if (text[i] >= '1' && text[i] <= '9') {
    while (i < text.size() && IsDigit(text[i])) ++i;
  } else {
    return fail(i, "in numeric literal");
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (i >= text.size() || !IsDigit(text[i]))
      return fail(i, "after decimal point in numeric literal");
    while (i < text.size() && IsDigit(text[i])) ++i;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (i >= text.size() || !IsDigit(text[i])) return fail(i, "in exponent of numeric literal");
    while (i < text.size() && IsDigit(text[i])) ++i;
  }
  s.ok = true;
  s.end = i;
  return s;
}

}  // namespace

std::string_view TypeName(TokenKind kind) {
  switch (kind) {
    case TokenKind::kNull:
      return "null";
    case TokenKind::kFalse:
    case TokenKind::kTrue:
      return "bool";
    case TokenKind::kNumber:
      return "number";
    case TokenKind::kString:
    case TokenKind::kKey:
      return "string";
    case TokenKind::kBeginObject:
      return "object";
    case TokenKind::kBeginArray:
      return "array";
    case TokenKind::kEndObject:
    case TokenKind::kEndArray:
    case TokenKind::kEnd:
      break;
  }
  return "";
}

// A constructor cannot return an error, so the one for an oversized input is stored and comes back
// from the first read. The limit is inclusive: with max_bytes 5, five bytes pass and six do not.
Reader::Reader(std::string_view input, ReadOptions options) : input_(input), options_(options) {
  if (options_.max_bytes != 0 && input_.size() > options_.max_bytes) {
    error_ = Fault(ErrorKind::kTooLarge, options_.max_bytes,
                   format::Sprintf("json: input of %d bytes exceeds the limit of %d bytes",
                                   input_.size(), options_.max_bytes));
  }
}

// Stores the error in error_ as well as returning it; a failure that skipped the store would not
// be sticky.
errs::Error Reader::Fault(ErrorKind kind, std::size_t offset, std::string text) {
  DecodeFault f;
  f.kind = kind;
  f.offset = offset;
  f.text = std::move(text);
  error_ = MakeError(std::move(f));
  return error_;
}

errs::Error Reader::Unexpected(std::string_view context) {
  if (pos_ >= input_.size()) {
    return Fault(ErrorKind::kSyntax, input_.size(), "unexpected end of JSON input");
  }
  return Fault(ErrorKind::kSyntax, pos_,
               "invalid character " + QuoteChar(input_[pos_]) + " " + std::string(context));
}

void Reader::SkipBlanks() {
  while (pos_ < input_.size() && IsBlankByte(input_[pos_])) ++pos_;
}

// Runs once a value is complete, with its own frame already popped if it was a container. The
// frame now at the back, if there is one, is the parent, and it decides which separator is due.
void Reader::ValueDone() {
  if (frames_.empty()) {
    state_ = State::kDone;
  } else {
    state_ = frames_.back().object ? State::kObjectNext : State::kArrayNext;
  }
}

// The frame supplies value_begin, so it is read before pop_back, and pop_back comes before
// ValueDone so that the state follows the parent. For "[[1]]" the first "]" gives begin 3, end 4,
// value_begin 1 and leaves kArrayNext.
Token Reader::Close(TokenKind kind) {
  Token t;
  t.kind = kind;
  t.begin = pos_;
  t.end = pos_ + 1;
  t.value_begin = frames_.back().open;
  t.text = input_.substr(pos_, 1);
  ++pos_;
  frames_.pop_back();
  ValueDone();
  return t;
}

errs::Result<Token> Reader::Next() {
  if (peeked_) {
    peeked_ = false;
    // Peek has already moved pos_ past this token, so offset() relies on consumed_, which moves
    // only when a token is handed out.
    consumed_ = peek_.end;
    return peek_;
  }
  KV_ASSIGN_OR_RETURN(Token t, Read());
  consumed_ = t.end;
  return t;
}

errs::Result<Token> Reader::Peek() {
  if (!peeked_) {
    // A failed Read returns from here with peeked_ still false, so the next call reaches Read
    // again and gets the stored error.
    KV_ASSIGN_OR_RETURN(peek_, Read());
    peeked_ = true;
  }
  return peek_;
}

// Each pass either returns or eats one comma or colon and changes the state. The state alone tells
// which bytes are acceptable, so a closing bracket can only match its own container.
errs::Result<Token> Reader::Read() {
  if (error_) return errs::Fail(error_);
  for (;;) {
    SkipBlanks();
    const bool at_end = pos_ >= input_.size();
    // The NUL only fills the place at the end of the input. A real NUL byte looks the same, hence
    // the at_end tests below.
    const char c = at_end ? '\0' : input_[pos_];
    switch (state_) {
      case State::kDone:
        if (at_end) {
          Token t;
          t.kind = TokenKind::kEnd;
          t.begin = t.end = t.value_begin = pos_;
          return t;
        }
        return errs::Fail(Fault(ErrorKind::kTrailingData, pos_,
                                "invalid character " + QuoteChar(c) + " after top-level value"));
      case State::kValue:
        return ReadValue();
      case State::kArrayFirst:
        if (!at_end && c == ']') return Close(TokenKind::kEndArray);
        return ReadValue();
      // Only the first position allows "}". After a comma the state is kObjectName, so {"a":1,} is
      // refused at the brace.
      case State::kObjectFirst:
        if (!at_end && c == '}') return Close(TokenKind::kEndObject);
        [[fallthrough]];
      case State::kObjectName:
        if (at_end || c != '"') {
          return errs::Fail(Unexpected("looking for beginning of object key string"));
        }
        return ReadString(TokenKind::kKey);
      case State::kColon:
        if (at_end || c != ':') return errs::Fail(Unexpected("after object key"));
        ++pos_;
        state_ = State::kValue;
        continue;
      case State::kObjectNext:
        if (!at_end && c == ',') {
          ++pos_;
          state_ = State::kObjectName;
          continue;
        }
        if (!at_end && c == '}') return Close(TokenKind::kEndObject);
        return errs::Fail(Unexpected("after object key:value pair"));
      case State::kArrayNext:
        if (!at_end && c == ',') {
          ++pos_;
          // kArrayFirst would accept the "]" in "[1,]".
          state_ = State::kValue;
          continue;
        }
        if (!at_end && c == ']') return Close(TokenKind::kEndArray);
        return errs::Fail(Unexpected("after array element"));
    }
  }
}

errs::Result<Token> Reader::ReadValue() {
  if (pos_ >= input_.size()) return errs::Fail(Unexpected(""));
  const char c = input_[pos_];
  if (c == '{' || c == '[') {
    // Checked before the push, so frames_ never holds more than max_depth entries. With max_depth
    // 2 a third open container is refused at its bracket; 0 still lets a top-level scalar through.
    if (frames_.size() >= options_.max_depth) {
      return errs::Fail(Fault(ErrorKind::kTooDeep, pos_, "exceeded max depth"));
    }
    const bool object = c == '{';
    frames_.push_back(Frame{object, pos_, {}});
    state_ = object ? State::kObjectFirst : State::kArrayFirst;
    Token t;
    t.kind = object ? TokenKind::kBeginObject : TokenKind::kBeginArray;
    t.begin = t.value_begin = pos_;
    t.end = pos_ + 1;
    t.text = input_.substr(pos_, 1);
    ++pos_;
    return t;
  }
  if (c == '"') return ReadString(TokenKind::kString);
  if (c == '-' || IsDigit(c)) return ReadNumber();
  if (c == 't') return ReadLiteral("true", TokenKind::kTrue);
  if (c == 'f') return ReadLiteral("false", TokenKind::kFalse);
  if (c == 'n') return ReadLiteral("null", TokenKind::kNull);
  return errs::Fail(Unexpected("looking for beginning of value"));
}

// Finds the end of the string and checks its escapes, which Unquote later relies on without
// checking again. pos_ moves only once the closing quote is found; until then i gives the offsets
// for errors.
errs::Result<Token> Reader::ReadString(TokenKind kind) {
  const std::size_t start = pos_;
  const std::size_t n = input_.size();
  bool verbatim = true;
  std::size_t i = pos_ + 1;
  const auto eof = [&] { return Fault(ErrorKind::kSyntax, n, "unexpected end of JSON input"); };
  for (;;) {
    i = detail::PlainRun(input_, i);
    if (i >= n) return errs::Fail(eof());
    const char c = input_[i];
    if (c == '"') break;
    const auto b = static_cast<unsigned char>(c);
    if (c == '\\') {
      verbatim = false;
      if (i + 1 >= n) return errs::Fail(eof());
      const char e = input_[i + 1];
      if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' ||
          e == 't') {
        // Skipping both bytes keeps an escaped quote from ending the string.
        i += 2;
        continue;
      }
      if (e != 'u') {
        return errs::Fail(Fault(ErrorKind::kSyntax, i + 1,
                                "invalid character " + QuoteChar(e) + " in string escape code"));
      }
      for (std::size_t k = i + 2; k < i + 6; ++k) {
        if (k >= n) return errs::Fail(eof());
        if (HexValue(input_[k]) < 0) {
          return errs::Fail(Fault(ErrorKind::kSyntax, k,
                                  "invalid character " + QuoteChar(input_[k]) +
                                      " in \\u hexadecimal character escape"));
        }
      }
      const int cp = Hex4(input_, i + 2);
      if (options_.reject_lone_surrogates && (IsHighSurrogate(cp) || IsLowSurrogate(cp))) {
        // A pair takes twelve bytes, six for each half. The length test has to come before the
        // bytes of the second escape are indexed. A low half in first place is never paired.
        const bool paired = IsHighSurrogate(cp) && i + 12 <= n && input_[i + 6] == '\\' &&
                            input_[i + 7] == 'u' && IsLowSurrogate(Hex4(input_, i + 8));
        if (!paired) {
          return errs::Fail(Fault(
              ErrorKind::kInvalidUTF8, i,
              "json: lone surrogate escape " + std::string(input_.substr(i, 6)) + " in string"));
        }
        // Stepping over six bytes only would meet the low half by itself next and refuse a valid
        // pair.
        i += 12;
        continue;
      }
      i += 6;
      continue;
    }
    if (b < 0x20) {
      return errs::Fail(
          Fault(ErrorKind::kSyntax, i, "invalid character " + QuoteChar(c) + " in string literal"));
    }
    if (b < 0x80) {
      ++i;
      continue;
    }
    const utf8::Rune r = utf8::DecodeRune(input_.substr(i));
    if (!r.valid) {
      if (options_.reject_invalid_utf8) {
        return errs::Fail(Fault(ErrorKind::kInvalidUTF8, i, "json: invalid UTF-8 in string"));
      }
      // Tells String to decode, which is where the bad byte turns into U+FFFD. Valid multi-byte
      // text keeps verbatim true.
      verbatim = false;
    }
    i += r.size;
  }
  Token t;
  t.kind = kind;
  t.begin = t.value_begin = start;
  t.end = i + 1;
  t.verbatim = verbatim;
  t.text = input_.substr(start, t.end - start);
  pos_ = t.end;
  if (kind != TokenKind::kKey) {
    ValueDone();
    return t;
  }
  state_ = State::kColon;
  if (options_.duplicates != Duplicates::kAllow) {
    std::string name = String(t);
    std::string compared =
        options_.duplicates == Duplicates::kRefuseIgnoringCase ? textfold::Lower(name) : name;
    if (!frames_.back().names.insert(std::move(compared)).second) {
      DecodeFault f;
      f.kind = ErrorKind::kDuplicate;
      f.offset = start;
      f.text = "json: duplicate member " + format::Quote(name);
      f.member = std::move(name);
      error_ = MakeError(std::move(f));
      return errs::Fail(error_);
    }
  }
  return t;
}

errs::Result<Token> Reader::ReadNumber() {
  const NumberScan s = ScanNumber(input_, pos_);
  if (!s.ok) {
    if (s.at_end)
      return errs::Fail(Fault(ErrorKind::kSyntax, input_.size(), "unexpected end of JSON input"));
    return errs::Fail(Fault(ErrorKind::kSyntax, s.bad,
                            "invalid character " + QuoteChar(input_[s.bad]) + " " + s.context));
  }
  Token t;
  t.kind = TokenKind::kNumber;
  t.begin = t.value_begin = pos_;
  t.end = s.end;
  t.text = input_.substr(pos_, s.end - pos_);
  pos_ = s.end;
  ValueDone();
  return t;
}

// Stops at the first byte that differs, so "nul1" fails at offset 3. What follows the word is not
// looked at: "truex" yields true, and the x is refused by the next read.
errs::Result<Token> Reader::ReadLiteral(std::string_view word, TokenKind kind) {
  for (std::size_t k = 0; k < word.size(); ++k) {
    const std::size_t i = pos_ + k;
    if (i >= input_.size()) {
      return errs::Fail(Fault(ErrorKind::kSyntax, input_.size(), "unexpected end of JSON input"));
    }
    if (input_[i] != word[k]) {
      return errs::Fail(Fault(ErrorKind::kSyntax, i,
                              "invalid character " + QuoteChar(input_[i]) + " in literal " +
                                  std::string(word) + " (expecting " + QuoteChar(word[k]) + ")"));
    }
  }
  Token t;
  t.kind = kind;
  t.begin = t.value_begin = pos_;
  t.end = pos_ + word.size();
  t.text = input_.substr(pos_, word.size());
  pos_ = t.end;
  ValueDone();
  return t;
}

errs::Result<std::string_view> Reader::SkipValue() {
  KV_ASSIGN_OR_RETURN(const Token first, Next());
  if (first.IsScalar()) return first.text;
  if (first.kind != TokenKind::kBeginObject && first.kind != TokenKind::kBeginArray) {
    throw errs::Panic("jsonx: SkipValue where no value starts");
  }
  // The depth outside this container, whose frame is already pushed. In [1,{}] read from the top
  // outer is 0: "}" leaves one frame, "]" leaves none and ends the value.
  const std::size_t outer = frames_.size() - 1;
  for (;;) {
    KV_ASSIGN_OR_RETURN(const Token t, Next());
    if ((t.kind == TokenKind::kEndObject || t.kind == TokenKind::kEndArray) &&
        frames_.size() == outer) {
      return input_.substr(first.begin, t.end - first.begin);
    }
  }
}

errs::Result<void> Reader::Finish() {
  if (error_) return errs::Fail(error_);
  if (state_ != State::kDone) throw errs::Panic("jsonx: Finish before the value is complete");
  KV_TRY(Next());
  return {};
}

// The verbatim path only cuts off the quotes. Other kinds of token have verbatim set too, so the
// number 3.10 would come back as ".1".
std::string Reader::String(const Token& token) const {
  if (token.verbatim) return std::string(token.text.substr(1, token.text.size() - 2));
  return Unquote(token.text);
}

std::string Unquote(std::string_view quoted) {
  std::string out;
  const std::size_t end = quoted.size() - 1;
  out.reserve(end);
  std::size_t i = 1;
  // Start of the plain bytes not yet copied. They go out in one append when an escape or a
  // non-ASCII byte turns up, and the rest after the loop.
  std::size_t run = i;
  while (i < end) {
    const auto c = static_cast<unsigned char>(quoted[i]);
    if (c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    out.append(quoted, run, i - run);
    if (c == '\\') {
      const char e = quoted[i + 1];
      i += 2;
      switch (e) {
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          const int cp = Hex4(quoted, i);
          i += 4;
          if (IsHighSurrogate(cp) && i + 6 <= end && quoted[i] == '\\' && quoted[i + 1] == 'u') {
            const int low = Hex4(quoted, i + 2);
            if (IsLowSurrogate(low)) {
              utf8::AppendRune(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
              i += 6;
              break;
            }
          }
          // A lone surrogate becomes U+FFFD.
          utf8::AppendRune(out, static_cast<char32_t>(cp));
          break;
        }
        default:  // '"', '\\', '/'
          out.push_back(e);
      }
    } else {
      const utf8::Rune r = utf8::DecodeRune(quoted.substr(i, end - i));
      if (r.valid) {
        out.append(quoted, i, r.size);
      } else {
        utf8::AppendRune(out, utf8::kRuneError);
      }
      i += r.size;
    }
    run = i;
  }
  out.append(quoted, run, end - run);
  return out;
}

// The scan must also reach the end: "01" scans well up to end 1 but has size 2, so it is no
// number.
bool IsNumber(std::string_view text) {
  const NumberScan s = ScanNumber(text, 0);
  return s.ok && s.end == text.size();
}

bool IsBlank(std::string_view text) {
  for (const char c : text) {
    if (!IsBlankByte(c)) return false;
  }
  return true;
}

}  // namespace kalvento::jsonx
