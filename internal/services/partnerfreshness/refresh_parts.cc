/*
 * Gathers one tenant's freshness inputs from optional sources into a single named list, and runs
 * the shop's full refresh through the same pool of bound adapters. Parts asks the sources in a
 * fixed order; a failure ends the call and drops what was collected, except that an unconfigured
 * dashboard only leaves its parts out. The small classes at the top narrow concrete objects to
 * this module's ports, and their factories pass null through, because a null pointer is how the
 * options say that a source is absent.
 */
#include "internal/services/partnerfreshness/refresh_parts.h"

#include <string>

#include "internal/integrations/shop/surfaces.h"
#include "internal/integrations/shoppool/pool.h"
#include "internal/integrations/telemedicine/errors.h"
#include "internal/integrations/telemedicine/vododedi.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::services::partnerfreshness {

namespace shop = integrations::shop;
namespace shoppool = integrations::shoppool;
namespace telemedicine = integrations::telemedicine;

namespace {

namespace analytics = domain::analytics;

// Forwards without testing the pointer, so it must not be built around null; MasterDataOf checks
// that first.
class ServerPharmacy final : public PharmacyMasterData {
 public:
  explicit ServerPharmacy(std::shared_ptr<servermanagement::Pharmacy> pharmacy)
      : pharmacy_(std::move(pharmacy)) {}
  errs::Result<void> RefreshHeld(const ctx::Context& c, const tenant::ID& tenant) override {
    return pharmacy_->RefreshHeld(c, tenant);
  }
  errs::Result<servermanagement::PharmacySourceStatus> SourceStatus(
      const ctx::Context& c, const tenant::ID& tenant) override {
    return pharmacy_->SourceStatus(c, tenant);
  }

 private:
  const std::shared_ptr<servermanagement::Pharmacy> pharmacy_;
};

class AdapterFreshness final : public TelemedicineFreshness {
 public:
  explicit AdapterFreshness(std::shared_ptr<telemedicine::Vododedi> adapter)
      : adapter_(std::move(adapter)) {}
  errs::Result<std::vector<clock::Instant>> PrescriptionFetchTimes(
      const ctx::Context& c, const tenant::ID& tenant) override {
    return adapter_->PrescriptionFetchTimes(c, tenant);
  }
  std::chrono::nanoseconds CacheWindow() const override { return adapter_->CacheWindow(); }
  errs::Result<std::vector<clock::Instant>> CatalogueFetchTimes(const ctx::Context& c,
                                                                const tenant::ID& tenant) override {
    return adapter_->CatalogueFetchTimes(c, tenant);
  }
  std::chrono::nanoseconds CatalogueCacheWindow() const override {
    return adapter_->CatalogueCacheWindow();
  }

 private:
  const std::shared_ptr<telemedicine::Vododedi> adapter_;
};

// For sources that report fetch times but no cache window of their own; the default warning window
// stands in.
analytics::FreshnessInput Windowed(std::vector<clock::Instant> fetched_at) {
  return {.cache_window = analytics::kDefaultStaleWarningWindow,
          .fetched_at = std::move(fetched_at)};
}

}  // namespace

std::shared_ptr<PharmacyMasterData> MasterDataOf(std::shared_ptr<servermanagement::Pharmacy> p) {
  // Null must stay null: a wrapper around it would pass the presence test in Parts and then be
  // dereferenced in SourceStatus.
  if (!p) return nullptr;
  return std::make_shared<ServerPharmacy>(std::move(p));
}

std::shared_ptr<TelemedicineFreshness> FreshnessOf(
    std::shared_ptr<telemedicine::Vododedi> adapter) {
  // Keeps absence visible to TelemedicineWindows, which answers a null source with default inputs.
  if (!adapter) return nullptr;
  return std::make_shared<AdapterFreshness>(std::move(adapter));
}

