#include "internal/repository/foreigncache/repository.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "internal/kernel/apperr/apperr.h"
#include "internal/repository/foreigncache/envelope.h"
#include "internal/store/collections.h"
#include "internal/store/errors.h"
#include "internal/store/records.h"
#include "internal/store/tenant_check.h"

namespace kalvento::repository::foreigncache {
namespace {

constexpr std::string_view kIDPrefix = "foreign-snapshot:";

const store::Collection& Collection() {
  static const store::Collection collection = store::ParseCollection("order-cache").value();
  return collection;
}

std::string DocumentID(Key key) { return std::string(kIDPrefix) + std::string(String(key)); }

std::string SourceDocumentID(Key key, std::string_view digest_text) {
  return DocumentID(key) + ":" + std::string(digest_text);
}

errs::Result<void> ValidateScopeAndKey(const tenant::ID& tenant, Key key) {
  KV_TRY(store::RequireTenant(tenant));
  if (!IsValid(key)) {
    return errs::Fail(errs::Errorf("%w: %d", kErrInvalidKey, static_cast<int>(key)));
  }
  return {};
}

errs::Result<void> ValidateScopeKeyAndSource(const tenant::ID& tenant, Key key,
                                             const sourceid::Digest& source) {
  KV_TRY(ValidateScopeAndKey(tenant, key));
  if (source.IsZero()) return errs::Fail(kErrInvalidSource);
  return {};
}

store::PutRequest Unconditional(std::string id, std::string body) {
  return store::PutRequest{.id = std::move(id),
                           .payload = std::move(body),
                           .indexes = {},
                           .expected_version = store::kAnyVersion};
}

// One member of a batch between checking and writing.
struct EncodedSnapshot {
  Key key;
  std::string body;
};

}  // namespace

Repository::Repository(store::Store& st) : st_(st) {}

Repository New(store::Store& st) { return Repository(st); }

errs::Result<Snapshot> Repository::Load(const ctx::Context& ctx, const tenant::ID& tenant,
                                        Key key) const {
  KV_TRY(ValidateScopeAndKey(tenant, key));
  return LoadDocument(ctx, tenant, key, DocumentID(key), "");
}

errs::Result<Snapshot> Repository::LoadSource(const ctx::Context& ctx, const tenant::ID& tenant,
                                              Key key, const sourceid::Digest& source) const {
  KV_TRY(ValidateScopeKeyAndSource(tenant, key, source));
  const std::string digest_text = source.String();
  return LoadDocument(ctx, tenant, key, SourceDocumentID(key, digest_text), digest_text);
}

errs::Result<Snapshot> Repository::LoadDocument(const ctx::Context& ctx, const tenant::ID& tenant,
                                                Key key, std::string_view id,
                                                std::string_view digest_text) const {
  auto record = st_.Documents().Get(ctx, tenant, Collection(), id);
  if (!record) {
    if (errs::Is(record.error(), store::kErrNotFound)) {
      return errs::Fail(errs::Errorf("%w: %s", kErrCold, String(key)));
    }
    return errs::Fail(errs::Errorf("foreigncache: load %s: %w", String(key), record.error()));
  }
  auto snapshot = DecodeEnvelope(record->payload, key, digest_text);
  if (!snapshot) {
    return errs::Fail(apperr::Internal(
        errs::Errorf("foreigncache: decode %s: %w", String(key), snapshot.error())));
  }
  return snapshot;
}

errs::Result<void> Repository::Replace(const ctx::Context& ctx, const tenant::ID& tenant, Key key,
                                       const Snapshot& snapshot) const {
  KV_TRY(ValidateScopeAndKey(tenant, key));
  return ReplaceDocument(ctx, tenant, key, DocumentID(key), "", snapshot);
}

errs::Result<void> Repository::ReplaceSource(const ctx::Context& ctx, const tenant::ID& tenant,
                                             Key key, const sourceid::Digest& source,
                                             const Snapshot& snapshot) const {
  KV_TRY(ValidateScopeKeyAndSource(tenant, key, source));
  const std::string digest_text = source.String();
  return ReplaceDocument(ctx, tenant, key, SourceDocumentID(key, digest_text), digest_text,
                         snapshot);
}

errs::Result<void> Repository::ReplaceDocument(const ctx::Context& ctx, const tenant::ID& tenant,
                                               Key key, std::string_view id,
                                               std::string_view digest_text,
                                               const Snapshot& snapshot) const {
  KV_ASSIGN_OR_RETURN(std::string body, EncodeEnvelope(key, digest_text, snapshot));
  auto written = st_.Documents().Put(ctx, tenant, Collection(),
                                     Unconditional(std::string(id), std::move(body)));
  if (!written) {
    return errs::Fail(errs::Errorf("foreigncache: replace %s: %w", String(key), written.error()));
  }
  return {};
}

errs::Result<void> Repository::ReplaceSourceBatch(const ctx::Context& ctx, const tenant::ID& tenant,
                                                  const sourceid::Digest& source,
                                                  std::span<const SourceSnapshot> batch) const {
  if (batch.empty()) {
    return errs::Fail(errs::Errorf("%w: empty source batch", kErrInvalidSnapshot));
  }
  const std::string digest_text = source.String();
  std::array<bool, 256> seen{};
  std::vector<EncodedSnapshot> encoded;
  encoded.reserve(batch.size());
  for (const SourceSnapshot& member : batch) {
    KV_TRY(ValidateScopeKeyAndSource(tenant, member.key, source));
    bool& was_seen = seen[static_cast<std::uint8_t>(member.key)];
    if (was_seen) {
      return errs::Fail(
          errs::Errorf("%w: duplicate key %s", kErrInvalidSnapshot, String(member.key)));
    }
    was_seen = true;
    KV_ASSIGN_OR_RETURN(std::string body, EncodeEnvelope(member.key, digest_text, member.snapshot));
    encoded.push_back(EncodedSnapshot{member.key, std::move(body)});
  }

  return st_.InTx(ctx, [&](store::Store& tx) -> errs::Result<void> {
    for (const EncodedSnapshot& member : encoded) {
      auto written =
          tx.Documents().Put(ctx, tenant, Collection(),
                             Unconditional(SourceDocumentID(member.key, digest_text), member.body));
      if (!written) {
        return errs::Fail(errs::Errorf("foreigncache: replace %s batch member: %w",
                                       String(member.key), written.error()));
      }
    }
    return {};
  });
}

errs::Result<void> Repository::Delete(const ctx::Context& ctx, const tenant::ID& tenant,
                                      Key key) const {
  KV_TRY(ValidateScopeAndKey(tenant, key));
  return DeleteDocument(ctx, tenant, key, DocumentID(key));
}

errs::Result<void> Repository::DeleteSource(const ctx::Context& ctx, const tenant::ID& tenant,
                                            Key key, const sourceid::Digest& source) const {
  KV_TRY(ValidateScopeKeyAndSource(tenant, key, source));
  return DeleteDocument(ctx, tenant, key, SourceDocumentID(key, source.String()));
}

errs::Result<void> Repository::DeleteDocument(const ctx::Context& ctx, const tenant::ID& tenant,
                                              Key key, std::string_view id) const {
  auto deleted = st_.Documents().Delete(ctx, tenant, Collection(), id);
  if (!deleted && !errs::Is(deleted.error(), store::kErrNotFound)) {
    return errs::Fail(errs::Errorf("foreigncache: delete %s: %w", String(key), deleted.error()));
  }
  return {};
}

errs::Result<void> Repository::DeleteSourceBatch(const ctx::Context& ctx, const tenant::ID& tenant,
                                                 const sourceid::Digest& source,
                                                 std::span<const Key> keys) const {
  if (keys.empty()) return {};
  std::array<bool, 256> seen{};
  for (Key key : keys) {
    KV_TRY(ValidateScopeKeyAndSource(tenant, key, source));
    bool& was_seen = seen[static_cast<std::uint8_t>(key)];
    if (was_seen) {
      return errs::Fail(errs::Errorf("%w: duplicate key %s", kErrInvalidKey, String(key)));
    }
    was_seen = true;
  }

  const std::string digest_text = source.String();
  return st_.InTx(ctx, [&](store::Store& tx) -> errs::Result<void> {
    for (Key key : keys) {
      auto deleted =
          tx.Documents().Delete(ctx, tenant, Collection(), SourceDocumentID(key, digest_text));
      if (!deleted && !errs::Is(deleted.error(), store::kErrNotFound)) {
        return errs::Fail(
            errs::Errorf("foreigncache: delete %s batch member: %w", String(key), deleted.error()));
      }
    }
    return {};
  });
}

}  // namespace kalvento::repository::foreigncache
