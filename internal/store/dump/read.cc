#include "internal/store/dump/read.h"

#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "internal/kernel/crypto/errors.h"
#include "internal/kernel/crypto/keyring.h"
#include "internal/platform/format/format.h"
#include "internal/platform/ossl/secret.h"
#include "internal/store/chain/chain.h"
#include "internal/store/dump/ahead.h"
#include "internal/store/dump/lines.h"

namespace kalvento::store::dump {

namespace {

using internal::AnyLine;
using internal::LineReader;
using internal::ReadAhead;

// The checks of a dump, fed one line at a time in file order: the head,
// that scope lines open the head's scopes in order, that every index line
// follows its document's line, that each scope's journal lines form an
// unbroken chain, and at the trailer its counts and its digest. It counts
// what it has seen into the manifest. With the installation's keys it also
// checks what only they can show (keys.h).
class Verifier {
 public:
  explicit Verifier(const Keys* keys) : keys_(keys) {}

  errs::Result<void> Head(const AnyLine& head) {
    if (head.t != "head" || head.dump != kMarker) {
      return errs::Fail(
          errs::Errorf("%w: this is not a Kalvento installation dump", kErrUnreadableFormat));
    }
    if (head.format != kFormat && head.format != kFormatWithoutPromisedMac) {
      return errs::Fail(errs::Errorf("%w: the file is format %d, this build reads format %d",
                                     kErrUnreadableFormat, head.format, kFormat));
    }
    if (head.tenants.empty()) {
      return errs::Fail(errs::Errorf("%w: the header names no scope", kErrMismatch));
    }
    KV_ASSIGN_OR_RETURN(const clock::Instant created, ParseTime("createdAt", head.created_at));
    std::vector<tenant::ID> scopes;
    std::unordered_set<std::string> named;
    for (const std::string& text : head.tenants) {
      KV_ASSIGN_OR_RETURN(tenant::ID scope, ParseScope(text));
      if (!named.insert(text).second) {
        return errs::Fail(errs::Errorf("%w: the header names %s twice", kErrMismatch, text));
      }
      scopes.push_back(std::move(scope));
    }
    manifest_.format = head.format;
    manifest_.created_at = created;
    manifest_.tenants = std::move(scopes);
    return {};
  }

  errs::Result<void> Scope(const AnyLine& line) {
    const std::string expected = scopes_opened_ < manifest_.tenants.size()
                                     ? manifest_.tenants[scopes_opened_].String()
                                     : std::string();
    if (line.tenant != expected) {
      return errs::Fail(errs::Errorf("%w: the rows of %q arrive where %q was announced",
                                     kErrMismatch, line.tenant, expected));
    }
    // A scope line beyond the head's (an empty name) passes here; the
    // trailer's check of the scope count refuses it, and its rows are not
    // checked against a scope.
    scope_.reset();
    if (scopes_opened_ < manifest_.tenants.size()) scope_ = manifest_.tenants[scopes_opened_];
    ++scopes_opened_;
    document_keys_.emplace();
    prev_hash_.reset();
    prev_seq_ = 0;
    if (keys_ != nullptr && scope_) {
      KV_ASSIGN_OR_RETURN(opener_, keys_->cipher().NewOpener(*scope_, SealPurpose::Journal()));
    }
    return {};
  }

  errs::Result<void> Document(const RawDocument& doc) {
    KV_TRY(InScope("doc"));
    document_keys_->insert(doc.collection.String() + "/" + doc.id);
    if (keys_ != nullptr && scope_) KV_TRY(CheckSealed(doc));
    ++manifest_.documents;
    return {};
  }

  errs::Result<void> Index(const RawIndexEntry& entry) {
    KV_TRY(InScope("idx"));
    if (!document_keys_->contains(entry.collection.String() + "/" + entry.id)) {
      return errs::Fail(errs::Errorf("%w: an index entry for %s/%s, which is not in the dump",
                                     kErrMismatch, entry.collection.String(), entry.id));
    }
    ++manifest_.indexes;
    return {};
  }

