#pragma once

// The dashboard sign-in of a session: the sign-in flow with its breaker,
// the pharmacy discovery that completes a sign-in, what a credential change
// does to a session, and the gated operations that take the connection
// gate (and sign in) first. Not for use outside this component (its tests
// excepted).

#include <functional>
#include <string>
#include <string_view>

#include "internal/integrations/telemedicine/exchange.h"
#include "internal/integrations/telemedicine/session.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::integrations::telemedicine {

class SignIn {
 public:
  SignIn(Session& session, Exchange& exchange) : s_(session), x_(exchange) {}

  // Signs in unless signed in; refused at once while the breaker holds the
  // account or the address.
  errs::Result<void> Login(const ctx::Context& c);
  // Learns the dashboard's pharmacy id and the profile; strictly (the
  // profile refresh) only a profile that names the pharmacy counts, and a
  // failing start page read is answered as it failed.
  errs::Result<void> DiscoverPharmacy(const ctx::Context& c, bool strict = false);
  // Takes the next credentials into use: the old account's lists are
  // dropped from memory and the sign-in with them.
  errs::Result<void> Reconfigure(const ctx::Context& c, const Credentials& next);

  // fn as the background holder of the gate, under the context an
  // interactive caller cancels; the gate goes back on every way out. A
  // background caller that gets the gate while an interactive one waits
  // gives it back at once with ctx::kCanceled.
  errs::Result<void> BackgroundGated(
      const ctx::Context& c, const std::function<errs::Result<void>(const ctx::Context&)>& fn);
  // A gated interactive operation: the gate, the sign-in, then fn; the
  // gate is given back on every way out.
  errs::Result<void> Gated(const ctx::Context& c, const std::function<errs::Result<void>()>& fn);
  // Gated, with a failing sign-in answered as its fault (the gate's error
  // stays as it is).
  errs::Result<void> SignedInGated(const ctx::Context& c,
                                   const std::function<errs::Result<void>()>& fn);

 private:
  errs::Result<void> PerformLogin(const ctx::Context& c);
  errs::Result<std::string> CSRFToken(const ctx::Context& c);
  errs::Result<void> PostCredentials(const ctx::Context& c, std::string_view token);
  errs::Result<void> ConfirmSession(const ctx::Context& c);
  std::string Fingerprint(const Credentials& creds) const;

  Session& s_;
  Exchange& x_;
};

}  // namespace kalvento::integrations::telemedicine
