/*
 * Builds the update checker from the configuration and runs single checks whose outcome goes to
 * the log. UpdateCheckerOf gives null when the key or origin is unusable, and Once does nothing on
 * null, so such an installation stays silent. Once passes the highest accepted manifest number to
 * the checker and stores a new one only after a successful check.
 */
#include "internal/services/updatecheck/update_check.h"

#include "internal/kernel/version/version.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/protocols/updateprotocol/errors.h"
#include "internal/protocols/updateprotocol/manifest.h"

namespace kalvento::updatecheck {

namespace updates = integrations::updates;

std::unique_ptr<const updates::Checker> UpdateCheckerOf(
    const config::Config& config, const std::optional<std::string>& key,
    std::shared_ptr<const httpx::RoundTripper> client) {
  if (!key || key->size() != updateprotocol::kPublicKeySize) return nullptr;
  // An origin of blanks alone counts as none.
  const std::string_view origin = textfold::TrimSpace(config.sync_base_url);
  if (origin.empty()) return nullptr;
  return std::make_unique<const updates::Checker>(
      updates::Options{.base_url = std::string(origin),
                       .key = *key,
                       .client = std::move(client),
                       .running = version::Current().version,
                       .platform = {std::string(kUpdatePlatform)},
                       .channel = {"stable"},
                       .token = {}});
}

void UpdateCheck::Once(const ctx::Context& c) {
  if (checker_ == nullptr) return;
  errs::Result<updates::State> state = checker_->Check(c, highest_.load());
  if (!state) {
    const errs::Error& err = state.error();
    if (errs::Is(err, updateprotocol::kErrSignatureInvalid)) {
      log_.Error(
          "update check: the offered manifest is NOT signed by the release key — somebody is "
          "offering this pharmacy a version nobody signed");
    } else if (errs::Is(err, updateprotocol::kErrStale)) {
      log_.Warn(
          "update check: the service offered an OLDER manifest than one already seen — a "
          "service that keeps serving an old manifest holds this pharmacy on the version it is "
          "on");
    } else {
      log_.Info("update check: no answer", "error", err.Message());
    }
    return;
  }
  // A plain store, not a maximum: it relies on Check failing with kErrStale for a lower number. It
  // comes before the availability test, so a manifest that offers nothing newer still raises the
  // number.
  highest_.store(state->number);
  if (state->available) {
    log_.Info("update check: a newer version is offered", "version", state->version, "releasedAt",
              clock::FormatRFC3339(state->released_at));
  }
}

}  // namespace kalvento::updatecheck
