#pragma once

// The balance package's failure kinds. Every failure of the package carries
// one of them, wrapped with detail; callers test the kind through any amount
// of wrapping, never the text.

#include "internal/platform/errs/errs.h"

namespace kalvento::devices::scale {

inline const errs::Error kErrClosed = errs::New("scale: closed");
inline const errs::Error kErrNoData = errs::New("scale: no data");
inline const errs::Error kErrUnknownUnit = errs::New("scale: unknown unit");
inline const errs::Error kErrDisconnected = errs::New("scale: disconnected");
inline const errs::Error kErrLineTooLong = errs::New("scale: line too long");
inline const errs::Error kErrMalformedLine = errs::New("scale: malformed line");
inline const errs::Error kErrUnsupportedUnit = errs::New("scale: unsupported unit");
inline const errs::Error kErrOutOfRange = errs::New("scale: value out of range");
inline const errs::Error kErrInvalidConfig = errs::New("scale: invalid configuration");
inline const errs::Error kErrRefused = errs::New("scale: the balance refused the command");
inline const errs::Error kErrReportedInvalid =
    errs::New("scale: the balance reported invalid data");
inline const errs::Error kErrNotSupported =
    errs::New("scale: command not supported by this protocol");

// The end of a byte stream: a session of an unplugged simulated balance, a
// TCP peer that hung up.
inline const errs::Error kErrEndOfStream = errs::New("EOF");

}  // namespace kalvento::devices::scale
