#pragma once

// Outside services played by stand-ins on this machine: the pharmacy run of
// the development scripts, where the account service, the shop platform and
// the pharmacy dashboard are local programs, and the tests of a pharmacy's
// own installation. The stand-ins' certificates chain to roots of their own
// and the account stand-in signs with keys of its own, so an installation
// that talks to them trusts exactly those, and its partner traffic reaches
// names under ".test" on this machine and nothing else.

#include <memory>
#include <optional>

#include "internal/integrations/telemedicine/pacing/clock.h"
#include "internal/kernel/config/lookup.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/client.h"
#include "internal/platform/sync/sync.h"
#include "internal/platform/transport/transport.h"
#include "internal/services/accounts/keys.h"

namespace kalvento::standins {

struct StandIns {
  httpx::CertPool roots;
  accounts::KeySet account_keys;
};

// The stand-ins the environment names: KALVENTO_STAND_IN_ROOTS_FILE (a PEM
// file) and KALVENTO_STAND_IN_ACCOUNT_KEYS (the account stand-in's key set,
// "keyId:key,..."); none when neither is set. Refused in production, and
// when only one of the two is set or either is unreadable.
errs::Result<std::optional<StandIns>> StandInsFromEnvironment(const config::Lookup& lookup,
                                                              bool production);

// The way out to the stand-ins: every name under ".test" resolves to
// 127.0.0.1, no other name resolves, only 127.0.0.1 is reachable, and the
// stand-ins' roots are the only ones trusted.
transport::Transport StandInTransport(const StandIns& stand_ins);
std::unique_ptr<const transport::Transport> StandInWayOut(const StandIns& stand_ins);

// The partner traffic's pace toward stand-ins on this machine: the gaps
// that spare a real platform keep their order but take no time, a wait
// moving this clock's time on instead. Any number of tasks may use one.
class StandInPacing final : public ::kalvento::integrations::telemedicine::pacing::Clock {
 public:
  clock::Instant Now() override;
  errs::Error Sleep(const ctx::Context& c, std::chrono::nanoseconds d) override;

 private:
  sync::Mutex mu_;
  std::chrono::nanoseconds skipped_ KV_GUARDED_BY(mu_){0};
};

}  // namespace kalvento::standins
