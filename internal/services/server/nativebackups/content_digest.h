#pragma once

// What a restore must reproduce: the SHA-256 of a dump's scope and row
// lines, everything between its head and its trailer. The export writes
// rows in one fixed order and form, so a backup file and a fresh export of
// the store it was restored into give the same digest, whenever either was
// taken (the head, which carries the time, is left out).

#include <string>
#include <vector>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/services/bootstrap/recovery_records.h"
#include "internal/store/store.h"

namespace kalvento::nativebackups {

// Of a dump file (which the caller has verified).
errs::Result<bootstrap::Digest32> ContentDigestOfFile(const std::string& path);

// Of the dump the store's scopes give now.
errs::Result<bootstrap::Digest32> ContentDigestOfStore(const ctx::Context& c, store::Store& st,
                                                       const std::vector<tenant::ID>& scopes);

// SHA-256 of every byte of a file.
errs::Result<bootstrap::Digest32> FileDigest(const std::string& path);

}  // namespace kalvento::nativebackups