  // Hashes are compared, not recomputed: recomputing the chain is the
  // journal's own verification.
  errs::Result<void> JournalRow(const RawJournalRow& row) {
    KV_TRY(InScope("jrn"));
    if (row.seq != prev_seq_ + 1) {
      return errs::Fail(errs::Errorf("%w: protocol entry %d follows %d — the chain has a gap",
                                     kErrMismatch, row.seq, prev_seq_));
    }
    if (row.hash.size() != kHashSize || row.prev_hash.size() != kHashSize) {
      return errs::Fail(errs::Errorf("%w: protocol entry %d carries a digest of the wrong width",
                                     kErrMismatch, row.seq));
    }
    if (prev_hash_ && row.prev_hash != *prev_hash_) {
      return errs::Fail(
          errs::Errorf("%w: protocol entry %d does not name entry %d as its predecessor",
                       kErrMismatch, row.seq, prev_seq_));
    }
    if (keys_ != nullptr && scope_) KV_TRY(CheckEntry(row));
    prev_seq_ = row.seq;
    prev_hash_ = row.hash;
    ++manifest_.journal_rows;
    return {};
  }

  // Checks the trailer, which lines has just returned, and that nothing
  // follows it; returns the manifest of the whole file.
  template <class Lines>
  errs::Result<Manifest> End(const AnyLine& trailer, Lines& lines) {
    if (auto extra = lines.Next()) {
      return errs::Fail(errs::Errorf("%w: a %q line after the trailer — two dumps in one file?",
                                     kErrMismatch, extra->t));
    } else if (!errs::Is(extra.error(), kErrEndOfInput)) {
      return errs::Fail(extra.error());
    }
    if (scopes_opened_ != manifest_.tenants.size()) {
      return errs::Fail(errs::Errorf("%w: the header names %d scopes and the file carries %d",
                                     kErrMismatch, manifest_.tenants.size(), scopes_opened_));
    }
    if (trailer.documents != manifest_.documents || trailer.indexes != manifest_.indexes ||
        trailer.journal_rows != manifest_.journal_rows) {
      return errs::Fail(
          errs::Errorf("%w: the trailer counts %d/%d/%d rows and the file carries %d/%d/%d",
                       kErrMismatch, trailer.documents, trailer.indexes, trailer.journal_rows,
                       manifest_.documents, manifest_.indexes, manifest_.journal_rows));
    }
    const std::string digest = lines.Digest();
    if (digest != trailer.digest) {
      return errs::Fail(errs::Errorf("%w: the file hashes to %s and its trailer says %s",
                                     kErrMismatch, digest, trailer.digest));
    }
    KV_TRY(CheckMacPresent(trailer));
    if (keys_ != nullptr) KV_TRY(CheckMac(trailer));
    manifest_.key_ids = trailer.key_ids;
    return std::move(manifest_);
  }

  const Manifest& manifest() const { return manifest_; }
  std::size_t scopes_opened() const { return scopes_opened_; }

 private:
  errs::Result<void> InScope(std::string_view kind) const {
    if (!document_keys_) {
      return errs::Fail(
          errs::Errorf("%w: a %q line before any scope was opened", kErrMismatch, kind));
    }
    return {};
  }

  // A sealed document opens under the scope and collection of its row.
  errs::Result<void> CheckSealed(const RawDocument& doc) const {
    if (doc.collection.DataClass() != DataClass::kEncrypted) return {};
    const std::string what = doc.collection.String() + "/" + doc.id;
    errs::Result<SealPurpose> purpose = SealPurpose::Document(doc.collection);
    if (!purpose)
      return errs::Fail(errs::Errorf("%w: %s: %w", kErrMismatch, what, purpose.error()));
    errs::Result<std::string> opened = keys_->cipher().Open(*scope_, *purpose, doc.payload);
    if (!opened) return Unsealed(opened.error(), doc.payload, what);
    return {};
  }

  // A protocol entry opens in its scope and is what its row says: the
  // reference its token stands for, its place in the chain from the
  // chain's start, its chain hash over its content.
  errs::Result<void> CheckEntry(const RawJournalRow& row) {
    const std::string what = format::Sprintf("protocol entry %d", row.seq);
    errs::Result<void> opened = opener_->Open(row.payload, frame_);
    if (!opened) return Unsealed(opened.error(), row.payload, what);
    errs::Result<chain::UnframedView> parts = chain::UnframeView(frame_);
    if (!parts) return errs::Fail(errs::Errorf("%w: %s holds no entry", kErrMismatch, what));
    if (row.seq == 1 && row.prev_hash != chain::GenesisHash()) {
      return errs::Fail(errs::Errorf("%w: %s of %s does not begin a chain", kErrMismatch, what,
                                     scope_->String()));
    }
    errs::Result<std::string> token =
        keys_->cipher().BlindIndex(*scope_, chain::kJournalRefField, parts->ref);
    if (!token || *token != row.ref_token) {
      return errs::Fail(
          errs::Errorf("%w: %s carries the token of another reference", kErrMismatch, what));
    }
    hasher_.Hash(row.prev_hash, *scope_, row.seq, parts->ref, parts->payload, row.created_at,
                 digest_);
    if (digest_ != row.hash) {
      return errs::Fail(
          errs::Errorf("%w: %s does not hash to the digest it carries", kErrMismatch, what));
    }
    return {};
  }

