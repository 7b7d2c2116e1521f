#pragma once

// Who approves a release: a pharmacist of the pharmacy, proven by the
// password checked again (internal and qualified releases) or, for a drawn
// signature, by the account the session itself signed in with. The checks
// behind both are ports; a password try is one counted attempt of the
// approvals throttle, which the caller reserves and the approval settles.
// The batch runs', the protocols' and the product types' releases and the
// orders' intake approvals all ask this one approval.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/domain/approvals/approvals.h"
#include "internal/kernel/auth/signer.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::approvals {

enum class AccountRole : std::uint8_t { kUnknown = 0, kAdmin = 1, kPharmacist = 2 };
enum class AccountSource : std::uint8_t { kUnknown = 0, kPlatform = 1, kSettings = 2 };

// The account that signs a release.
struct Account {
  std::string id{};
  std::string username{};
  AccountRole role = AccountRole::kUnknown;
  AccountSource source = AccountSource::kUnknown;
  // The tenant scope the account belongs to.
  std::string tenant{};
  friend bool operator==(const Account&, const Account&) = default;

  // Whether it may sign for scope: id and username not blank, an admin or
  // pharmacist of the platform's or the settings' accounts, and the tenant
  // equal to the scope exactly.
  bool ValidFor(const tenant::ID& scope) const;
};

struct Approver {
  // The name the release is filed under.
  std::string name{};
  Account account{};
};

// The password checked again against the credential registry; refusals are
// faults (a blank password validation.failed on "password").
class PasswordConfirmation {
 public:
  virtual ~PasswordConfirmation() = default;
  virtual errs::Result<Approver> Confirm(const ctx::Context& c, const auth::Session& session,
                                         std::string_view password) const = 0;
};

// The account the session's activity key signed in with.
class SignInIdentification {
 public:
  virtual ~SignInIdentification() = default;
  virtual errs::Result<Approver> Identify(const ctx::Context& c, const auth::Session& session,
                                          std::string_view activity_key) const = 0;
};

// One counted try of a password.
class ApprovalAttempt {
 public:
  virtual ~ApprovalAttempt() = default;
  virtual void Approved() = 0;
  // Counts the try when the refusal is of the caller's making (a fault
  // below 500); a failure of the system's gives it back.
  virtual void Refused(const errs::Error& refusal) = 0;
};

// The checks an approval may use; each may be absent (the approval that
// needs it is internal.unavailable).
struct Authorities {
  const PasswordConfirmation* passwords = nullptr;
  const SignInIdentification* sign_ins = nullptr;

  // Whether the check the method's proof needs is there: the sign-in for a
  // drawn signature, the password confirmation for every other.
  bool Offers(Method method) const;
};

struct ApprovalRequest {
  Method method = Method::kInternal;
  // The request's session; none is auth.required.
  std::optional<auth::Session> session{};
  std::string activity_key{};
  std::string_view password{};
  // The reserved try of the password (internal and qualified releases);
  // left unsettled when the approval ends before the password is checked.
  ApprovalAttempt* attempt = nullptr;
};

// The approver of a release. Drawn: the session's own signed-in account,
// valid for the session's pharmacy and with a name (authz.forbidden
// otherwise). Internal and qualified: the password confirmed, the attempt
// settled by the outcome. Refusals are the ports' faults unchanged.
errs::Result<Approver> Approve(const ctx::Context& c, const Authorities& authorities,
                               const ApprovalRequest& request);

}  // namespace kalvento::domain::approvals
