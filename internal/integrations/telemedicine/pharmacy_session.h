#pragma once

// One pharmacy's dashboard session: the state of its connection and one
// adapter per family of its work over it, in one object, so that the
// adapters can hold the state and each other by reference. The adapter
// that makes the sessions owns them. Not for use outside this component
// (its tests excepted).

#include "internal/integrations/telemedicine/caches.h"
#include "internal/integrations/telemedicine/exchange.h"
#include "internal/integrations/telemedicine/mail_session.h"
#include "internal/integrations/telemedicine/session.h"
#include "internal/integrations/telemedicine/signin.h"
#include "internal/integrations/telemedicine/status_write.h"

namespace kalvento::integrations::telemedicine {

struct PharmacySession {
  PharmacySession(tenant::ID tenant, const VododediOptions& options)
      : state(std::move(tenant), options),
        exchange(state),
        sign_in(state, exchange),
        mails(state, exchange),
        status(state, exchange, sign_in, mails),
        caches(state, exchange, sign_in, status) {}
  PharmacySession(const PharmacySession&) = delete;
  PharmacySession& operator=(const PharmacySession&) = delete;

  Session state;
  Exchange exchange;
  SignIn sign_in;
  Mails mails;
  StatusWrites status;
  Caches caches;
};

}  // namespace kalvento::integrations::telemedicine