  // A payload that does not open: under a key the reader does not hold it
  // is another installation's; else it was not sealed for where it sits.
  errs::Result<void> Unsealed(const errs::Error& err, std::string_view payload,
                              std::string_view what) const {
    if (errs::Is(err, crypto::kErrUnknownKey)) {
      errs::Result<crypto::KeyID> id = crypto::EnvelopeKeyID(payload);
      return errs::Fail(errs::Errorf("%w: %s is sealed under key %s", kErrForeignKey, what,
                                     id ? id->String() : std::string("?")));
    }
    return errs::Fail(errs::Errorf("%w: the sealed payload of %s does not belong there in %s",
                                   kErrMismatch, what, scope_->String()));
  }

  // A file of kFormat promised its mac in the head, which the digest
  // covers: one without it was changed, whoever reads it. A file of the
  // earlier format without a mac cannot show that no document was left out
  // or that two documents did not trade their sealed payloads: under the
  // installation's keys, where it would be restored, it is refused.
  errs::Result<void> CheckMacPresent(const AnyLine& trailer) const {
    if (!trailer.mac.empty()) return {};
    if (manifest_.format == kFormat) {
      return errs::Fail(errs::Errorf(
          "%w: the head promises a mac and the trailer carries none: the file was changed",
          kErrMismatch));
    }
    if (keys_ != nullptr) {
      return errs::Fail(errs::Errorf(
          "%w: the file is format %d and its trailer carries no mac, so a document left out or "
          "two documents' sealed payloads exchanged by someone without this installation's key "
          "would not show; it is not restored — restore a backup written by this version",
          kErrUnreadableFormat, manifest_.format));
    }
    return {};
  }

  // The trailer names only the reader's key and its mac is that of its
  // members.
  errs::Result<void> CheckMac(const AnyLine& trailer) const {
    for (const std::string& id : trailer.key_ids) {
      if (id != keys_->key_id()) {
        return errs::Fail(errs::Errorf("%w: the trailer names key %s", kErrForeignKey, id));
      }
    }
    const std::string expected = keys_->TrailerMac({.documents = trailer.documents,
                                                    .indexes = trailer.indexes,
                                                    .journal_rows = trailer.journal_rows,
                                                    .key_ids = trailer.key_ids,
                                                    .digest = trailer.digest});
    if (!ossl::ConstantTimeEqual(expected, trailer.mac)) {
      return errs::Fail(
          errs::Errorf("%w: the trailer's mac does not match: the file was changed without this "
                       "installation's key",
                       kErrMismatch));
    }
    return {};
  }

  static constexpr std::size_t kHashSize = 32;

