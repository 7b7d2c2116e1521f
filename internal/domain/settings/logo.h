#pragma once

// The pharmacy's logo as the settings and logo routes see it: the stored
// image and a refresh from the URL in the settings.

#include <optional>
#include <string>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::settings {

struct StoredLogo {
  std::string content_type{};
  std::string body{};
  std::string source_url{};
  clock::Instant fetched_at{};
  friend bool operator==(const StoredLogo&, const StoredLogo&) = default;
};

class LogoService {
 public:
  virtual ~LogoService() = default;
  // The stored logo; nullopt when none is stored.
  virtual errs::Result<std::optional<StoredLogo>> Current(const ctx::Context& c,
                                                          const tenant::ID& tenant) = 0;
  // Fetches the configured URL and stores the image; failures are the
  // faults the routes answer.
  virtual errs::Result<StoredLogo> Refresh(const ctx::Context& c, const tenant::ID& tenant) = 0;
};

}  // namespace kalvento::domain::settings
