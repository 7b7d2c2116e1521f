#pragma once

// Verification of a dump and its restore into a store.

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/store/dump/dump.h"
#include "internal/store/dump/io.h"
#include "internal/store/dump/keys.h"
#include "internal/store/store.h"

namespace kalvento::store::dump {

// Reads the dump from start to end and verifies all of it without touching
// a store: the head, that scope lines open the head's scopes in order, that
// every index line follows its document's line, that each scope's journal
// lines form an unbroken chain, the trailer's counts and its digest. Faults
// about the file wrap kErrUnreadableFormat or kErrMismatch; a file cut short,
// at a line boundary or inside a line, is a mismatch. Holds one line at a
// time. A file of kFormat must carry its mac. With the installation's keys
// it checks what only they can show (keys.h), and refuses a file of the
// earlier format without a mac; a payload under another key is then
// kErrForeignKey.
errs::Result<Manifest> Inspect(Input* in, const Keys* keys = nullptr);

// Reads and checks the head alone: a manifest with the format, the creation
// time and the scopes, its counts and keys left empty. Nothing after the
// head is read, so nothing after it is vouched for.
errs::Result<Manifest> InspectHead(Input* in);

// Reads the dump once, from start to end, and writes every scope back into
// store inside one InTx transaction through the raw-row capability found
// below the transaction's store, making every check Inspect makes on the way
// and the trailer's before the transaction commits: a file that fails any of
// them, including one that changes while it is read, rolls every scope back.
// The input need not be able to rewind. A transaction runner that would run
// the restore a second time after a conflict makes it fail instead. Any
// fault leaves the store as it was. Neither operation closes in. With keys
// the checks of Inspect with keys are made too.
errs::Result<Manifest> Read(const ctx::Context& ctx, Input* in, Store* store,
                            const Keys* keys = nullptr);

}  // namespace kalvento::store::dump
