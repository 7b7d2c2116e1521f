#pragma once

// Verification of a dump and its restore into a store.

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/store/dump/dump.h"
#include "internal/store/dump/io.h"
#include "internal/store/store.h"

namespace kalvento::store::dump {

// Reads the dump from start to end and verifies all of it without touching
// a store: the head, that scope lines open the head's scopes in order, that
// every index line follows its document's line, that each scope's journal
// lines form an unbroken chain, the trailer's counts and its digest. Faults
// about the file wrap kErrUnreadableFormat or kErrMismatch; a file cut short
// at a line boundary gives kErrEndOfInput. Holds one line at a time.
errs::Result<Manifest> Inspect(Input* in);

// Inspects the dump, rewinds in, and writes every scope back into store
// inside one InTx transaction through the raw-row capability found below the
// transaction's store. The second reading must hash as the first did, or the
// transaction rolls back; a transaction runner that would run the restore a
// second time after a conflict makes it fail instead. Any fault leaves the
// store as it was. Neither operation closes in.
errs::Result<Manifest> Read(const ctx::Context& ctx, Input* in, Store* store);

}  // namespace kalvento::store::dump
