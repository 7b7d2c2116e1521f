#pragma once

// The server's side of pairing a workstation. A workstation that is not
// paired yet asks for the candidate window, registers itself as a candidate
// with the credentials of a member of staff (prepare), polls until a server
// administrator has approved it in the console (list, approve), and redeems
// the approval, which enrols it as a paired device of the pharmacy; the
// first redeem of a server also binds the server to that pharmacy. Every
// pool change is a read-modify-write at the version read, inside one store
// transaction, and every operation reads its clock once and keeps the
// pool's high-water mark even when it refuses.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/kernel/networksetup/networksetup.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/logx/value.h"
#include "internal/platform/sync/sync.h"
#include "internal/services/accounts/client.h"
#include "internal/services/accounts/secret.h"
#include "internal/services/network/networkenrollment/enrollment.h"
#include "internal/services/network/networkpairing/pool.h"
#include "internal/services/network/networkpairing/registry.h"
#include "internal/services/server/serveradmin/sessions.h"
#include "internal/services/server/servermanagement/bound.h"
#include "internal/services/server/servermanagement/state.h"
#include "internal/store/store.h"

namespace kalvento::jsonx {
class Writer;
}

namespace kalvento::servermanagement {

class DataGate;

// The administrator session's idle window for list and approve.
inline constexpr std::chrono::seconds kPairingAdminIdle{900};
// The longest AccountOrigin waits for the management configuration.
inline constexpr std::chrono::seconds kAccountOriginReadLimit{5};
inline constexpr std::size_t kMaxCandidateEmail = 320;
inline constexpr std::size_t kMaxCandidatePassword = 1024;
inline constexpr std::size_t kMaxCandidateCode = 128;

// Builds an account-service client from a client configuration.
using PairingClientBuilder =
    std::function<errs::Result<std::shared_ptr<const accounts::Client>>(accounts::Config config)>;

// The account service the server's workstations use.
struct PairingAuthority {
  // The configured https origin.
  std::string origin{};
  PairingClientBuilder build_client{};
};

// A client of the account service acting as the workstation's installation
// (its instance id, secret and name); internal.unavailable when the
// builder refuses.
errs::Result<std::shared_ptr<const accounts::Client>> DeviceAccountClient(
    const PairingAuthority& authority, const networkpairing::Device& device,
    const accounts::Secret& secret);

// The account operations acting for one enrolled workstation: on the
// demonstration tenant the built-in demonstration sign-in, else a client of
// the authority's account service held to the tenant. The enrollment signs
// its member of staff in through them, and the network runtime serves the
// workstation's sign-ins with them.
// The store must outlive the factory.
networkenrollment::Factory DeviceAccountFactory(store::Store& st, PairingAuthority authority);

inline constexpr std::string_view kCandidateRequestRedacted =
    "servermanagement.CandidateRequest(redacted)";
inline constexpr std::string_view kCandidateStatusRedacted =
    "servermanagement.CandidateStatus(redacted)";

// The body of prepare and redeem. Holds secrets: the text and debug forms
// are kCandidateRequestRedacted, the log and JSON forms "[redacted]", and
// the poll secret and bearer token are wiped when it goes.
struct CandidateRequest {
  std::string id{};           // a candidate id
  std::string poll_secret{};  // unpadded base64url of 32 bytes
  std::string bearer{};       // the device token the workstation chose
  // Id, instance id and name; the enrolment members empty.
  networkpairing::Device device{};
  accounts::Secret secret{};  // the installation's instance secret, 32 bytes
  accounts::Credentials user{};

  CandidateRequest() = default;
  CandidateRequest(const CandidateRequest&) = default;
  CandidateRequest(CandidateRequest&&) = default;
  CandidateRequest& operator=(const CandidateRequest&) = default;
  CandidateRequest& operator=(CandidateRequest&&) = default;
  ~CandidateRequest();

