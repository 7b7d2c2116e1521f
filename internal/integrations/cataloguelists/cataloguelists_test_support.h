#pragma once

// What the tests over the office delivery digest share: a keyed scope and a
// set-up pool whose simulated shop has the key as it stands.

#include <memory>
#include <string>

#include "internal/integrations/shoppool/pool.h"
#include "internal/platform/ossl/secret.h"
#include "internal/platform/sourceid/sourceid.h"

namespace kalvento::integrations::cataloguelists::cataloguetest {

inline sourceid::Scope KeyedScope() {
  return *sourceid::Scope::FromKey(std::string(sourceid::kScopeKeySize, 'd'));
}

// A set-up pool whose pharmacies' simulated shop has the key as it stands.
inline errs::Result<std::shared_ptr<shoppool::ShopPool>> KeyedPool(const std::string& key) {
  return shoppool::ShopPool::New(
      {.config_for = [&key](const ctx::Context&, const tenant::ID&) -> errs::Result<shop::Config> {
         shop::Config config;
         config.api_key = ossl::SecretBytes(key);
         config.forced = shop::Mode::kSimulated;
         return config;
       },
       .now = [] { return clock::Instant{}; },
       .zone = clock::UTC(),
       .scope = KeyedScope()});
}

}  // namespace kalvento::integrations::cataloguelists::cataloguetest
