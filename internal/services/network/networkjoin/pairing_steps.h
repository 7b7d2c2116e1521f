#pragma once

// The workstation's pairing steps over its installation directory, which
// the caller holds locked: begin writes the pending record and the first
// attempt, prepare and renew draw or renew the attempt by the server's
// clock and ask for a candidate, poll reads the candidate (or says the
// request must be renewed once its window has ended by this machine's
// clock), and redeem writes the network activation and the activation
// once the server has enrolled the workstation.

#include <string>

#include "internal/kernel/networksetup/networksetup.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/ossl/secret.h"
#include "internal/protocols/workstationforms/pairing_forms.h"
#include "internal/services/network/networkjoin/server_call.h"

namespace kalvento::networkjoin {

class PairingSteps {
 public:
  PairingSteps(const ctx::Context& c, std::string dir, ossl::SecretBytes key, clock::Instant now,
               ServerCall call)
      : c_(c), dir_(std::move(dir)), key_(std::move(key)), now_(now), call_(std::move(call)) {}

  // A connection file that holds no usable server is
  // request.invalid_parameter; outside a demonstration the workstation's
  // installation id and secret are required (validation.failed at
  // "account.instanceId" and "account.instanceSecret").
  errs::Result<workstationforms::PairingResult> Begin(
      const workstationforms::PairingBeginBody& body);
  // renew asks for a fresh attempt and is refused while the current
  // window has not ended; prepare answers renewal-required once it has.
  errs::Result<workstationforms::PairingResult> Prepare(const networksetup::UserCredentials& user,
                                                        bool renew);
  errs::Result<workstationforms::PairingResult> Poll();
  errs::Result<workstationforms::PairingResult> Redeem(const networksetup::UserCredentials& user);

 private:
  template <class T>
  errs::Result<T> Call(const bootstrap::ServerConnection& server, std::string_view path,
                       const std::string& body);
  errs::Result<bootstrap::ServerConnection> Server();
  errs::Result<networksetup::EnrollmentRequest> Enrollment(
      const networksetup::UserCredentials& user);

  ctx::Context c_;
  std::string dir_;
  ossl::SecretBytes key_;
  clock::Instant now_;
  ServerCall call_;
};

}  // namespace kalvento::networkjoin
