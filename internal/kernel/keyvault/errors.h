#pragma once

// The failures of the key vault and of the private files beside it. Callers
// tell them apart by identity (errs::Is); each keeps its meaning everywhere:
// missing means "does not exist", invalid means "exists but is not what it
// must be", unavailable means the storage or a check of it failed.

#include "internal/platform/errs/errs.h"

namespace kalvento::keyvault {

inline const errs::Error kErrKeyMissing = errs::New(
    "keyvault: encryption key is missing; restore protected key access before opening existing "
    "data");
inline const errs::Error kErrKeyExists = errs::New("keyvault: encryption key already exists");
inline const errs::Error kErrKeyInvalid =
    errs::New("keyvault: protected encryption key is invalid");
inline const errs::Error kErrStorageUnavailable =
    errs::New("keyvault: OS-protected key storage is unavailable for this user");
inline const errs::Error kErrReadbackMismatch =
    errs::New("keyvault: newly stored encryption key failed exact readback verification");

}  // namespace kalvento::keyvault
