#pragma once

// Export of an installation's scopes into one dump.

#include <vector>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/store/dump/dump.h"
#include "internal/store/dump/io.h"
#include "internal/store/dump/keys.h"
#include "internal/store/store.h"

namespace kalvento::store::dump {

// Writes a dump of the scopes, in the given order, to out. Every scope is
// read inside one transaction of store (a read-only one when the store
// answers a ReadTxRunner, else InTx of store itself), through the raw rows
// the transaction's store answers, so the file is one consistent state
// of the store. Lines are written while the rows arrive; the trailer follows
// once the transaction has completed.
//
// A transaction runner that would run the export a second time after a
// conflict makes it fail instead; the caller runs it again later. On a fault
// out may hold an incomplete file without a trailer, which the caller
// discards. Write flushes its own buffer but neither closes nor syncs out.
// now gives the head's creation time (truncated to the microsecond). With
// the installation's keys the file is of kFormat and its trailer carries
// the mac (keys.h); every backup the server writes is. Without keys it is
// of kFormatWithoutPromisedMac, which a restore under the keys refuses.
errs::Result<Manifest> Write(const ctx::Context& ctx, Output* out, Store* store,
                             const std::vector<tenant::ID>& scopes,
                             const clock::NowFunc& now = clock::Now, const Keys* keys = nullptr);

}  // namespace kalvento::store::dump
