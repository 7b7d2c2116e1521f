/*
 * Turns a tenant's stored settings document into effective settings and writes changed ones back
 * over the version that was read. Reads go through ReadMerged, which loads the bytes from the
 * store and reuses the last merge in merged_ when they match, so repeated reads skip the merge.
 * Patch works on encoded JSON members and then merges again, while EnableShowcase edits a Settings
 * copy and hands it to SaveAt. The map is shared between threads under merged_mu_, which is never
 * held during a store call or a merge.
 */
#include "internal/domain/settings/service.h"

#include "internal/domain/settings/sanitize.h"
#include "internal/domain/settings/scalars.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::domain::settings {

namespace {

bool IsObject(std::string_view raw) { return textfold::TrimSpace(raw).starts_with('{'); }

}  // namespace

// Decodes both sides into member maps and lets the patch's entries overwrite the base's. A nested
// object is replaced whole: {"a":{"x":1},"b":2} with {"a":{"y":2}} gives {"a":{"y":2},"b":2}. An
// empty base, as for a member not yet in the document, yields the patch value.
std::string MergeOneLevel(std::string_view base, std::string_view patch) {
  Members base_members;
  Members patch_members;
  if (IsObject(base) && IsObject(patch) && jsonx::Decode(base, base_members) &&
      jsonx::Decode(patch, patch_members)) {
    for (auto& [name, value] : patch_members) base_members[name] = std::move(value);
    return MustEncode(base_members);
  }
  return MustEncode(jsonx::Raw{std::string(patch)});
}

// The entry is built before the lock is taken. When two threads race, the later one wins; that
// costs at most another merge, because ReadMerged compares raw before it uses an entry.
std::shared_ptr<const Service::Merged> Service::Remember(const tenant::ID& tenant,
                                                         std::shared_ptr<const std::string> raw,
                                                         Settings settings,
                                                         std::optional<std::string> encoded) {
  auto made = std::make_shared<const Merged>(
      Merged{std::move(raw), std::move(settings), std::move(encoded)});
  sync::MutexLock lock(merged_mu_);
  merged_[tenant] = made;
  return made;
}

errs::Result<Service::MergedAt> Service::ReadMerged(const ctx::Context& ctx,
                                                    const tenant::ID& tenant) {
  if (auto valid = tenant.Validate(); !valid) {
    return errs::Fail(apperr::Internal(valid.error()));
  }
  KV_ASSIGN_OR_RETURN(StoredDocument stored, store_->Load(ctx, tenant));
  // Copying the pointer under the lock keeps the entry alive after another thread replaces it in
  // the map.
  std::shared_ptr<const Merged> last;
  {
    sync::MutexLock lock(merged_mu_);
    if (auto it = merged_.find(tenant); it != merged_.end()) last = it->second;
  }
  // The same shared copy holds the same bytes; another copy (a store
  // without one, a copy read again) is compared.
  if (last != nullptr &&
      (last->raw == stored.raw || (last->raw != nullptr && *last->raw == stored.Raw()))) {
    // The version comes from this load, not from the entry: equal bytes can have been saved again
    // under a newer version, and a save over the old one would conflict.
    return MergedAt{std::move(last), stored.version};
  }
  KV_ASSIGN_OR_RETURN(Settings settings, Merge(stored.Raw()));
  // No encoding is passed, since the stored bytes may lack members that the defaults fill in;
  // Patch encodes the settings itself when it finds none.
  return MergedAt{Remember(tenant, std::move(stored.raw), std::move(settings), std::nullopt),
                  stored.version};
}

errs::Result<Service::Current> Service::Read(const ctx::Context& ctx, const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(MergedAt read, ReadMerged(ctx, tenant));
  return Current{read.merged->settings, read.version};
}

errs::Result<std::shared_ptr<const Settings>> Service::Shared(const ctx::Context& ctx,
                                                              const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(MergedAt read, ReadMerged(ctx, tenant));
  const Settings& settings = read.merged->settings;
  // The returned pointer addresses the settings but shares ownership of the whole entry, so they
  // outlive its replacement in merged_.
  return std::shared_ptr<const Settings>(std::move(read.merged), &settings);
}

errs::Result<Settings> Service::SaveAt(const ctx::Context& ctx, const tenant::ID& tenant,
                                       std::int64_t version, Settings settings) {
  auto text = Encode(settings);
  if (!text) return errs::Fail(apperr::Internal(text.error()));
  KV_TRY(store_->Save(ctx, tenant, *text, version));
  return settings;
}

errs::Result<Settings> Service::Load(const ctx::Context& ctx, const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(Current current, Read(ctx, tenant));
  return std::move(current.settings);
}

errs::Result<Settings> Service::Patch(const ctx::Context& ctx, const tenant::ID& tenant,
                                      std::string_view patch) {
  KV_ASSIGN_OR_RETURN(MergedAt current, ReadMerged(ctx, tenant));
  // This reference stays valid to the end because current holds the entry, even once Remember puts
  // a new one in its place.
  const Merged& base = *current.merged;
  KV_ASSIGN_OR_RETURN(Members clean, Sanitize(patch, base.settings));
  // The base is the whole effective document, defaults included.
  std::string encoded_base;
  if (base.encoded) {
    encoded_base = *base.encoded;
  } else {
    auto encoded = Encode(base.settings);
    if (!encoded) return errs::Fail(apperr::Internal(encoded.error()));
    encoded_base = *std::move(encoded);
  }
  Members document;
  if (auto decoded = jsonx::Decode(encoded_base, document); !decoded) {
    return errs::Fail(apperr::Internal(decoded.error()));
  }
  for (const auto& [name, value] : clean) {
    // A member missing from the document is created here with empty text, which MergeOneLevel
    // answers with the patch value.
    jsonx::Raw& member = document[name];
    member.text = MergeOneLevel(member.text, value.text);
  }
  auto patched = jsonx::Encode(document);
  if (!patched) return errs::Fail(apperr::Internal(patched.error()));
  // A patch that leaves the effective document as it was merges to the
  // same settings and encodes to the same bytes.
  Settings merged;
  std::string text;
  if (*patched == encoded_base) {
    merged = base.settings;
    text = std::move(encoded_base);
  } else {
    // Merging again before the save means that a document which fails to merge is never written.
    KV_ASSIGN_OR_RETURN(merged, Merge(*patched));
    auto encoded = Encode(merged);
    if (!encoded) return errs::Fail(apperr::Internal(encoded.error()));
    text = *std::move(encoded);
  }
  KV_TRY(store_->Save(ctx, tenant, text, current.version));
  // What the next read loads is these bytes, which merge to these settings.
  Remember(tenant, std::make_shared<const std::string>(text), merged, text);
  return merged;
}

errs::Result<Settings> Service::EnableShowcase(const ctx::Context& ctx, const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(Current current, Read(ctx, tenant));
  Settings& s = current.settings;
  s.vododedi.source = "demo";
  s.test_mode = true;
  s.cannabis.label_enabled = true;
  s.cannabis.qr_on_label_enabled = true;
  s.cannabis.protocol_enabled = true;
  return SaveAt(ctx, tenant, current.version, std::move(s));
}

}  // namespace kalvento::domain::settings