  const Keys* keys_;
  // The scope whose rows are read, from its scope line on.
  std::optional<tenant::ID> scope_;
  // The opener of the scope's protocol entries and what it opened last.
  std::unique_ptr<Opener> opener_;
  std::string frame_;
  chain::ChainHasher hasher_;
  std::string digest_;
  Manifest manifest_;
  // Scope lines met so far, each the head's next scope.
  std::size_t scopes_opened_ = 0;
  // "collection/id" of the current scope's documents; absent before the
  // first scope line.
  std::optional<std::unordered_set<std::string>> document_keys_;
  std::optional<std::string> prev_hash_;
  std::int64_t prev_seq_ = 0;
};

// Checks one row line and hands its row to the sink, when there is one.
errs::Result<void> Row(const AnyLine& line, Verifier& verifier, RawSink* sink) {
  if (line.t == "doc") {
    KV_ASSIGN_OR_RETURN(const RawDocument doc, line.Document());
    KV_TRY(verifier.Document(doc));
    return sink != nullptr ? sink->Document(doc) : errs::Result<void>();
  }
  if (line.t == "idx") {
    KV_ASSIGN_OR_RETURN(const RawIndexEntry entry, line.IndexEntry());
    KV_TRY(verifier.Index(entry));
    return sink != nullptr ? sink->Index(entry) : errs::Result<void>();
  }
  if (line.t == "jrn") {
    KV_ASSIGN_OR_RETURN(const RawJournalRow row, line.JournalRow());
    KV_TRY(verifier.JournalRow(row));
    return sink != nullptr ? sink->JournalRow(row) : errs::Result<void>();
  }
  return errs::Fail(errs::Errorf("%w: unknown line kind %q", kErrMismatch, line.t));
}

// The next line, which must come: a file that ends first, even at a line
// boundary, was cut short and is damaged like any other mismatch.
template <class Lines>
errs::Result<AnyLine> NextDue(Lines& lines) {
  errs::Result<AnyLine> line = lines.Next();
  if (!line && errs::Is(line.error(), kErrEndOfInput)) {
    return errs::Fail(errs::Errorf("%w: the file ends before its trailer", kErrMismatch));
  }
  return line;
}

// Hands the rows that follow up to the next scope line or the trailer to
// the sink, checking each; that line is given back to lines.
template <class Lines>
errs::Result<void> Rows(Lines& lines, Verifier& verifier, RawSink* sink) {
  for (;;) {
    KV_ASSIGN_OR_RETURN(AnyLine line, NextDue(lines));
    if (line.t == "scope" || line.t == "end") {
      lines.GiveBack(std::move(line));
      return {};
    }
    KV_TRY(Row(line, verifier, sink));
  }
}

// Reads the whole file once after its head: each scope's line and rows, then
// the trailer. restore receives the index of each scope in the head as its
// line opens it, and reads that scope's rows itself through Rows.
template <class Lines, class RestoreScope>
errs::Result<Manifest> Pass(Lines& lines, Verifier& verifier, RestoreScope restore) {
  for (;;) {
    KV_ASSIGN_OR_RETURN(AnyLine line, NextDue(lines));
    if (line.t == "end") return verifier.End(line, lines);
    if (line.t != "scope") {
      // Only a line before the first scope line gets here, and is refused.
      KV_TRY(Row(line, verifier, nullptr));
      continue;
    }
    KV_TRY(verifier.Scope(line));
    KV_TRY(restore(verifier.scopes_opened() - 1));
  }
}

}  // namespace

errs::Result<Manifest> Inspect(Input* in, const Keys* keys) {
  if (in == nullptr) return errs::Fail(errs::New("dump: nothing to read"));
  LineReader lines(*in);
  Verifier verifier(keys);
  KV_ASSIGN_OR_RETURN(const AnyLine head, NextDue(lines));
  KV_TRY(verifier.Head(head));
  return Pass(lines, verifier,
              [&](std::size_t) -> errs::Result<void> { return Rows(lines, verifier, nullptr); });
}

errs::Result<Manifest> InspectHead(Input* in) {
  if (in == nullptr) return errs::Fail(errs::New("dump: nothing to read"));
  LineReader lines(*in);
  Verifier verifier(nullptr);
  KV_ASSIGN_OR_RETURN(const AnyLine head, NextDue(lines));
  KV_TRY(verifier.Head(head));
  return verifier.manifest();
}

errs::Result<Manifest> Read(const ctx::Context& ctx, Input* in, Store* store, const Keys* keys) {
  if (in == nullptr) return errs::Fail(errs::New("dump: nothing to read"));
  if (store == nullptr) return errs::Fail(errs::New("dump: nowhere to restore to"));
  // The file is read and decoded on a thread of its own while the rows are
  // written.
  ReadAhead lines(*in);
  Verifier verifier(keys);
  KV_ASSIGN_OR_RETURN(const AnyLine head, NextDue(lines));
  KV_TRY(verifier.Head(head));

  bool ran = false;
  std::optional<Manifest> manifest;
  KV_TRY(store->InTx(ctx, [&](Store& tx) -> errs::Result<void> {
    // The first run has consumed the file; a second would read from where it
    // stopped.
    if (ran) {
      return errs::Fail(errs::New(
          "dump: the restore was retried after it had begun reading the file; the backup is "
          "intact — run it again against a quiet installation"));
    }
    ran = true;
    RawRows* raw = tx.RawRowsLayer();
    if (raw == nullptr) {
      return errs::Fail(errs::Errorf(
          "dump: the %s backend cannot take stored rows back, so a dump cannot be restored into "
          "it",
          internal::ImplementationName(tx)));
    }
    // Rows are written as they are read; the trailer is checked before the
    // transaction commits, so a file that does not match its trailer leaves
    // nothing behind.
    KV_ASSIGN_OR_RETURN(
        Manifest m, Pass(lines, verifier, [&](std::size_t index) -> errs::Result<void> {
          const tenant::ID& scope = verifier.manifest().tenants[index];
          return raw->ImportRaw(ctx, scope, [&](RawSink& sink) -> errs::Result<void> {
            return Rows(lines, verifier, &sink);
          });
        }));
    manifest = std::move(m);
    return {};
  }));
  return std::move(*manifest);
}

}  // namespace kalvento::store::dump
