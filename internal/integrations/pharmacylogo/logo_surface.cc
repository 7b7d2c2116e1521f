#include "internal/integrations/pharmacylogo/logo_surface.h"

#include <utility>

namespace kalvento::pharmacylogo {
namespace {

domain::settings::StoredLogo StoredOf(repository::settings::Logo logo) {
  return {std::move(logo.content_type), std::move(logo.body), std::move(logo.source_url),
          logo.fetched_at};
}

// The settings handle and the logos over it, which keep references to it.
struct OwnedLogos {
  OwnedLogos(std::shared_ptr<repository::settings::Repository> repository, FetchFunc fetch,
             clock::NowFunc now)
      : settings_repository(std::move(repository)),
        settings(*settings_repository),
        logos(settings, settings, std::move(fetch), std::move(now)) {}

  std::shared_ptr<repository::settings::Repository> settings_repository;
  SettingsLogos settings;
  PharmacyLogos logos;
};

}  // namespace

errs::Result<std::optional<domain::settings::StoredLogo>> LogoSurface::Current(
    const ctx::Context& c, const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(std::optional<repository::settings::Logo> stored, logos_->Current(c, tenant));
  if (!stored) return std::nullopt;
  return StoredOf(*std::move(stored));
}

errs::Result<domain::settings::StoredLogo> LogoSurface::Refresh(const ctx::Context& c,
                                                                const tenant::ID& tenant) {
  auto refreshed = logos_->Refresh(c, tenant);
  if (!refreshed) return errs::Fail(LogoFault(refreshed.error()));
  return StoredOf(*std::move(refreshed));
}

errs::Result<void> LogoSurface::EnsureCurrent(const ctx::Context& c, const tenant::ID& tenant) {
  return logos_->EnsureCurrent(c, tenant);
}

std::shared_ptr<LogoSurface> NewLogoSurface(
    std::shared_ptr<repository::settings::Repository> settings, FetchFunc fetch,
    clock::NowFunc now) {
  auto owned = std::make_shared<OwnedLogos>(std::move(settings), std::move(fetch), std::move(now));
  return std::make_shared<LogoSurface>(std::shared_ptr<PharmacyLogos>(owned, &owned->logos));
}

}  // namespace kalvento::pharmacylogo
