#pragma once

// The fixed errors of the partner prescriptions integration. Callers test
// them by identity through any wrapping; a detailed text wraps one of them
// as "%w: detail", so the test still matches.

#include "internal/platform/errs/errs.h"

namespace kalvento::integrations::telemedicine {

inline const errs::Error kErrCredentialsRefused =
    errs::New("telemedicine: the upstream refused the credentials");
inline const errs::Error kErrAddressBlocked =
    errs::New("telemedicine: the upstream has temporarily blocked this address");
inline const errs::Error kErrPharmacyUnidentified =
    errs::New("telemedicine: the pharmacy could not be identified");
inline const errs::Error kErrHostNotBare =
    errs::New("telemedicine: the upstream address must be a bare HTTPS host");
inline const errs::Error kErrStatusAwaitsReconciliation =
    errs::New("telemedicine: prescription status awaits reconciliation");
inline const errs::Error kErrUnknownProvider = errs::New("telemedicine: unknown provider");
inline const errs::Error kErrPharmacyRequired = errs::New("telemedicine: the pharmacy is required");
inline const errs::Error kErrUnusablePrescriptionID =
    errs::New("telemedicine: unusable prescription identifier");
inline const errs::Error kErrStatusNotWritable = errs::New("telemedicine: status is not writable");
inline const errs::Error kErrTooManyOrderReferences =
    errs::New("telemedicine: too many order references");
inline const errs::Error kErrUpstreamUnavailable =
    errs::New("telemedicine: the upstream did not answer");
inline const errs::Error kErrNoSuchRecord =
    errs::New("telemedicine: the upstream has no such record");
inline const errs::Error kErrSessionRejected =
    errs::New("telemedicine: the upstream rejected the session");
inline const errs::Error kErrViewRefused =
    errs::New("telemedicine: the upstream refuses this view from this address");
inline const errs::Error kErrRateLimited = errs::New("telemedicine: the upstream is rate-limiting");
inline const errs::Error kErrNotConfigured =
    errs::New("telemedicine: this pharmacy has no upstream configured");

// Whether err is, or wraps, one of the errors that mean the pharmacy has no
// usable dashboard configuration (rather than a failing one).
bool Unconfigured(const errs::Error& err);

}  // namespace kalvento::integrations::telemedicine