  std::string String() const { return std::string(kCandidateRequestRedacted); }
  std::string DebugString() const { return String(); }
  logx::Value LogValue() const { return logx::StringValue(networksetup::kRedactedLogValue); }
  friend std::ostream& operator<<(std::ostream& os, const CandidateRequest& r) {
    return os << r.String();
  }
};
void JsonWrite(jsonx::Writer& w, const CandidateRequest& r);

// A candidate as prepare answers it and the console lists it.
using CandidateView = networksetup::Candidate;

// The answer to a poll: the view and, once approved, the challenge.
struct CandidateStatus {
  CandidateView candidate{};
  std::optional<networkpairing::Challenge> challenge{};

  std::string String() const { return std::string(kCandidateStatusRedacted); }
  std::string DebugString() const { return String(); }
  logx::Value LogValue() const { return logx::StringValue(networksetup::kRedactedLogValue); }
  friend std::ostream& operator<<(std::ostream& os, const CandidateStatus& s) {
    return os << s.String();
  }
};
void JsonWrite(jsonx::Writer& w, const CandidateStatus& s);

// What the network-setup routes call.
class NetworkPairingService {
 public:
  virtual ~NetworkPairingService() = default;
  virtual errs::Result<networksetup::CandidateWindow> CandidateWindow(const ctx::Context& c) = 0;
  virtual std::string AccountOrigin() = 0;
  virtual errs::Result<CandidateStatus> Poll(const ctx::Context& c, std::string_view id,
                                             std::string_view poll_secret) = 0;
  virtual errs::Result<CandidateView> Prepare(const ctx::Context& c,
                                              const CandidateRequest& request) = 0;
  virtual errs::Result<networkpairing::Device> Redeem(const ctx::Context& c,
                                                      const CandidateRequest& request) = 0;
};

class Pairing;

// internal.unavailable without a clock, random source, builder or sessions,
// or for an origin that breaks the pairing origin rule. The store must
// outlive the pairing.
errs::Result<std::unique_ptr<Pairing>> NewPairing(store::Store& st, std::string account_origin,
                                                  PairingClientBuilder build_client,
                                                  std::shared_ptr<serveradmin::Sessions> admins,
                                                  networkpairing::Clock clock,
                                                  networkpairing::Entropy entropy);

// Shared by the network-setup and console routes. Every fault passes the
// pairing failure mapping: refusals are authz.forbidden, a full pool
// resource.locked, set-up not done setup.incomplete, the account service's
// refusals keep their code and parameters, everything else is
// internal.unavailable (still showing a cancellation or deadline).
class Pairing final : public NetworkPairingService {
 public:
  Pairing(const Pairing&) = delete;
  Pairing& operator=(const Pairing&) = delete;

  // Given once by the composition root; without it redeem takes no gate.
  void SetDataGate(std::shared_ptr<DataGate> gate);

  // The account operations of the pharmacy's enrolled workstations, over
  // the same account service the pairing used.
  networkenrollment::Factory DeviceAccounts() const {
    return DeviceAccountFactory(st_, authority_);
  }

  // The server time, the expiry a new candidate gets and the origin
  // workstations must use.
  errs::Result<networksetup::CandidateWindow> CandidateWindow(const ctx::Context& c) override;
  // The origin workstations must use; empty when the configuration cannot
  // be read within kAccountOriginReadLimit.
  std::string AccountOrigin() override;
  // Registers the candidate after its account was verified at the account
  // service; a repeated prepare answers the stored view.
  errs::Result<CandidateView> Prepare(const ctx::Context& c,
                                      const CandidateRequest& request) override;
  // The live candidates, for the console.
  errs::Result<std::vector<CandidateView>> List(const ctx::Context& c, std::string_view token);
  // Issues the candidate's pairing challenge once.
  errs::Result<void> Approve(const ctx::Context& c, std::string_view token, std::string_view id);
  // The workstation's own view of its candidate, proven by the poll secret.
  errs::Result<CandidateStatus> Poll(const ctx::Context& c, std::string_view id,
                                     std::string_view poll_secret) override;
  // Enrols the approved candidate's device and marks the candidate
  // consumed; the first redeem of an unbound server binds it to the
  // pharmacy in the same transaction.
  errs::Result<networkpairing::Device> Redeem(const ctx::Context& c,
                                              const CandidateRequest& request) override;

