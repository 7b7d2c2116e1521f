/*
 * Builds, searches, compares, reads and writes JSON trees. The factories set a kind and fill the
 * field that goes with it. For parsing, ReadInto pulls tokens from a Reader and hangs each value
 * on the container at the top of its stack. Parse then also requires the end of the text, while
 * ParseNext leaves the reader just after the value. Write walks the tree and hands the scalars to
 * a Writer, which does the escaping and the number check.
 */
#include "internal/platform/jsonx/value.h"

#include <charconv>

namespace kalvento::jsonx {

Value Value::Bool(bool v) {
  Value out;
  out.kind_ = Kind::kBool;
  out.bool_ = v;
  return out;
}

Value Value::Number(std::string lexeme) {
  Value out;
  out.kind_ = Kind::kNumber;
  out.text_ = std::move(lexeme);
  return out;
}

Value Value::Int(std::int64_t v) {
  // The longest 64-bit integers take 20 characters, sign included ("-9223372036854775808"), so 24
  // bytes fit and the conversion needs no error check.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return Number(std::string(buf, r.ptr));
}

Value Value::Uint(std::uint64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return Number(std::string(buf, r.ptr));
}

Value Value::String(std::string text) {
  Value out;
  out.kind_ = Kind::kString;
  out.text_ = std::move(text);
  return out;
}

Value Value::MakeArray(Array elements) {
  Value out;
  out.kind_ = Kind::kArray;
  out.array_ = std::move(elements);
  return out;
}

Value Value::MakeObject(Object members) {
  Value out;
  out.kind_ = Kind::kObject;
  out.object_ = std::move(members);
  return out;
}

const Value* Value::Find(std::string_view name) const {
  for (auto it = object_.rbegin(); it != object_.rend(); ++it) {
    if (it->name == name) return &it->value;
  }
  return nullptr;
}

Value& Value::Add(std::string name, Value value) {
  if (kind_ == Kind::kNull) kind_ = Kind::kObject;
  object_.push_back(Member{std::move(name), std::move(value)});
  // The reference holds until the next append to this object, which may move the members to new
  // storage.
  return object_.back().value;
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Value::Kind::kNull:
      return true;
    case Value::Kind::kBool:
      return a.bool_ == b.bool_;
    case Value::Kind::kNumber:
    case Value::Kind::kString:
      // Numbers compare by their text, so 1.0 and 1 are unequal although their values match.
      return a.text_ == b.text_;
    case Value::Kind::kArray:
      return a.array_ == b.array_;
    case Value::Kind::kObject:
      // Order counts: {"a":1,"b":2} differs from {"b":2,"a":1}.
      return a.object_ == b.object_;
  }
  return false;
}

namespace {

// Builds the value of the next token and everything inside it. Kept
// iterative: the depth limit may allow nesting far beyond what recursion on
// a small thread stack survives.
errs::Result<void> ReadInto(Reader& reader, Value& root) {
  // The path from the root to the innermost open container. The pointers stay valid because only
  // the container on top grows: when an append moves its elements, none of them is on the stack
  // any more, as their own end tokens have popped them.
  std::vector<Value*> open;
  std::string name;
  for (;;) {
    KV_ASSIGN_OR_RETURN(const Token t, reader.Next());
    if (t.kind == TokenKind::kKey) {
      name = reader.String(t);
      continue;
    }
    if (t.kind == TokenKind::kEndObject || t.kind == TokenKind::kEndArray) {
      // Closes the innermost container; if it was the outermost, the value is complete.
      open.pop_back();
      if (open.empty()) return {};
      continue;
    }
    Value v;
    switch (t.kind) {
      case TokenKind::kNull:
        break;
      case TokenKind::kFalse:
      case TokenKind::kTrue:
        v = Value::Bool(t.kind == TokenKind::kTrue);
        break;
      case TokenKind::kNumber:
        v = Value::Number(std::string(t.text));
        break;
      case TokenKind::kString:
        v = Value::String(reader.String(t));
        break;
      case TokenKind::kBeginArray:
        v = Value::MakeArray();
        break;
      case TokenKind::kBeginObject:
      case TokenKind::kKey:
      case TokenKind::kEndObject:
      case TokenKind::kEndArray:
      case TokenKind::kEnd:
        v = Value::MakeObject();
        break;
    }
    // Where the value ends up in the tree. An opened container is stacked by this address, since
    // its children must go into the stored element and not into the moved-from local.
    Value* slot = &root;
    if (!open.empty()) {
      Value& parent = *open.back();
      if (parent.is_array()) {
        parent.array().push_back(std::move(v));
        slot = &parent.array().back();
      } else {
        slot = &parent.Add(std::move(name), std::move(v));
      }
    } else {
      root = std::move(v);
    }
    if (t.kind == TokenKind::kBeginArray || t.kind == TokenKind::kBeginObject) {
      open.push_back(slot);
    } else if (open.empty()) {
      return {};
    }
  }
}

}  // namespace

errs::Result<Value> Parse(std::string_view text, const ReadOptions& options) {
  Reader reader(text, options);
  Value root;
  KV_TRY(ReadInto(reader, root));
  // ReadInto stops at the first complete value, so this is what refuses text such as {"a":1}}.
  KV_TRY(reader.Finish());
  return root;
}

errs::Result<Value> ParseNext(Reader& reader) {
  Value out;
  KV_TRY(ReadInto(reader, out));
  return out;
}

void Write(Writer& writer, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kNull:
      writer.Null();
      return;
    case Value::Kind::kBool:
      writer.Bool(value.bool_value());
      return;
    case Value::Kind::kNumber:
      writer.Number(value.text());
      return;
    case Value::Kind::kString:
      writer.String(value.text());
      return;
    case Value::Kind::kArray:
      writer.BeginArray();
      for (const Value& v : value.array()) Write(writer, v);
      writer.EndArray();
      return;
    case Value::Kind::kObject:
      writer.BeginObject();
      for (const Value::Member& m : value.object()) {
        writer.Key(m.name);
        Write(writer, m.value);
      }
      writer.EndObject();
      return;
  }
}

}  // namespace kalvento::jsonx
