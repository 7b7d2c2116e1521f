/*
 * Fetches the logo from the configured URL, stores it and reads it back for pages and labels.
 * Refresh and EnsureCurrent both take refresh_mu_, read the URL and go through RefreshLocked,
 * which trims, fetches and saves in that order. LabelLogo decodes the stored bytes anew on each
 * call. LogoFault stands apart from this path and maps the errors for the routes.
 */
#include "internal/integrations/pharmacylogo/pharmacylogo.h"

#include <optional>
#include <string>
#include <utility>

#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/apperr/field.h"
#include "internal/kernel/apperr/params.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::pharmacylogo {

errs::Result<imagefetch::Image> ProductionLogoFetcher(const ctx::Context& c, std::string_view url) {
  return imagefetch::Fetcher().Fetch(c, url);
}

namespace {

const apperr::Field& LogoURLField() {
  static const apperr::Field field = *apperr::FieldByName("pharmacy.logoUrl");
  return field;
}

// Whether the fault is the logo service's own refusal of the URL setting,
// whose field the user interface needs to point at.
bool NamesLogoURL(const apperr::Error& fault) {
  // A fault without parameters, without a "field" or with one that is not a string counts as not
  // naming the logo URL.
  if (!fault.params()) return false;
  const auto* field = fault.params()->Find("field");
  const auto* name = field ? std::get_if<std::string>(field) : nullptr;
  return name && *name == LogoURLField().String();
}

}  // namespace

errs::Error LogoFault(const errs::Error& err) {
  if (!err) return {};
  // The image errors are matched before the general apperr lookup below, so they get these codes
  // whatever else the error may carry.
  if (errs::Is(err, imagefetch::kErrFormatNotAllowed) ||
      errs::Is(err, imagefetch::kErrDataMismatch)) {
    return apperr::Invalid("validation.malformed")
        .WithParams(apperr::WithField(LogoURLField(), std::nullopt))
        .Wrap(err);
  }
  if (errs::Is(err, imagefetch::kErrNotServed)) {
    return apperr::New("partner.unreachable").Wrap(err);
  }
  if (const std::optional<apperr::Error> fault = apperr::From(err)) {
    // RefreshLocked's refusal of an empty URL takes this path: it stays validation.required and
    // keeps "pharmacy.logoUrl" as its field.
    if (NamesLogoURL(*fault)) return apperr::New(fault->code()).WithParams(fault->params());
    return apperr::New(fault->code());
  }
  return apperr::New("partner.unreachable");
}

PharmacyLogos::PharmacyLogos(LogoStore& store, LogoURLSource& urls, FetchFunc fetch,
                             clock::NowFunc now, logx::Logger log)
    : store_(store),
      urls_(urls),
      fetch_(fetch ? std::move(fetch) : FetchFunc(ProductionLogoFetcher)),
      now_(now ? std::move(now) : clock::NowFunc(clock::Now)),
      log_(std::move(log)) {}

errs::Result<repository::settings::Logo> PharmacyLogos::Refresh(const ctx::Context& c,
                                                                const tenant::ID& tenant) {
  // Locked before the URL is read, so a caller that had to wait works with the setting as it is
  // after the wait. Refresh fetches even when the URL is unchanged.
  sync::MutexLock lock(refresh_mu_);
  KV_ASSIGN_OR_RETURN(const std::string url, urls_.LogoURL(c, tenant));
  return RefreshLocked(c, tenant, url);
}

errs::Result<repository::settings::Logo> PharmacyLogos::RefreshLocked(const ctx::Context& c,
                                                                      const tenant::ID& tenant,
                                                                      std::string_view url) {
  url = textfold::TrimSpace(url);
  if (url.empty()) {
    return errs::Fail(apperr::Invalid("validation.required")
                          .WithParams(apperr::WithField(LogoURLField(), std::nullopt)));
  }
  KV_ASSIGN_OR_RETURN(imagefetch::Image image, fetch_(c, url));
  repository::settings::Logo logo{.content_type = std::move(image.content_type),
                                  .body = std::move(image.body),
                                  .source_url = std::string(url),
                                  .fetched_at = now_()};
  // Reached only after a successful fetch, so a failed one leaves the earlier logo in place. If
  // saving fails, the caller gets that error and not the image.
  KV_TRY(store_.SaveLogo(c, tenant, logo));
  return logo;
}

errs::Result<std::optional<repository::settings::Logo>> PharmacyLogos::Current(
    const ctx::Context& c, const tenant::ID& tenant) {
  return store_.Logo(c, tenant);
}

std::optional<documents::pngdecode::Image> PharmacyLogos::LabelLogo(const ctx::Context& c,
                                                                    const tenant::ID& tenant) {
  auto stored = store_.Logo(c, tenant);
  if (!stored) {
    log_.Error("app: the pharmacy logo could not be read", "tenant", tenant.String(), "error",
               stored.error().Message());
    return std::nullopt;
  }
  // JPEG and WebP logos are kept for the web pages but never printed.
  if (!*stored || (*stored)->content_type != "image/png") return std::nullopt;
  // The stored content type is only a label; decoding decides whether the bytes can be printed.
  auto image = documents::pngdecode::Decode((*stored)->body);
  if (!image) {
    log_.Warn("app: the stored pharmacy logo is not usable", "tenant", tenant.String(), "source",
              (*stored)->source_url, "error", image.error().Message());
    return std::nullopt;
  }
  return std::move(*image);
}

errs::Result<void> PharmacyLogos::EnsureCurrent(const ctx::Context& c, const tenant::ID& tenant) {
  sync::MutexLock lock(refresh_mu_);
  KV_ASSIGN_OR_RETURN(const std::string configured, urls_.LogoURL(c, tenant));
  const std::string_view url = textfold::TrimSpace(configured);
  if (url.empty()) return {};
  KV_ASSIGN_OR_RETURN(const std::optional<repository::settings::Logo> stored,
                      store_.Logo(c, tenant));
  // An empty stored body counts as no logo, so it is fetched again even when the URL matches.
  if (stored && stored->source_url == url && !stored->body.empty()) return {};
  // RefreshLocked and not Refresh, which would lock refresh_mu_ a second time while this method
  // holds it.
  KV_TRY(RefreshLocked(c, tenant, url));
  return {};
}

}  // namespace kalvento::pharmacylogo
