#include "internal/domain/settings/service.h"

#include "internal/domain/settings/sanitize.h"
#include "internal/domain/settings/scalars.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::domain::settings {

namespace {

bool IsObject(std::string_view raw) { return textfold::TrimSpace(raw).starts_with('{'); }

}  // namespace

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

errs::Result<Service::Current> Service::Read(const ctx::Context& ctx, const tenant::ID& tenant) {
  if (auto valid = tenant.Validate(); !valid) {
    return errs::Fail(apperr::Internal(valid.error()));
  }
  KV_ASSIGN_OR_RETURN(StoredDocument stored, store_->Load(ctx, tenant));
  std::shared_ptr<const Merged> last;
  {
    sync::MutexLock lock(merged_mu_);
    if (auto it = merged_.find(tenant); it != merged_.end()) last = it->second;
  }
  if (last != nullptr && last->raw == stored.raw) return Current{last->settings, stored.version};
  KV_ASSIGN_OR_RETURN(Settings settings, Merge(stored.raw));
  auto made = std::make_shared<const Merged>(Merged{std::move(stored.raw), settings});
  sync::MutexLock lock(merged_mu_);
  merged_[tenant] = std::move(made);
  return Current{std::move(settings), stored.version};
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
  KV_ASSIGN_OR_RETURN(Current current, Read(ctx, tenant));
  KV_ASSIGN_OR_RETURN(Members clean, Sanitize(patch, current.settings));
  // The base is the whole effective document, defaults included.
  auto encoded = Encode(current.settings);
  Members document;
  if (!encoded) return errs::Fail(apperr::Internal(encoded.error()));
  if (auto decoded = jsonx::Decode(*encoded, document); !decoded) {
    return errs::Fail(apperr::Internal(decoded.error()));
  }
  for (const auto& [name, value] : clean) {
    jsonx::Raw& base = document[name];
    base.text = MergeOneLevel(base.text, value.text);
  }
  auto patched = jsonx::Encode(document);
  if (!patched) return errs::Fail(apperr::Internal(patched.error()));
  KV_ASSIGN_OR_RETURN(Settings merged, Merge(*patched));
  return SaveAt(ctx, tenant, current.version, std::move(merged));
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
