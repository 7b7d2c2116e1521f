#include "internal/store/dump/read.h"

#include <optional>
#include <string>
#include <unordered_set>

#include "internal/store/dump/lines.h"

namespace kalvento::store::dump {

namespace {

using internal::AnyLine;
using internal::LineReader;

// A verified dump: its summary and the digest its trailer vouched for.
struct Verified {
  Manifest manifest;
  std::string digest;
};

// The state of one verification pass.
class Verifier {
 public:
  explicit Verifier(LineReader& lines) : lines_(lines) {}

  errs::Result<Verified> Run() {
    KV_TRY(Head());
    for (;;) {
      KV_ASSIGN_OR_RETURN(AnyLine line, lines_.Next());
      if (line.t == "doc" || line.t == "idx" || line.t == "jrn") {
        KV_TRY(Row(line));
      } else if (line.t == "scope") {
        KV_TRY(Scope(line));
      } else if (line.t == "end") {
        return End(line);
      } else {
        return errs::Fail(errs::Errorf("%w: unknown line kind %q", kErrMismatch, line.t));
      }
    }
  }

 private:
  errs::Result<void> Head() {
    KV_ASSIGN_OR_RETURN(const AnyLine head, lines_.Next());
    if (head.t != "head" || head.dump != kMarker) {
      return errs::Fail(
          errs::Errorf("%w: this is not a Kalvento installation dump", kErrUnreadableFormat));
    }
    if (head.format != kFormat) {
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
    manifest_.format = kFormat;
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
    ++scopes_opened_;
    document_keys_.emplace();
    prev_hash_.reset();
    prev_seq_ = 0;
    return {};
  }

  errs::Result<void> Row(const AnyLine& line) {
    if (!document_keys_) {
      return errs::Fail(
          errs::Errorf("%w: a %q line before any scope was opened", kErrMismatch, line.t));
    }
    if (line.t == "doc") {
      KV_ASSIGN_OR_RETURN(const RawDocument doc, line.Document());
      document_keys_->insert(doc.collection.String() + "/" + doc.id);
      ++manifest_.documents;
    } else if (line.t == "idx") {
      KV_ASSIGN_OR_RETURN(const RawIndexEntry entry, line.IndexEntry());
      if (!document_keys_->contains(entry.collection.String() + "/" + entry.id)) {
        return errs::Fail(errs::Errorf("%w: an index entry for %s/%s, which is not in the dump",
                                       kErrMismatch, entry.collection.String(), entry.id));
      }
      ++manifest_.indexes;
    } else {
      KV_ASSIGN_OR_RETURN(const RawJournalRow row, line.JournalRow());
      KV_TRY(Chain(row));
      ++manifest_.journal_rows;
    }
    return {};
  }

  // Hashes are compared, not recomputed: recomputing the chain is the
  // journal's own verification.
  errs::Result<void> Chain(const RawJournalRow& row) {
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
    prev_seq_ = row.seq;
    prev_hash_ = row.hash;
    return {};
  }

  errs::Result<Verified> End(const AnyLine& trailer) {
    if (auto extra = lines_.Next()) {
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
    std::string digest = lines_.Digest();
    if (digest != trailer.digest) {
      return errs::Fail(errs::Errorf("%w: the file hashes to %s and its trailer says %s",
                                     kErrMismatch, digest, trailer.digest));
    }
    manifest_.key_ids = trailer.key_ids;
    return Verified{.manifest = std::move(manifest_), .digest = std::move(digest)};
  }

  static constexpr std::size_t kHashSize = 32;

  LineReader& lines_;
  Manifest manifest_;
  // Scope lines met so far, each the head's next scope.
  std::size_t scopes_opened_ = 0;
  // "collection/id" of the current scope's documents; absent before the
  // first scope line.
  std::optional<std::unordered_set<std::string>> document_keys_;
  std::optional<std::string> prev_hash_;
  std::int64_t prev_seq_ = 0;
};

errs::Result<Verified> Verify(Input& in) {
  LineReader lines(in);
  return Verifier(lines).Run();
}

errs::Result<void> ApplyRow(const AnyLine& line, RawSink& sink) {
  if (line.t == "doc") {
    KV_ASSIGN_OR_RETURN(const RawDocument doc, line.Document());
    return sink.Document(doc);
  }
  if (line.t == "idx") {
    KV_ASSIGN_OR_RETURN(const RawIndexEntry entry, line.IndexEntry());
    return sink.Index(entry);
  }
  if (line.t == "jrn") {
    KV_ASSIGN_OR_RETURN(const RawJournalRow row, line.JournalRow());
    return sink.JournalRow(row);
  }
  return errs::Fail(errs::Errorf("%w: a %q line where a row was expected", kErrMismatch, line.t));
}

errs::Result<void> RestoreScope(const ctx::Context& ctx, RawRows& raw, LineReader& lines,
                                const tenant::ID& scope) {
  KV_ASSIGN_OR_RETURN(const AnyLine opening, lines.Next());
  if (opening.t != "scope" || opening.tenant != scope.String()) {
    return errs::Fail(errs::Errorf("%w: expected the rows of %s, found a %q line for %q",
                                   kErrMismatch, scope.String(), opening.t, opening.tenant));
  }
  return raw.ImportRaw(ctx, scope, [&](RawSink& sink) -> errs::Result<void> {
    for (;;) {
      KV_ASSIGN_OR_RETURN(AnyLine line, lines.Next());
      if (line.t == "scope" || line.t == "end") {
        lines.GiveBack(std::move(line));
        return {};
      }
      KV_TRY(ApplyRow(line, sink));
    }
  });
}

// The second reading must be the file that was inspected: a file changed in
// between would otherwise restore rows nobody verified.
errs::Result<void> CheckSecondReading(LineReader& lines, const std::string& inspected) {
  KV_ASSIGN_OR_RETURN(const AnyLine trailer, lines.Next());
  if (trailer.t != "end") {
    return errs::Fail(
        errs::Errorf("%w: a %q line where the trailer was expected", kErrMismatch, trailer.t));
  }
  const std::string digest = lines.Digest();
  if (digest != inspected) {
    return errs::Fail(
        errs::Errorf("%w: the file changed after it was inspected: it hashes to %s now and to %s "
                     "when inspected",
                     kErrMismatch, digest, inspected));
  }
  return {};
}

}  // namespace

errs::Result<Manifest> Inspect(Input* in) {
  if (in == nullptr) return errs::Fail(errs::New("dump: nothing to read"));
  KV_ASSIGN_OR_RETURN(Verified verified, Verify(*in));
  return std::move(verified.manifest);
}

errs::Result<Manifest> Read(const ctx::Context& ctx, Input* in, Store* store) {
  if (in == nullptr) return errs::Fail(errs::New("dump: nothing to read"));
  if (store == nullptr) return errs::Fail(errs::New("dump: nowhere to restore to"));
  KV_ASSIGN_OR_RETURN(Verified verified, Verify(*in));
  if (auto rewound = in->Rewind(); !rewound) {
    return errs::Fail(errs::Errorf("dump: rewind for the restore: %w", rewound.error()));
  }
  LineReader lines(*in);
  KV_TRY(lines.Next());  // the head, checked by the inspection

  bool ran = false;
  KV_TRY(store->InTx(ctx, [&](Store& tx) -> errs::Result<void> {
    // The first run has consumed the file; a second would read from where it
    // stopped.
    if (ran) {
      return errs::Fail(errs::New(
          "dump: the restore was retried after it had begun reading the file; the backup is "
          "intact — run it again against a quiet installation"));
    }
    ran = true;
    RawRows* raw = RawRowsOf(tx);
    if (raw == nullptr) {
      return errs::Fail(errs::Errorf(
          "dump: the %s backend cannot take stored rows back, so a dump cannot be restored into "
          "it",
          internal::ImplementationName(tx)));
    }
    for (const tenant::ID& scope : verified.manifest.tenants) {
      KV_TRY(RestoreScope(ctx, *raw, lines, scope));
    }
    return CheckSecondReading(lines, verified.digest);
  }));
  return std::move(verified.manifest);
}

}  // namespace kalvento::store::dump
