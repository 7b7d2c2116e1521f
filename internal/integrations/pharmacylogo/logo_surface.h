#pragma once

// The pharmacy's logo as the settings and logo routes see it, and the
// background check that keeps it current: one PharmacyLogos over the
// tenant's settings, with the route faults of LogoFault.

#include <memory>
#include <optional>

#include "internal/domain/settings/logo.h"
#include "internal/integrations/pharmacylogo/pharmacylogo.h"
#include "internal/repository/settings/repository.h"

namespace kalvento::pharmacylogo {

// What keeps the logo current, handed to the logo cycle by whoever builds
// it (usually the routes' logo service, the surface below).
class LogoKeeper {
 public:
  virtual ~LogoKeeper() = default;
  // Fetches only when the configured URL is not the stored logo's source;
  // nothing when no URL is configured.
  virtual errs::Result<void> EnsureCurrent(const ctx::Context& c, const tenant::ID& tenant) = 0;
};

// The settings handle and the logos over it, which keep references to it.
struct OwnedLogos;

class LogoSurface final : public domain::settings::LogoService, public LogoKeeper {
 public:
  explicit LogoSurface(std::unique_ptr<OwnedLogos> owned);
  ~LogoSurface() override;

  // The stored logo; nullopt when none is stored.
  errs::Result<std::optional<domain::settings::StoredLogo>> Current(
      const ctx::Context& c, const tenant::ID& tenant) override;
  // The fetched and stored logo, or the fault of LogoFault.
  errs::Result<domain::settings::StoredLogo> Refresh(const ctx::Context& c,
                                                     const tenant::ID& tenant) override;
  errs::Result<void> EnsureCurrent(const ctx::Context& c, const tenant::ID& tenant) override;

 private:
  const std::unique_ptr<OwnedLogos> owned_;
  // Safe for concurrent use.
  PharmacyLogos& logos_;
};

// The surface over the tenant's settings with a refresh lock of its own.
// Absent `fetch` means ProductionLogoFetcher, absent `now` the system clock.
std::unique_ptr<LogoSurface> NewLogoSurface(
    std::shared_ptr<repository::settings::Repository> settings, FetchFunc fetch = nullptr,
    clock::NowFunc now = nullptr);

}  // namespace kalvento::pharmacylogo
