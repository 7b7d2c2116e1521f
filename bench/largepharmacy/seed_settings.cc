#include "bench/largepharmacy/seed_settings.h"

#include <string>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/format/format.h"
#include "internal/repository/settings/repository.h"
#include "internal/services/server/servermanagement/shared_settings.h"

namespace kalvento::bench::largepharmacy {

errs::Result<void> SetDataRefreshInterval(const ctx::Context& c, store::Store& st,
                                          const tenant::ID& pharmacy, int minutes) {
  const std::string patch = format::Sprintf(R"({"dataRefresh":{"intervalMinutes":%d}})", minutes);
  KV_TRY(servermanagement::ValidateSharedPatch(patch));
  repository::settings::Repository settings(st);
  errs::Result<repository::settings::Document> stored = settings.Load(c, pharmacy);
  if (!stored) {
    if (!apperr::HasCode(stored.error(), "resource.not_found")) return errs::Fail(stored.error());
    stored = repository::settings::NewDocument("{}");
  }
  KV_ASSIGN_OR_RETURN(const repository::settings::Document base, std::move(stored));
  KV_ASSIGN_OR_RETURN(const std::string merged,
                      servermanagement::MergeSharedJSON(base.JSON(), patch));
  KV_ASSIGN_OR_RETURN(const repository::settings::Document next, base.With(merged));
  KV_TRY(settings.Save(c, pharmacy, next));
  return {};
}

}  // namespace kalvento::bench::largepharmacy
