#pragma once

// The failures every protocol of the maker's services shares: callers tell a
// forged manifest and a replayed older one from any other unusable answer by
// these sentinels' identity.

#include "internal/platform/errs/errs.h"
#include "internal/protocols/accountprotocol/primitives.h"

namespace kalvento::updateprotocol {

// A member, the signature's encoding or the answer is unusable.
inline const errs::Error& kErrInvalidMessage = accountprotocol::kErrInvalidMessage;
// The verification key is not 32 bytes.
inline const errs::Error& kErrInvalidKey = accountprotocol::kErrInvalidKey;
// The signature does not match the canonical bytes.
inline const errs::Error& kErrSignatureInvalid = accountprotocol::kErrSignatureInvalid;
inline const errs::Error kErrStale = errs::New("protocol: manifest is older than one already seen");

}  // namespace kalvento::updateprotocol
