#pragma once

// One dump of the installation's scopes written to a file: a private file
// that appears only once the whole dump is in it (created once, never
// replaced), its size and SHA-256 digest taken on the way; or a file
// replaced whole.

#include <cstdint>
#include <string>
#include <vector>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/store/dump/dump.h"
#include "internal/store/dump/keys.h"
#include "internal/store/store.h"

namespace kalvento::serverbackups {

struct WrittenDump {
  store::dump::Manifest manifest;
  std::int64_t size_bytes = 0;
  // SHA-256 of every byte of the file.
  std::string digest;
};

// Writes the dump of the scopes, read as one consistent state of st, into
// the new private file at path (its directory must be private). An existing
// name is refused and keeps its content; a failed export leaves no file.
// now gives the dump's creation time; the trailer carries the mac of the
// installation's keys.
errs::Result<WrittenDump> WritePrivateDump(const ctx::Context& c, store::Store& st,
                                           const std::string& path,
                                           const std::vector<tenant::ID>& scopes,
                                           const clock::NowFunc& now,
                                           const store::dump::Keys& keys);

// Writes the dump of the scopes into the file at path, replacing it whole
// or leaving it untouched (the atomic writer: a temporary ".kalvento-save-*"
// file beside it, readable by its owner only, renamed onto it).
errs::Result<store::dump::Manifest> WriteDumpFile(const ctx::Context& c, store::Store& st,
                                                  const std::string& path,
                                                  const std::vector<tenant::ID>& scopes,
                                                  const clock::NowFunc& now,
                                                  const store::dump::Keys& keys);

}  // namespace kalvento::serverbackups
