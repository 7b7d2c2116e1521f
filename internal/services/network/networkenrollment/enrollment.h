#pragma once

// The server's half of pairing a workstation: once an approved pairing is
// redeemed, the member of staff who pairs the workstation signs in at the
// account service through a client acting as that workstation, and in one
// store transaction the pairing challenge is redeemed in the device
// registry, the workstation's installation identity is claimed for the
// device, its installation secret is kept as the device's credential and
// the caller's commit hook runs. The kept secret later lets the server act
// towards the account service for the workstation (AccountsFor).
//
// Per tenant, in the registry's collection "network-pairing":
//   "instance:" + instance id: {schema, deviceId, instanceId}, the claim of
//     an installation identity by one device; never removed.
//   "credential:" + device id + ":" + enrollment generation:
//     {schema, device, secret}, the secret as unpadded base64url.

#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/logx/value.h"
#include "internal/services/accounts/secret.h"
#include "internal/services/network/networkpairing/registry.h"
#include "internal/services/signin/source.h"
#include "internal/store/store.h"

namespace kalvento::jsonx {
class Writer;
}

namespace kalvento::networkenrollment {

// Tested by identity; see Service for when it keeps a cancellation or
// deadline of its cause.
inline const errs::Error kErrCredentialsUnavailable =
    errs::New("networkenrollment: credentials unavailable");

inline constexpr std::string_view kInstancePrefix = "instance:";
inline constexpr std::string_view kCredentialPrefix = "credential:";
inline constexpr std::size_t kSecretBytes = 32;
// The largest stored claim or credential record that is read.
inline constexpr std::size_t kMaxRecordBytes = 4096;
inline constexpr std::string_view kRequestRedacted = "networkenrollment.Request(redacted)";

// The account-service operations as the enrollment sees them; the sign-in
// service and its variant bound to one pharmacy implement them.
using Accounts = signin::AccountSource;
using AccountsPtr = std::shared_ptr<Accounts>;

// Builds a client acting for the workstation with that installation
// secret (32 bytes).
using Factory = std::function<errs::Result<AccountsPtr>(
    const tenant::ID& tenant, const networkpairing::Device& device, accounts::Secret secret)>;

// Runs inside the enrollment transaction after the device and its
// credential are written; its failure rolls everything back. The
// transaction may run it more than once.
using Commit = std::function<errs::Result<void>(const ctx::Context& c, store::Store& tx,
                                                const tenant::ID& tenant, std::string_view user_id,
                                                const networkpairing::Device& device)>;

// One enrollment. Holds secrets: every text, debug, log and JSON form is
// kRequestRedacted, and the code and bearer token are wiped when it goes.
struct Request {
  std::string challenge_id{};
  std::string code{};
  std::string bearer{};  // the device token the workstation will present
  // Id, instance id and name; the other members are ignored.
  networkpairing::Device device{};
  accounts::Secret secret{};
  accounts::Credentials user{};

  Request() = default;
  Request(const Request&) = default;
  Request(Request&&) = default;
  Request& operator=(const Request&) = default;
  Request& operator=(Request&&) = default;
  ~Request();

  std::string String() const { return std::string(kRequestRedacted); }
  std::string DebugString() const { return String(); }
  logx::Value LogValue() const { return logx::StringValue(kRequestRedacted); }
  friend std::ostream& operator<<(std::ostream& os, const Request& r) { return os << r.String(); }
};
void JsonWrite(jsonx::Writer& w, const Request& r);

// Keeps nothing in memory; callers build one wherever they need it.
// Failures are the registry's invalid-input or pairing-denied errors,
// kErrCredentialsUnavailable, or the faults of a refused sign-in with their
// code and parameters; after the argument checks a failure keeps the
// cancellation or deadline of its cause or of the context.
class Service {
 public:
  // The store must outlive the service.
  Service(store::Store& st, networkpairing::Clock clock, networkpairing::Entropy entropy,
          Factory factory, Commit commit);

  // Enrols the device of an approved pairing. A wrong code is refused after
  // its attempt is counted in the store; repeating a success with the same
  // request writes nothing new (the commit hook runs again).
  errs::Result<networkpairing::Device> Redeem(const ctx::Context& c, const tenant::ID& tenant,
                                              const Request& request);
  // A client acting for the paired device with its kept secret.
  errs::Result<AccountsPtr> AccountsFor(const ctx::Context& c, const tenant::ID& tenant,
                                        const networkpairing::Device& device);

 private:
  store::Store& st_;
  networkpairing::Clock clock_;
  networkpairing::Entropy entropy_;
  Factory factory_;
  Commit commit_;
};

// kErrCredentialsUnavailable when a part is missing. The store must outlive
// the service.
errs::Result<std::unique_ptr<Service>> New(store::Store& st, networkpairing::Clock clock,
                                           networkpairing::Entropy entropy, Factory factory);
errs::Result<std::unique_ptr<Service>> NewWithCommit(store::Store& st, networkpairing::Clock clock,
                                                     networkpairing::Entropy entropy,
                                                     Factory factory, Commit commit);

// Nothing when no device of the tenant claims the installation identifier;
// the registry's pairing-denied error when one does; else
// kErrCredentialsUnavailable.
errs::Result<void> RequireUnclaimedInstance(const ctx::Context& c, store::Store* st,
                                            const tenant::ID& tenant, std::string_view instance_id);

// What a failed sign-in becomes: a registered fault keeps its code and
// parameters and, of its cause, only a cancellation or deadline; anything
// else is kErrCredentialsUnavailable keeping those signals.
errs::Error AccountFailure(const errs::Error& failure);

}  // namespace kalvento::networkenrollment
