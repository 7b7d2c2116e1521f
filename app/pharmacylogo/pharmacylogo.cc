#include "app/pharmacylogo/pharmacylogo.h"

#include <optional>

#include "internal/apperr/apperr.h"
#include "internal/apperr/field.h"
#include "internal/apperr/params.h"

namespace kalvento::app::pharmacylogo {

errs::Result<imagefetch::Image> ProductionLogoFetcher(const ctx::Context& c, std::string_view url) {
  return imagefetch::Fetcher().Fetch(c, url);
}

errs::Error LogoFault(const errs::Error& err) {
  if (!err) return {};
  if (errs::Is(err, imagefetch::kErrFormatNotAllowed) ||
      errs::Is(err, imagefetch::kErrDataMismatch)) {
    static const apperr::Field field = *apperr::FieldByName("pharmacy.logoUrl");
    return apperr::Invalid("validation.malformed")
        .WithParams(apperr::WithField(field, std::nullopt))
        .Wrap(err);
  }
  if (errs::Is(err, imagefetch::kErrNotServed)) {
    return apperr::New("partner.unreachable").Wrap(err);
  }
  if (const std::optional<apperr::Error> fault = apperr::From(err)) {
    return apperr::New(fault->code());
  }
  return apperr::New("partner.unreachable");
}

}  // namespace kalvento::app::pharmacylogo
