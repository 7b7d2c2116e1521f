#pragma once

// The pairing steps of the workstation's installation view: what the page
// posts to "/api/v1/installation/network/<step>" and the pairing result it
// reads back.

#include <optional>
#include <string>

#include "internal/kernel/networksetup/networksetup.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::workstationforms {

// The body of prepare, renew and redeem: the member of staff's sign-in.
struct PairingUserBody {
  networksetup::UserCredentials user;

  static const jsonx::Fields<PairingUserBody>& JsonFields();
};

// The body of begin: the connection file's text, the workstation's name,
// the sign-in and the workstation's own account-service values (none for
// a demonstration server, which draws its own; an empty account origin is
// the one the server names).
struct PairingBeginBody {
  std::string server_connection;
  std::string device_name;
  networksetup::UserCredentials user;
  std::string account_origin;
  std::string instance_id;
  std::string instance_secret;

  ~PairingBeginBody();

  static const jsonx::Fields<PairingBeginBody>& JsonFields();
};

// The body of poll: an empty object.
struct PairingEmptyBody {
  static const jsonx::Fields<PairingEmptyBody>& JsonFields();
};

// {phase "pending", candidate}, {phase "renewal-required", reason
// "expired"} or {phase "restart-required"}.
struct PairingResult {
  std::string phase;
  std::optional<networksetup::Candidate> candidate;
  std::string reason;

  static const jsonx::Fields<PairingResult>& JsonFields();
};

PairingResult Pending(networksetup::Candidate candidate);
PairingResult RenewalRequired();
PairingResult RestartRequired();

}  // namespace kalvento::workstationforms
