#pragma once

// The stored form of a snapshot: a versioned JSON envelope naming the kind,
// the source (for source-scoped snapshots) and the fetch time around the
// data itself, written compactly as
//   {"schemaVersion":1,"kind":"orders","sourceDigest":"<64 hex>",
//    "fetchedAt":"2024-05-01T10:00:00.5Z","payload":<the data>}
// with "sourceDigest" left out for unscoped snapshots.

#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"
#include "internal/repository/foreigncache/key.h"
#include "internal/repository/foreigncache/snapshot.h"

namespace kalvento::repository::foreigncache {

// The envelope's bytes; digest_text is the source's 64-character text, or
// empty for an unscoped snapshot. Refuses (on kErrInvalidSnapshot) a zero
// fetch time, a payload that is not one JSON value, and a time without an
// RFC 3339 form.
errs::Result<std::string> EncodeEnvelope(Key key, std::string_view digest_text,
                                         const Snapshot& snapshot);

// The snapshot in body, which must be an envelope of exactly this kind and
// source (digest_text empty for an unscoped snapshot) with its fetch time in
// the canonical UTC form EncodeEnvelope writes. Faults carry no fault value
// of their own: a stored envelope that fails here is damaged.
errs::Result<Snapshot> DecodeEnvelope(std::string_view body, Key key, std::string_view digest_text);

}  // namespace kalvento::repository::foreigncache
