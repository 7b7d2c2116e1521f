#pragma once

// The API faults of account-service failures, shared by the sign-in
// service, the bound variant, the API routes and the workstation
// enrollment.

#include "internal/platform/errs/errs.h"

namespace kalvento::signin {

// The absent error stays absent. A failure of the client itself keeps its
// code; a refusal of the service maps by its code (validation.failed becomes
// auth.invalid_credentials, unknown codes auth.refused); another fault is
// returned unchanged; anything else becomes internal.error. New faults carry
// no parameters and keep the failure as their cause.
errs::Error TranslateError(const errs::Error& err);

// The translation of a display-name change: a client failure keeps its
// code; the refusals authz.forbidden, account.suspended, validation.failed
// and pharmacy.suspended keep theirs; everything else becomes
// internal.unavailable. The failure is kept as cause.
errs::Error TranslateProfileError(const errs::Error& err);

}  // namespace kalvento::signin
