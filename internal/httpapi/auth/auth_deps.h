#pragma once

// What the sign-in, session, account and session-policy routes reach. The
// handler fills it from its options; the members keep the options' names.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/domain/settings/roster.h"
#include "internal/domain/stations/binding.h"
#include "internal/httpapi/auth/deps.h"
#include "internal/httpapi/chain/session.h"
#include "internal/kernel/auth/throttle.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/logx/logger.h"
#include "internal/services/signin/account_sessions.h"
#include "internal/services/signin/source.h"
#include "internal/services/syncclient/avatars.h"
#include "internal/store/changefeed/feed.h"

namespace kalvento::setup {
class Repository;
}

namespace kalvento::httpapi {

struct AuthDeps {
  std::optional<logx::Logger> logger;  // the process default when absent
  std::optional<SessionOptions> sessions;
  std::shared_ptr<domain::stations::WorkstationBinding> workstation;  // optional
  // The name a registered station has, empty for one the pharmacy does not
  // know; the session view shows it beside the station's id. Optional.
  std::function<std::string(const ctx::Context&, const tenant::ID&, std::string_view)>
      station_label;
  // The device of a per-workstation handler; empty on every other.
  std::string activity_device_id;
  bool setup_server = false;
  std::shared_ptr<signin::AccountSource> sign_in;                   // optional
  std::optional<auth::Throttle> login_throttle;                     // kind login
  std::optional<auth::Throttle> password_throttle;                  // kind password
  std::shared_ptr<signin::AccountSessionService> account_sessions;  // optional
  domain::settings::AccountRoster* roster = nullptr;
  // The pharmacy's language; without it the set-up record's.
  std::function<std::string(const ctx::Context&)> pharmacy_language;
  std::shared_ptr<const setup::Repository> setup_record;  // optional
  AccountsDeps accounts;
  std::shared_ptr<signin::AccountSource> account_profiles;  // optional
  syncclient::AvatarService* avatars = nullptr;             // optional
  // Told of account changes made at an outside service.
  store::changefeed::ChangePublisher* change_publisher = nullptr;  // optional
};

}  // namespace kalvento::httpapi
