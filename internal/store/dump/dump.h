#pragma once

// The installation dump: a complete copy of what an installation keeps in its
// document store, for each scope it names (the platform scope and a
// pharmacy), row for row exactly as stored. Payloads stay sealed and tokens
// stay tokens, so a dump opens only under the keys that wrote it; the trailer
// names those keys.
//
// The file is one JSON object per line, each ended by a single line feed:
//   {"t":"head","dump":"kalvento-installation","format":2,"createdAt":…,"tenants":[…]}
//   per scope: {"t":"scope","tenant":…}, then its "doc", "idx" and "jrn" lines
//   {"t":"end","documents":…,"indexes":…,"journal":…,"keyIds":[…],"digest":…,"mac":…}
// The trailer's digest is the SHA-256 of every byte before the trailer; its
// mac (keys.h) authenticates the digest under the installation's key.
//
// This header holds the format's shared pieces; write.h exports a store into
// a dump and read.h verifies and restores one.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/store/store.h"

namespace kalvento::store::dump {

// The head's marker, naming the kind of file.
inline constexpr std::string_view kMarker = "kalvento-installation";
// The format number this build writes: its trailer always carries a mac.
// The head, and with it the promise of a mac, is covered by the digest and
// so by the mac, so a file of this format without one was changed.
inline constexpr int kFormat = 2;
// The format of files written before the mac was promised: the same lines,
// a trailer with or without a mac. Read, but restored under the
// installation's keys only with its mac; written only by an export without
// keys, which the server never makes.
inline constexpr int kFormatWithoutPromisedMac = 1;

// The longest line, line feed included, that the reader accepts and the
// writer produces. The store sets no limit on payload sizes, so the bound is
// chosen: 64 MiB for a payload's base64 form (a sealed payload of about
// 36 MiB, whose envelope text is base64 once more) plus 64 KiB for the rest
// of the line. A longer line is refused on reading as a mismatch, and an
// export that would write one fails rather than leave a file that cannot be
// read back.
inline constexpr std::size_t kMaxLineBytes = (std::size_t{64} << 20) + (std::size_t{64} << 10);

// The file is not an installation dump, or one of another format number, or
// one of the earlier format that cannot show it was not changed.
inline const errs::Error kErrUnreadableFormat = errs::New("dump: unreadable format");
// Every other fault of structure or integrity found in a file.
inline const errs::Error kErrMismatch =
    errs::New("dump: the file does not match its own record of itself");
// The line reader's word that the input ended at a line boundary (or held
// nothing but white space). Inspect and Read turn it into kErrMismatch where
// a line was due, and accept it only after the trailer.
inline const errs::Error kErrEndOfInput = errs::New("EOF");

// The summary of one dump, returned by export, inspection and restore.
struct Manifest {
  // kFormat or kFormatWithoutPromisedMac.
  int format = 0;
  // When the export began: UTC, microsecond precision.
  clock::Instant created_at{};
  // The scopes, in the head's order.
  std::vector<tenant::ID> tenants{};
  std::int64_t documents = 0;
  std::int64_t indexes = 0;
  std::int64_t journal_rows = 0;
  // Every distinct key id that sealed a payload of the file, as 16 lowercase
  // hexadecimal digits, ascending.
  std::vector<std::string> key_ids{};

  // "2 scopes, 5 documents, 3 index entries, 4 protocol entries, key
  // [0011223344556677], taken 2025-03-07T09:15:00Z"
  std::string String() const;

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// The one instant shape of the file: UTC with exactly six fraction digits
// and a final "Z" ("2025-03-07T09:15:00.250000Z"); finer digits are cut off.
std::string FormatTime(clock::Instant t);
// The instant of a text of exactly that shape; anything else fails on
// kErrMismatch naming the field.
errs::Result<clock::Instant> ParseTime(std::string_view field, std::string_view text);
// "__platform__" or a pharmacy identifier of the grammar (reserved names
// included); anything else fails on kErrMismatch wrapping the grammar fault.
errs::Result<tenant::ID> ParseScope(std::string_view text);

}  // namespace kalvento::store::dump
