#include "internal/store/dump/write.h"

#include <set>
#include <string>
#include <string_view>
#include <unordered_set>

#include "internal/kernel/crypto/keyring.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/store/dump/lines.h"
#include "internal/store/tenant_check.h"

namespace kalvento::store::dump {

namespace {

using internal::BufferedOutput;
using internal::LineWriter;

errs::Result<void> CheckScopes(const std::vector<tenant::ID>& scopes) {
  if (scopes.empty()) {
    return errs::Fail(errs::New(
        "dump: no scope named — an installation holds the platform scope and its pharmacy, and "
        "a dump of neither restores nothing"));
  }
  std::unordered_set<std::string> seen;
  for (const tenant::ID& scope : scopes) {
    if (auto ok = RequireTenant(scope); !ok) {
      return errs::Fail(errs::Errorf("dump: %w", ok.error()));
    }
    if (!seen.insert(scope.String()).second) {
      return errs::Fail(errs::Errorf("dump: %s is named twice", scope.String()));
    }
  }
  return {};
}

// Receives the rows of every scope and writes them as lines, counting them
// and collecting the ids of the keys that sealed their payloads.
class Exporter : public RawSink {
 public:
  Exporter(Manifest manifest, LineWriter& rows) : manifest_(std::move(manifest)), rows_(rows) {}

  errs::Result<void> Document(const RawDocument& row) override {
    NoteKey(row.payload);
    ++manifest_.documents;
    auto written = rows_.Write(internal::DocLine{
        .collection = row.collection.String(),
        .id = row.id,
        .payload = row.payload,
        .version = row.version,
        .created_at = FormatTime(row.created_at),
        .updated_at = FormatTime(row.updated_at),
    });
    if (!written) {
      return errs::Fail(
          errs::Errorf("dump: write %s/%s: %w", row.collection.String(), row.id, written.error()));
    }
    return {};
  }

  errs::Result<void> Index(const RawIndexEntry& row) override {
    ++manifest_.indexes;
    auto written = rows_.Write(internal::IndexLine{
        .collection = row.collection.String(),
        .id = row.id,
        .field = row.field,
        .token = row.token,
    });
    if (!written) {
      return errs::Fail(errs::Errorf("dump: write the index of %s/%s: %w", row.collection.String(),
                                     row.id, written.error()));
    }
    return {};
  }

  errs::Result<void> JournalRow(const RawJournalRow& row) override {
    NoteKey(row.payload);
    ++manifest_.journal_rows;
    auto written = rows_.Write(internal::JournalLine{
        .seq = row.seq,
        .ref_token = row.ref_token,
        .payload = row.payload,
        .prev_hash = row.prev_hash,
        .hash = row.hash,
        .created_at = FormatTime(row.created_at),
    });
    if (!written) {
      return errs::Fail(
          errs::Errorf("dump: write protocol entry %d: %w", row.seq, written.error()));
    }
    return {};
  }

  // Head line, then each scope's line and rows.
  errs::Result<void> Run(const ctx::Context& ctx, RawRows& raw) {
    internal::HeadLine head{
        .dump = std::string(kMarker),
        .format = manifest_.format,
        .created_at = FormatTime(manifest_.created_at),
    };
    for (const tenant::ID& scope : manifest_.tenants) head.tenants.push_back(scope.String());
    if (auto written = rows_.Write(head); !written) {
      return errs::Fail(errs::Errorf("dump: write the header: %w", written.error()));
    }
    for (const tenant::ID& scope : manifest_.tenants) {
      if (auto written = rows_.Write(internal::ScopeLine{.tenant = scope.String()}); !written) {
        return errs::Fail(
            errs::Errorf("dump: write the scope of %s: %w", scope.String(), written.error()));
      }
      if (auto exported = raw.ExportRaw(ctx, scope, this); !exported) {
        return errs::Fail(errs::Errorf("dump: export %s: %w", scope.String(), exported.error()));
      }
    }
    return {};
  }

  // The manifest with its key ids, once every row is in.
  Manifest Finish() && {
    manifest_.key_ids.assign(keys_.begin(), keys_.end());
    return std::move(manifest_);
  }

 private:
  void NoteKey(std::string_view payload) {
    constexpr std::string_view kEnvelopePrefix = "KVE2:";
    if (!payload.starts_with(kEnvelopePrefix)) return;
    // A payload that only looks sealed is written all the same; it names no
    // key.
    if (auto id = crypto::EnvelopeKeyID(payload)) keys_.insert(id->String());
  }

  Manifest manifest_;
  // Ordered, so the trailer lists the ids ascending.
  std::set<std::string> keys_;
  LineWriter& rows_;
};

}  // namespace

errs::Result<Manifest> Write(const ctx::Context& ctx, Output* out, Store* store,
                             const std::vector<tenant::ID>& scopes, const clock::NowFunc& now,
                             const Keys* keys) {
  if (out == nullptr) return errs::Fail(errs::New("dump: nowhere to write"));
  if (store == nullptr) return errs::Fail(errs::New("dump: nothing to export"));
  KV_TRY(CheckScopes(scopes));

  BufferedOutput body(*out);
  ossl::SHA256Hash sum;
  LineWriter rows(body, sum);
  Exporter exporter(
      Manifest{
          // The head promises the mac the trailer will carry.
          .format = keys != nullptr ? kFormat : kFormatWithoutPromisedMac,
          .created_at = clock::TruncateMicros(now()),
          .tenants = scopes,
      },
      rows);

  bool ran = false;
  const TxFunc export_body = [&](Store& tx) -> errs::Result<void> {
    // The lines of a first run are already out; a second run would write
    // them again.
    if (ran) {
      return errs::Fail(
          errs::New("dump: the export was retried after it had begun writing; run it again "
                    "against a quiet installation"));
    }
    ran = true;
    RawRows* raw = tx.RawRowsLayer();
    if (raw == nullptr) {
      return errs::Fail(errs::Errorf(
          "dump: the %s backend cannot hand out its stored rows, so an installation on it "
          "cannot be exported",
          internal::ImplementationName(tx)));
    }
    return exporter.Run(ctx, *raw);
  };
  if (auto* runner = store->ReadTxLayer()) {
    KV_TRY(runner->InReadTx(ctx, export_body));
  } else {
    KV_TRY(store->InTx(ctx, export_body));
  }

  Manifest manifest = std::move(exporter).Finish();
  internal::EndLine trailer{
      .documents = manifest.documents,
      .indexes = manifest.indexes,
      .journal = manifest.journal_rows,
      .key_ids = manifest.key_ids,
      .digest = encoding::EncodeHex(sum.Sum()),
  };
  if (keys != nullptr) {
    trailer.mac = keys->TrailerMac({.documents = trailer.documents,
                                    .indexes = trailer.indexes,
                                    .journal_rows = trailer.journal,
                                    .key_ids = trailer.key_ids,
                                    .digest = trailer.digest});
  }
  // The trailer goes straight to the output: the digest covers what the
  // trailer describes, not the trailer itself.
  auto bytes = internal::EncodeLine(trailer);
  auto written = bytes ? body.Write(*bytes) : errs::Result<void>(errs::Fail(bytes.error()));
  if (!written) return errs::Fail(errs::Errorf("dump: write the trailer: %w", written.error()));
  if (auto flushed = body.Flush(); !flushed) {
    return errs::Fail(errs::Errorf("dump: flush: %w", flushed.error()));
  }
  return manifest;
}

}  // namespace kalvento::store::dump
