#include "internal/services/bootstrap/enrollment_request.h"

namespace kalvento::bootstrap {

networksetup::EnrollmentRequest EnrollmentFor(const PairingPending& pending,
                                              const PairingAttemptCurrent& attempt,
                                              networksetup::UserCredentials user) {
  networksetup::EnrollmentRequest request;
  request.account_origin = pending.account_origin;
  request.candidate_id = attempt.id;
  request.poll_secret = attempt.poll_secret;
  request.bearer = pending.bearer;
  request.instance_secret = pending.instance_secret;
  request.device = {pending.device_id, pending.instance_id, pending.device_name};
  request.user = std::move(user);
  return request;
}

}  // namespace kalvento::bootstrap
