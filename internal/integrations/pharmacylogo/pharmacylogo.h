#pragma once

// The pharmacy's logo, named by URL in its settings: fetched on demand or
// when the URL changed, stored with the settings, handed to the patient
// labels as a decoded PNG, and the fault the logo routes answer for a failed
// fetch. Nothing is cached in memory: the stored logo is the only copy.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "internal/documents/pngdecode/pngdecode.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/imagefetch/imagefetch.h"
#include "internal/platform/logx/logger.h"
#include "internal/platform/sync/sync.h"
#include "internal/repository/settings/records.h"
#include "internal/repository/settings/repository.h"

namespace kalvento::pharmacylogo {

// One fetch through a guarded client with the production defaults: the
// system resolver, public addresses only and the system's trusted roots.
errs::Result<imagefetch::Image> ProductionLogoFetcher(const ctx::Context& c, std::string_view url);

// The fault for a failed logo fetch or refresh (absent for an absent error):
// an image of a refused type or with bytes that do not match it is
// validation.malformed of "pharmacy.logoUrl", an image that was not served
// partner.unreachable, both keeping the cause. The service's own refusal of
// the logo URL setting keeps the field it names, so the user is shown what to
// fix. Any other fault passes by its code alone, so that its parameters and
// cause stay inside; everything else,
// transport failures included, is partner.unreachable without cause.
errs::Error LogoFault(const errs::Error& err);

// The tenant's stored logo (the settings repository fills it).
class LogoStore {
 public:
  virtual ~LogoStore() = default;
  // nullopt when none is stored.
  virtual errs::Result<std::optional<repository::settings::Logo>> Logo(
      const ctx::Context& c, const tenant::ID& tenant) = 0;
  virtual errs::Result<void> SaveLogo(const ctx::Context& c, const tenant::ID& tenant,
                                      const repository::settings::Logo& logo) = 0;
};

// The logo URL as configured (the settings repository fills it).
class LogoURLSource {
 public:
  virtual ~LogoURLSource() = default;
  virtual errs::Result<std::string> LogoURL(const ctx::Context& c, const tenant::ID& tenant) = 0;
};

// The store and URL source over the tenant's settings.
class SettingsLogos final : public LogoStore, public LogoURLSource {
 public:
  explicit SettingsLogos(repository::settings::Repository& settings) : settings_(settings) {}

  errs::Result<std::optional<repository::settings::Logo>> Logo(const ctx::Context& c,
                                                               const tenant::ID& tenant) override {
    return settings_.Logo(c, tenant);
  }
  errs::Result<void> SaveLogo(const ctx::Context& c, const tenant::ID& tenant,
                              const repository::settings::Logo& logo) override {
    return settings_.SaveLogo(c, tenant, logo);
  }
  errs::Result<std::string> LogoURL(const ctx::Context& c, const tenant::ID& tenant) override {
    return settings_.LogoURL(c, tenant);
  }

 private:
  repository::settings::Repository& settings_;
};

using FetchFunc =
    std::function<errs::Result<imagefetch::Image>(const ctx::Context& c, std::string_view url)>;

// Refresh and EnsureCurrent of one PharmacyLogos exclude each other, so a
// manual refresh and a background pass never fetch at the same time;
// Current and LabelLogo take no lock. The store and URL source must outlive
// it and be safe for concurrent use.
class PharmacyLogos {
 public:
  // Absent `fetch` means ProductionLogoFetcher, absent `now` the system clock.
  PharmacyLogos(LogoStore& store, LogoURLSource& urls, FetchFunc fetch = nullptr,
                clock::NowFunc now = nullptr, logx::Logger log = {});

  // Fetches the configured URL and stores the image. An empty URL is
  // validation.required of "pharmacy.logoUrl"; fetch errors come back
  // unchanged (LogoFault turns them into route faults).
  errs::Result<repository::settings::Logo> Refresh(const ctx::Context& c, const tenant::ID& tenant);
  // The stored logo straight from the store; nullopt when none is stored.
  errs::Result<std::optional<repository::settings::Logo>> Current(const ctx::Context& c,
                                                                  const tenant::ID& tenant);
  // The stored logo as a decoded PNG for the patient labels; never fails.
  // Only a stored "image/png" is used; a read or decoding failure is logged
  // and the label goes without logo.
  std::optional<documents::pngdecode::Image> LabelLogo(const ctx::Context& c,
                                                       const tenant::ID& tenant);
  // Fetches only when a URL is configured and the stored logo is missing,
  // empty or from another URL: an unchanged URL is never fetched again.
  errs::Result<void> EnsureCurrent(const ctx::Context& c, const tenant::ID& tenant);

 private:
  errs::Result<repository::settings::Logo> RefreshLocked(const ctx::Context& c,
                                                         const tenant::ID& tenant,
                                                         std::string_view url)
      KV_REQUIRES(refresh_mu_);

  // One refresh at a time: a second waits and finds the first one's logo.
  sync::Mutex refresh_mu_;
  LogoStore& store_;
  LogoURLSource& urls_;
  FetchFunc fetch_ KV_GUARDED_BY(refresh_mu_);
  clock::NowFunc now_;
  logx::Logger log_;
};

}  // namespace kalvento::pharmacylogo
