#include "internal/platform/jsonx/error.h"

#include <memory>

namespace kalvento::jsonx {

std::string_view KindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kSyntax:
      return "syntax";
    case ErrorKind::kTypeMismatch:
      return "type mismatch";
    case ErrorKind::kUnknownField:
      return "unknown field";
    case ErrorKind::kDuplicate:
      return "duplicate member";
    case ErrorKind::kTooDeep:
      return "too deep";
    case ErrorKind::kTooLarge:
      return "too large";
    case ErrorKind::kTrailingData:
      return "trailing data";
    case ErrorKind::kInvalidUTF8:
      return "invalid UTF-8";
    case ErrorKind::kInvalidValue:
      return "invalid value";
  }
  return "unknown";
}

errs::Error MakeError(DecodeFault fault) {
  return errs::Error(std::make_shared<const DecodeError>(std::move(fault)));
}

const DecodeError* AsDecodeError(const errs::Error& err) {
  // The node stays alive as long as err does, so a plain pointer is enough.
  return errs::As<DecodeError>(err).get();
}

}  // namespace kalvento::jsonx
