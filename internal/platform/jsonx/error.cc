/*
 * Gives decoding faults their names and carries them through the general error type: MakeError
 * wraps a DecodeFault in a shared, constant node, and AsDecodeError finds that node again in an
 * error's chain.
 */
#include "internal/platform/jsonx/error.h"

#include <memory>

#include "internal/platform/enumtable/enumtable.h"

namespace kalvento::jsonx {

namespace {

constexpr auto kErrorKinds = enumtable::Of<ErrorKind>({
    {ErrorKind::kSyntax, "syntax"},
    {ErrorKind::kTypeMismatch, "type mismatch"},
    {ErrorKind::kUnknownField, "unknown field"},
    {ErrorKind::kDuplicate, "duplicate member"},
    {ErrorKind::kTooDeep, "too deep"},
    {ErrorKind::kTooLarge, "too large"},
    {ErrorKind::kTrailingData, "trailing data"},
    {ErrorKind::kInvalidUTF8, "invalid UTF-8"},
    {ErrorKind::kInvalidValue, "invalid value"},
});

}  // namespace

// A value outside the table, such as a number cast to ErrorKind, gives "unknown".
std::string_view KindName(ErrorKind kind) { return kErrorKinds.NameOr(kind, "unknown"); }

errs::Error MakeError(DecodeFault fault) {
  return errs::Error(std::make_shared<const DecodeError>(std::move(fault)));
}

const DecodeError* AsDecodeError(const errs::Error& err) {
  // The node stays alive as long as err does, so a plain pointer is enough.
  return errs::As<DecodeError>(err).get();
}

}  // namespace kalvento::jsonx
