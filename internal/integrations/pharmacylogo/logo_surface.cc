/*
 * Joins the logo service to the settings repository and turns its results into the records the
 * routes use. LogoSurface owns the repository handle, the adapter over it and the PharmacyLogos in
 * one OwnedLogos, and forwards each call. Only Refresh translates its errors through LogoFault;
 * Current and EnsureCurrent return them as they come.
 */
#include "internal/integrations/pharmacylogo/logo_surface.h"

#include <utility>

namespace kalvento::pharmacylogo {
namespace {

domain::settings::StoredLogo StoredOf(repository::settings::Logo logo) {
  return {std::move(logo.content_type), std::move(logo.body), std::move(logo.source_url),
          logo.fetched_at};
}

}  // namespace

// The member order matters: `settings` refers to the repository and `logos` refers to `settings`,
// so each is built after what it uses and destroyed before it.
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

// Reads through owned_, which is declared before logos_ and so is already set; `owned` must not be
// null.
LogoSurface::LogoSurface(std::unique_ptr<OwnedLogos> owned)
    : owned_(std::move(owned)), logos_(owned_->logos) {}

// Defined here because OwnedLogos is complete only in this file, and unique_ptr needs the complete
// type to delete it.
LogoSurface::~LogoSurface() = default;

errs::Result<std::optional<domain::settings::StoredLogo>> LogoSurface::Current(
    const ctx::Context& c, const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(std::optional<repository::settings::Logo> stored, logos_.Current(c, tenant));
  if (!stored) return std::nullopt;
  return StoredOf(*std::move(stored));
}

errs::Result<domain::settings::StoredLogo> LogoSurface::Refresh(const ctx::Context& c,
                                                                const tenant::ID& tenant) {
  auto refreshed = logos_.Refresh(c, tenant);
  if (!refreshed) return errs::Fail(LogoFault(refreshed.error()));
  return StoredOf(*std::move(refreshed));
}

errs::Result<void> LogoSurface::EnsureCurrent(const ctx::Context& c, const tenant::ID& tenant) {
  return logos_.EnsureCurrent(c, tenant);
}

std::unique_ptr<LogoSurface> NewLogoSurface(
    std::shared_ptr<repository::settings::Repository> settings, FetchFunc fetch,
    clock::NowFunc now) {
  return std::make_unique<LogoSurface>(
      std::make_unique<OwnedLogos>(std::move(settings), std::move(fetch), std::move(now)));
}

}  // namespace kalvento::pharmacylogo
