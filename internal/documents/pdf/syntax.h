#pragma once

// The lowest layer of the printer's PDF toolkit: the value model, a lexer
// that parses one value from bytes, and the writer that turns values back
// into bytes. The toolkit reads only what a rewrite touches: string and
// stream bytes stay views into the input, which must outlive every value
// read from it; number texts and names are copies.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "internal/documents/pdf/errors.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::documents::pdf {

struct PDFValueNode;

// One PDF value, or absent (no value at all, which is not PDF null). Values
// are immutable and shared: copying one copies a handle.
class PDFValue {
 public:
  enum class Kind { kAbsent, kNull, kBool, kNumber, kName, kString, kArray, kDict, kRef, kStream };

  PDFValue() = default;  // absent
  explicit PDFValue(std::shared_ptr<const PDFValueNode> node) : node_(std::move(node)) {}

  Kind kind() const;
  bool absent() const { return node_ == nullptr; }
  // The value as the given alternative, or nullptr when it is another kind.
  template <class T>
  const T* As() const;

 private:
  std::shared_ptr<const PDFValueNode> node_;
};

struct PDFNull {};
struct PDFBool {
  bool value = false;
};
struct PDFNumber {
  double value = 0;
  std::string raw;  // the token exactly as read; empty for numbers the program makes
};
struct PDFName {
  std::string value;  // decoded, without the slash
};
struct PDFString {
  std::string_view raw;  // delimiters included, contents never decoded
  // The bytes raw views when they are not the input's (a string taken from
  // a decoded object stream, which is not kept).
  std::shared_ptr<const std::string> owner;
};
struct PDFRef {
  std::int64_t number = 0;
  std::int64_t generation = 0;
};
struct PDFArray {
  std::vector<PDFValue> items;
};

// A dictionary that keeps the order in which its keys were first set. The
// zero dictionary is a valid empty one. Copies are shallow: they share the
// values, never the key list or the map.
class PDFDict {
 public:
  // The value under key, or an absent value.
  PDFValue Get(std::string_view key) const;
  bool Has(std::string_view key) const { return values_.contains(std::string(key)); }
  // Adds the key at the end of the order, or replaces its value in place.
  void Set(std::string_view key, PDFValue value);
  // Removes the key if present; the order of the others stays.
  void Delete(std::string_view key);
  PDFDict Clone() const { return *this; }
  const std::vector<std::string>& keys() const { return keys_; }
  std::size_t size() const { return keys_.size(); }

 private:
  std::vector<std::string> keys_;
  std::unordered_map<std::string, PDFValue> values_;
};

struct PDFStream {
  PDFDict dict;
  std::string_view raw;  // the bytes as stored in the file, still encoded
};

struct PDFValueNode : std::variant<PDFNull, PDFBool, PDFNumber, PDFName, PDFString, PDFArray,
                                   PDFDict, PDFRef, PDFStream> {
  using variant::variant;
};

template <class T>
const T* PDFValue::As() const {
  if (node_ == nullptr) return nullptr;
  return std::get_if<T>(static_cast<const PDFValueNode::variant*>(node_.get()));
}

// Value makers.
PDFValue MakeNull();
PDFValue MakeBool(bool value);
PDFValue MakeNumber(double value);
PDFValue MakeName(std::string name);
PDFValue MakeString(std::string_view raw);
// A string that holds its own copy of the bytes.
PDFValue MakeOwnedString(std::string_view raw);
PDFValue MakeRef(std::int64_t number, std::int64_t generation = 0);
PDFValue MakeArray(std::vector<PDFValue> items);
PDFValue MakeDict(PDFDict dict);
PDFValue MakeStream(PDFDict dict, std::string_view raw);
// A parsed number keeps its token.
PDFValue MakeNumberToken(double value, std::string raw);

// A numbered object that an incremental update appends (generation 0).
struct PDFIndirect {
  std::int64_t number = 0;
  PDFValue value;
};

// One parsed value and the input after it.
struct Parsed {
  PDFValue value;
  std::string_view rest;
};

// The deepest nesting of arrays and dictionaries the lexer follows; deeper
// input is refused instead of exhausting the stack.
inline constexpr int kMaxNesting = 256;

// Skips white space and comments, then parses exactly one value.
errs::Result<Parsed> ParsePDFValue(std::string_view input);
// A regular token that is not a keyword: a number or the start of a reference.
errs::Result<Parsed> ParsePDFNumeric(std::string_view token, std::string_view rest);
std::string NormaliseNumberLiteral(std::string_view text);
errs::Result<Parsed> ParsePDFNameToken(std::string_view input);
errs::Result<std::string> DecodePDFName(std::string_view token);
errs::Result<Parsed> ParsePDFLiteralString(std::string_view input);
errs::Result<Parsed> ParsePDFHexString(std::string_view input);
errs::Result<Parsed> ParsePDFArray(std::string_view input);
errs::Result<Parsed> ParsePDFDict(std::string_view input);
std::string_view SkipPDFSpace(std::string_view input);
std::size_t RegularTokenLength(std::string_view input);
bool IsPDFSpace(char c);

// The writer: compact PDF text without line breaks (but for a stream's).
void WriteValueTo(std::string& out, const PDFValue& value);
void WriteArrayTo(std::string& out, const std::vector<PDFValue>& items);
void WriteDictTo(std::string& out, const PDFDict& dict);
// An integer when the value is whole and below 1e15 in magnitude; otherwise
// six decimals, correctly rounded, without trailing zeros or point.
std::string FormatPDFNumber(double value);
std::string EncodePDFName(std::string_view name);

}  // namespace kalvento::documents::pdf
