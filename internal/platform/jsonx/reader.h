#pragma once

// A pull tokenizer over JSON bytes held by the caller. Tokens point into the
// input (nothing is copied until a string is asked for), keep numbers as their
// lexemes, and carry byte spans so that a value's text can be kept exactly as
// it was sent. The reader reads exactly one top-level value; anything other
// than white space after it is reported when the next token is asked for.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/error.h"

namespace kalvento::jsonx {

enum class Duplicates : std::uint8_t {
  kAllow,               // a repeated member name is read like any other
  kRefuse,              // names compared byte for byte after unescaping
  kRefuseIgnoringCase,  // names compared after lower-casing (Unicode simple mapping)
};

struct ReadOptions {
  // Arrays and objects may nest this deep; 10000 levels by default, deep
  // enough for any document the system exchanges.
  std::size_t max_depth = 10000;
  // Inputs longer than this are refused before reading; 0 means no limit.
  std::size_t max_bytes = 0;
  Duplicates duplicates = Duplicates::kAllow;
  // By default a string's malformed UTF-8 bytes read as U+FFFD each, and a
  // \u escape of a surrogate that is not part of a pair reads as U+FFFD;
  // these refuse them instead.
  bool reject_invalid_utf8 = false;
  bool reject_lone_surrogates = false;
};

enum class TokenKind : std::uint8_t {
  kNull,
  kFalse,
  kTrue,
  kNumber,
  kString,
  kKey,  // a member name (a string in name position)
  kBeginObject,
  kEndObject,
  kBeginArray,
  kEndArray,
  kEnd,  // the top-level value is complete and only white space followed
};

struct Token {
  TokenKind kind = TokenKind::kEnd;
  // The token's bytes: input[begin, end). For strings and names the quotes
  // are included.
  std::size_t begin = 0;
  std::size_t end = 0;
  // For kEndObject and kEndArray: where the container's "{" or "[" stands,
  // so input[value_begin, end) is the whole container. Otherwise begin.
  std::size_t value_begin = 0;
  // For strings and names: the bytes between the quotes are the string's
  // value (no escapes, valid UTF-8), so no decoding is needed.
  bool verbatim = true;
  std::string_view text;

  bool IsScalar() const { return kind <= TokenKind::kString; }
};

// The JSON type name of a value token: "null", "bool", "number", "string",
// "object", "array".
std::string_view TypeName(TokenKind kind);

class Reader {
 public:
  explicit Reader(std::string_view input, ReadOptions options = {});

  // The next token. Errors are DecodeError values and sticky: once reading
  // failed, every later call returns the same error.
  errs::Result<Token> Next();
  // The next token without consuming it.
  errs::Result<Token> Peek();
  // Consumes the next complete value and returns its text, exactly as in the
  // input. Must be called where a value starts.
  errs::Result<std::string_view> SkipValue();
  // Succeeds when the top-level value is complete and only white space
  // follows it.
  errs::Result<void> Finish();

  // The value of a kString or kKey token, unescaped.
  std::string String(const Token& token) const;

  std::string_view input() const { return input_; }
  // Offset just after the last token consumed.
  std::size_t offset() const { return consumed_; }
  // Open arrays and objects.
  std::size_t depth() const { return frames_.size(); }

 private:
  enum class State : std::uint8_t {
    kValue,        // a value is due (top level, after ":" or after "," in an array)
    kArrayFirst,   // after "[": a value or "]"
    kObjectFirst,  // after "{": a name or "}"
    kObjectName,   // after "," in an object
    kColon,        // after a name
    kObjectNext,   // after a member's value: "," or "}"
    kArrayNext,    // after an element: "," or "]"
    kDone,         // the top-level value is complete
  };
  struct Frame {
    bool object;
    std::size_t open;
    std::unordered_set<std::string> names;  // only when duplicates are checked
  };

  errs::Result<Token> Read();
  errs::Result<Token> ReadValue();
  errs::Result<Token> ReadString(TokenKind kind);
  errs::Result<Token> ReadNumber();
  errs::Result<Token> ReadLiteral(std::string_view word, TokenKind kind);
  Token Close(TokenKind kind);
  void ValueDone();
  void SkipBlanks();
  errs::Error Fault(ErrorKind kind, std::size_t offset, std::string text);
  errs::Error Unexpected(std::string_view context);

  std::string_view input_;
  ReadOptions options_;
  std::size_t pos_ = 0;
  std::size_t consumed_ = 0;
  State state_ = State::kValue;
  std::vector<Frame> frames_;
  errs::Error error_;
  bool peeked_ = false;
  Token peek_;
};

// Unescapes the text of a string token (quotes included): escapes decoded, a
// \u surrogate pair joined, every lone surrogate escape and every malformed
// UTF-8 byte read as U+FFFD. The text must have been accepted by a Reader.
std::string Unquote(std::string_view quoted);

// Whether text is a JSON number lexeme.
bool IsNumber(std::string_view text);

// Whether text holds nothing but JSON white space (space, tab, line feed,
// carriage return); true for the empty text.
bool IsBlank(std::string_view text);

}  // namespace kalvento::jsonx
