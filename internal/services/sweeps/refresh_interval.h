#pragma once

// How often the partner data of an installation's pharmacies are refreshed.

#include <chrono>
#include <functional>

#include "internal/services/sweeps/pharmacies.h"

namespace kalvento::sweeps {

// A pharmacy's configured data-refresh interval; zero when it sets none.
using RefreshIntervalReader =
    std::function<errs::Result<std::chrono::nanoseconds>(const ctx::Context&, const tenant::ID&)>;

// The smallest positive interval any of the pharmacies configures; a
// pharmacy with zero (none) is skipped, so the result is zero only when no
// pharmacy sets one. The first failure of the list or of a read is
// returned.
errs::Result<std::chrono::nanoseconds> ConfiguredRefreshInterval(const ctx::Context& c,
                                                                 const PharmacyList& pharmacies,
                                                                 const RefreshIntervalReader& read);

}  // namespace kalvento::sweeps
