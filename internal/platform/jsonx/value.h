#pragma once

// A JSON value held in memory, for lenient work where no fixed shape exists:
// members stay in the order they were read (repeats included), and numbers
// stay the text they were written as, so nothing is lost between reading and
// writing.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/reader.h"
#include "internal/platform/jsonx/writer.h"

namespace kalvento::jsonx {

class Value {
 public:
  enum class Kind : std::uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };
  struct Member;
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;

  // null.
  Value() = default;

  static Value Bool(bool v);
  // A number from its JSON text. The text is checked when written.
  static Value Number(std::string lexeme);
  static Value Int(std::int64_t v);
  static Value Uint(std::uint64_t v);
  static Value String(std::string text);
  static Value MakeArray();
  static Value MakeArray(Array elements);
  static Value MakeObject();
  static Value MakeObject(Object members);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::kNull; }
  bool is_bool() const { return kind_ == Kind::kBool; }
  bool is_number() const { return kind_ == Kind::kNumber; }
  bool is_string() const { return kind_ == Kind::kString; }
  bool is_array() const { return kind_ == Kind::kArray; }
  bool is_object() const { return kind_ == Kind::kObject; }

  // The accessors below assume the matching kind (false / empty otherwise).
  bool bool_value() const { return bool_; }
  // The number's lexeme or the string's text.
  const std::string& text() const { return text_; }
  const Array& array() const { return array_; }
  Array& array() { return array_; }
  const Object& object() const { return object_; }
  Object& object() { return object_; }

  // The value of the last member of that name (the one a decoder keeps), or
  // nullptr; nullptr too when this is not an object.
  const Value* Find(std::string_view name) const;
  // Appends a member (an object is made of a null value first).
  Value& Add(std::string name, Value value);

  friend bool operator==(const Value& a, const Value& b);

 private:
  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  std::string text_;
  Array array_;
  Object object_;
};

struct Value::Member {
  std::string name;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

// Empty containers are made here, where Member is complete.
inline Value Value::MakeArray() { return MakeArray(Array{}); }
inline Value Value::MakeObject() { return MakeObject(Object{}); }

// Reads exactly one value; only white space may follow it.
errs::Result<Value> Parse(std::string_view text, const ReadOptions& options = {});

// Reads the reader's next value, whatever it holds.
errs::Result<Value> ParseNext(Reader& reader);

// Writes a value; a number whose text is not a JSON number fails the writer.
void Write(Writer& writer, const Value& value);

}  // namespace kalvento::jsonx
