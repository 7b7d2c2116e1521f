#pragma once

// The store's sentinel faults. Backends and callers wrap them with more
// detail and test for them by identity through the error chain; their texts
// reach logs, never clients.

#include "internal/platform/errs/errs.h"

namespace kalvento::store {

// The collection is empty or not registered.
inline const errs::Error kErrUnknownCollection = errs::New("store: unknown collection");
// A raw import into a scope that already holds documents or a journal.
inline const errs::Error kErrTenantHasRows = errs::New("store: the pharmacy already holds rows");
// No such document, journal entry or page position.
inline const errs::Error kErrNotFound = errs::New("store: not found");
// A create-only write met an existing document.
inline const errs::Error kErrAlreadyExists = errs::New("store: already exists");
// The expected version did not match.
inline const errs::Error kErrVersionConflict = errs::New("store: version conflict");
// A transaction still conflicted after the backend's retries.
inline const errs::Error kErrTxConflict = errs::New("store: transaction conflict");
// This process no longer owns the database runtime; the HTTP layer answers it
// as database.restart_required.
inline const errs::Error kErrRuntimeOwnership =
    errs::New("store: exclusive native runtime ownership is unavailable; restart is required");
// The operation has no valid tenant scope.
inline const errs::Error kErrMissingTenant = errs::New("store: missing tenant scope");
// A document operation on the journal collection.
inline const errs::Error kErrAppendOnly = errs::New("store: collection is append-only");
// A stored journal entry cannot be decoded.
inline const errs::Error kErrChainBroken = errs::New("store: journal hash chain broken");

}  // namespace kalvento::store
