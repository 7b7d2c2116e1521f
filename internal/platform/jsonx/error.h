#pragma once

// The failure value of JSON reading and decoding. Callers that answer a
// client (the HTTP layer) need more than a text: what went wrong, where in
// the input, and which member of the target was involved. They reach it with
// errs::As<jsonx::DecodeError>(err).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"

namespace kalvento::jsonx {

enum class ErrorKind : std::uint8_t {
  kSyntax,        // not JSON, or the input ends inside a value
  kTypeMismatch,  // a JSON value of the wrong type, or a number the target cannot hold
  kUnknownField,  // a member the target does not declare (strict decoding)
  kDuplicate,     // a member name repeated within one object
  kTooDeep,       // more nested arrays and objects than allowed
  kTooLarge,      // more input bytes than allowed
  kTrailingData,  // something other than white space after the value
  kInvalidUTF8,   // malformed UTF-8 or a lone surrogate escape, where refused
  kInvalidValue,  // the right JSON type, but a text the target cannot read (an instant)
};

// The name of a kind for logs and tests ("syntax", "type mismatch", ...).
std::string_view KindName(ErrorKind kind);

struct DecodeFault {
  ErrorKind kind = ErrorKind::kSyntax;
  // 0-based index of the byte where the fault was found: the offending byte,
  // the start of the offending value or member name, or the input's length
  // when the input ends too early.
  std::size_t offset = 0;
  // The member name as sent, for kUnknownField and kDuplicate; for a type
  // mismatch or invalid value, the last struct member on the path.
  std::string member;
  // Dotted member names from the top of the input down to the fault, array
  // positions and map keys left out ("pharmacy.street", "items.name"); the
  // form other systems' decoders report.
  std::string field;
  // The same path with array positions and map keys ("items.0.name").
  std::string path;
  // For kTypeMismatch: the JSON type found ("string", "number", "bool",
  // "array", "object") and the type the target wanted ("int64", "string",
  // "object", "array", ...).
  std::string json_type;
  std::string expected;
  // The error text.
  std::string text;
};

class DecodeError : public errs::Node {
 public:
  explicit DecodeError(DecodeFault fault) : fault_(std::move(fault)) {}
  std::string Message() const override { return fault_.text; }

  const DecodeFault& fault() const { return fault_; }
  ErrorKind kind() const { return fault_.kind; }
  std::size_t offset() const { return fault_.offset; }
  const std::string& member() const { return fault_.member; }
  const std::string& field() const { return fault_.field; }
  const std::string& path() const { return fault_.path; }
  const std::string& json_type() const { return fault_.json_type; }
  const std::string& expected() const { return fault_.expected; }

 private:
  DecodeFault fault_;
};

errs::Error MakeError(DecodeFault fault);

// The first DecodeError in err's chain, or nullptr; valid while err lives.
const DecodeError* AsDecodeError(const errs::Error& err);

}  // namespace kalvento::jsonx