// Reads both lists even when the first read fails, so that the caller sees both errors at once.
errs::Result<TelemedicineInputs> TelemedicineWindows(const ctx::Context& c,
                                                     TelemedicineFreshness* source,
                                                     const tenant::ID& tenant) {
  TelemedicineInputs inputs;
  if (!source) return inputs;
  std::vector<errs::Error> failures;
  inputs.prescriptions.cache_window = source->CacheWindow();
  if (auto times = source->PrescriptionFetchTimes(c, tenant)) {
    inputs.prescriptions.fetched_at = std::move(*times);
  } else {
    failures.push_back(times.error());
  }
  inputs.catalogue.cache_window = source->CatalogueCacheWindow();
  if (auto times = source->CatalogueFetchTimes(c, tenant)) {
    inputs.catalogue.fetched_at = std::move(*times);
  } else {
    failures.push_back(times.error());
  }
  // One failure is enough to withhold both inputs: if prescriptions give three times and the
  // catalogue read fails, the three times are dropped and the error is returned.
  if (!failures.empty()) return errs::Fail(errs::Join(std::move(failures)));
  return inputs;
}

errs::Result<NamedInputs> FreshnessParts::Parts(const ctx::Context& c, const tenant::ID& tenant) {
  // Tested before any source is asked, so a switched-off shop also hides the inbox, dashboard,
  // pharmacy and user-interface parts.
  if (options_.mode == shop::Mode::kOff) {
    return NamedInputs{{.name = "orders", .input = {.sync_switched_off = true}}};
  }
  NamedInputs parts;
  if (options_.pool) {
    KV_ASSIGN_OR_RETURN(shoppool::ShopBinding binding, options_.pool->BoundAdapters(c, tenant));
    shop::FreshnessInputs shop_parts = binding.adapters->Freshness(c, tenant);
    // This error travels inside the struct rather than in a Result, so the macro does not catch it
    // and it has to be tested before the parts are taken.
    if (shop_parts.err) return errs::Fail(shop_parts.err);
    parts = std::move(shop_parts.parts);
  }
  if (options_.office) {
    KV_ASSIGN_OR_RETURN(std::vector<clock::Instant> times, options_.office(c, tenant));
    parts.push_back({.name = "order-inbox", .input = Windowed(std::move(times))});
  }
  // The prescription source is only tested for presence here; the times come from rx_freshness.
  // With the first set and the second null, both parts are still listed, without fetch times.
  if (options_.rx_source) {
    auto windows = TelemedicineWindows(c, options_.rx_freshness.get(), tenant);
    if (windows) {
      parts.push_back({.name = "prescriptions", .input = std::move(windows->prescriptions)});
      parts.push_back({.name = "telemedicine-catalogue", .input = std::move(windows->catalogue)});
    } else if (!telemedicine::Unconfigured(windows.error())) {
      return errs::Fail(windows.error());
    }
  }
  if (options_.pharmacy) {
    KV_ASSIGN_OR_RETURN(servermanagement::PharmacySourceStatus status,
                        options_.pharmacy->SourceStatus(c, tenant));
    // The pharmacy has one sync time, so its list holds exactly one entry; a demonstration
    // installation is reported as switched off.
    analytics::FreshnessInput input = Windowed({status.fetched_at});
    input.sync_switched_off = status.demo;
    parts.push_back({.name = "pharmacy", .input = std::move(input)});
  }
  if (options_.ui_parts) {
    KV_ASSIGN_OR_RETURN(NamedInputs ui, options_.ui_parts(c, tenant));
    for (auto& part : ui) parts.push_back(std::move(part));
  }
  return parts;
}

errs::Result<void> ArchiveFullRefresh::RefreshFull(const ctx::Context& c,
                                                   const tenant::ID& tenant) {
  // A missing pool is an error here, whereas Parts merely leaves the shop's parts out.
  if (!pool_) return errs::Fail(apperr::New("internal.unavailable"));
  KV_ASSIGN_OR_RETURN(shoppool::ShopBinding binding, pool_->BoundAdapters(c, tenant));
  // A failed refresh returns its own error; a successful call yielding false means the adapter
  // does not support the refresh, which is reported as a bad "window" parameter.
  KV_ASSIGN_OR_RETURN(const bool supported, binding.adapters->RefreshFull(c, tenant));
  if (!supported) {
    return errs::Fail(
        apperr::Invalid("request.invalid_parameter").WithParams(apperr::ParameterParam("window")));
  }
  return {};
}

}  // namespace kalvento::services::partnerfreshness
