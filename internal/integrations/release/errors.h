#pragma once

// The release seam's fixed errors, tested by identity; many travel wrapped
// with a detail after a colon.

#include "internal/platform/errs/errs.h"

namespace kalvento::integrations::release {

inline const errs::Error kErrAgentUnreachable =
    errs::New("release: the signature agent did not answer");
inline const errs::Error kErrAgentNoCardStack =
    errs::New("release: the signature agent has no usable card stack");
inline const errs::Error kErrAgentRefused =
    errs::New("release: the signature agent refused to sign");
inline const errs::Error kErrAgentUnreadable =
    errs::New("release: the signature agent answered something this server cannot read");
inline const errs::Error kErrAgentPayloadMismatch =
    errs::New("release: the signature agent signed a different payload");
inline const errs::Error kErrAgentNoSignature =
    errs::New("release: the signature agent returned no signature");
inline const errs::Error kErrCertificateNoSigner =
    errs::New("release: the certificate names no signer");
inline const errs::Error kErrRegistryUnreachable =
    errs::New("release: the credential registry did not answer");
inline const errs::Error kErrUnusableKey = errs::New("release: unusable release key");
inline const errs::Error kErrUnusableConfiguration = errs::New("release: unusable configuration");
inline const errs::Error kErrNothingToSign = errs::New("release: there is nothing to sign");
inline const errs::Error kErrWrongKind =
    errs::New("release: this verifier does not judge signatures of that kind");
inline const errs::Error kErrCannotCheck =
    errs::New("release: this signature cannot be checked here");
inline const errs::Error kErrNoCard = errs::New("release: no usable eHBA");
inline const errs::Error kErrPINCancelled = errs::New("release: the PIN entry was cancelled");
inline const errs::Error kErrPINRefused = errs::New("release: the card refused the PIN");
inline const errs::Error kErrCardBlocked =
    errs::New("release: the eHBA is blocked and can only be unblocked with the PUK");

}  // namespace kalvento::integrations::release
