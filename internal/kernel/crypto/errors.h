#pragma once

// The sentinel failures of key derivation, sealing and blind indexing. Callers
// test them by identity (errs::Is); the detail around them is for logs.

#include "internal/platform/errs/errs.h"

namespace kalvento::crypto {

inline const errs::Error kErrUnknownPurpose = errs::New("crypto: unknown purpose");
inline const errs::Error kErrShortMasterKey =
    errs::New("crypto: master key is shorter than 32 bytes");
inline const errs::Error kErrNoPrimaryKey = errs::New("crypto: keyring has no primary key");
inline const errs::Error kErrMalformedEnvelope = errs::New("crypto: malformed envelope");
inline const errs::Error kErrUnknownKey = errs::New("crypto: envelope refers to an unknown key");
inline const errs::Error kErrDecryptionFailed =
    errs::New("crypto: decryption failed (wrong tenant, wrong purpose or tampered data)");
inline const errs::Error kErrUnknownIndexField = errs::New("crypto: unknown index field");
inline const errs::Error kErrEmptyIndexValue = errs::New("crypto: cannot index an empty value");
// A value framed into a derivation, associated data or a token input does not
// fit its 2-byte length.
inline const errs::Error kErrFieldTooLong =
    errs::New("crypto: derivation field longer than 65535 bytes");

}  // namespace kalvento::crypto