 private:
  friend errs::Result<std::unique_ptr<Pairing>> NewPairing(
      store::Store& st, std::string account_origin, PairingClientBuilder build_client,
      std::shared_ptr<serveradmin::Sessions> admins, networkpairing::Clock clock,
      networkpairing::Entropy entropy);

  // Who a candidate's account is.
  struct Identity {
    tenant::ID tenant{};
    std::string pharmacy_name{};
    std::string user_id{};
  };
  // A step of a read-only frame, given the checked state at the time.
  template <class T>
  using Step = std::function<errs::Result<T>(const BoundRead& read, clock::Instant now)>;

  Pairing(store::Store& st, PairingAuthority authority,
          std::shared_ptr<serveradmin::Sessions> admins, networkpairing::Clock clock,
          networkpairing::Entropy entropy);

  // The request rule of prepare and redeem.
  static bool ValidRequest(const CandidateRequest& request);
  // The stored candidate names the request's id, device and three secrets.
  static bool Fits(const networkpairing::StoredCandidate& candidate,
                   const CandidateRequest& request);
  // The pool's candidate with that id, or null.
  static networkpairing::StoredCandidate* Find(networkpairing::PairingPool& pool,
                                               std::string_view id);

  std::string ExpectedOrigin(const Configuration& configuration) const;
  // The checked pairing state inside a transaction, the pool's origin set
  // to the expected one.
  errs::Result<BoundRead> ReadState(const ctx::Context& c, store::Store& tx) const;
  // One transaction: the state, the mark observed at now, the step, and
  // the pool saved when the mark advanced, also when the step refuses.
  template <class T>
  errs::Result<T> Snapshot(const ctx::Context& c, clock::Instant now, const Step<T>& step);
  // The mapped failure, after keeping the mark of now (when an operation
  // time was taken) in a transaction of its own.
  errs::Error ObservedFailure(const ctx::Context& c, std::optional<clock::Instant> now,
                              const errs::Error& failure);
  errs::Result<std::shared_ptr<const accounts::Client>> Client(const networkpairing::Device& device,
                                                               const accounts::Secret& secret);
  errs::Result<Identity> CandidateIdentity(const ctx::Context& c, bool demo,
                                           const CandidateRequest& request);
  errs::Result<void> RequireAdmin(std::string_view token, bool active) const;
  std::shared_ptr<DataGate> gate() const;
  // A registry over the store with its clock fixed at now.
  errs::Result<std::unique_ptr<networkpairing::Registry>> RegistryAt(store::Store& st,
                                                                     clock::Instant now);
  // The locked random source every registry reads.
  networkpairing::Entropy SharedEntropy();

  store::Store& st_;
  const PairingAuthority authority_;
  const std::shared_ptr<serveradmin::Sessions> admins_;
  const networkpairing::Clock clock_;
  // Every read holds the lock, so concurrent readers never interleave.
  sync::Mutex entropy_mu_;
  networkpairing::Entropy entropy_ KV_GUARDED_BY(entropy_mu_);
  mutable sync::Mutex gate_mu_;
  std::shared_ptr<DataGate> gate_ KV_GUARDED_BY(gate_mu_);
};

// Inside the enrollment transaction of the server's first workstation:
// writes the binding to the candidate's pharmacy (create only), creates the
// pharmacy's settings document from what set-up discovered and the drafts
// (resource.conflict when one exists), carries the drafts into the tenant
// and moves the partner caches staged before the binding. Every failure is
// returned and must roll the transaction back.
errs::Result<void> FirstBinding(const ctx::Context& c, store::Store& tx,
                                std::string_view account_origin, const Configuration& configuration,
                                const networkpairing::StoredCandidate& candidate);

}  // namespace kalvento::servermanagement
