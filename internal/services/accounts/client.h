#pragma once

// The installation's client of the account service: staff sign-in with a
// second factor, re-authentication, password and display-name change, the
// signed staff directory and the check of a presented profile credential.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/ossl/secret.h"
#include "internal/platform/urlx/urlx.h"
#include "internal/protocols/accountprotocol/messages.h"
#include "internal/protocols/accountprotocol/profile_token.h"
#include "internal/protocols/profileauth/credential.h"
#include "internal/protocols/syncauth/credential.h"
#include "internal/services/accounts/errors.h"
#include "internal/services/accounts/http.h"
#include "internal/services/accounts/keys.h"
#include "internal/services/accounts/secret.h"

namespace kalvento::accounts {

// The back-off wait; fails with the context's failure when it ends first.
using SleepFunc =
    std::function<errs::Result<void>(const ctx::Context& c, std::chrono::nanoseconds d)>;

inline constexpr std::chrono::seconds kDefaultTimeout{5};
inline constexpr int kDefaultAttempts = 3;
inline constexpr std::chrono::milliseconds kDefaultBackoff{250};
inline constexpr std::int64_t kDefaultMaxResponseBytes = 65536;
inline constexpr std::chrono::seconds kDefaultMaxClockSkew{300};

// Zero or negative numbers and durations, and absent functions, take the
// defaults above.
struct Config {
  std::string base_url{};
  std::string instance_id{};
  Secret secret{};
  std::string hostname{};
  std::string version{};
  std::string channel{};
  KeySet keys{};  // empty: the built-in set
  std::shared_ptr<const Doer> http{};
  clock::NowFunc now{};
  accountprotocol::RandomSource rand{};
  std::chrono::nanoseconds timeout{0};
  int attempts = 0;
  std::chrono::nanoseconds backoff{0};
  SleepFunc sleep{};
  std::int64_t max_response_bytes = 0;
  std::chrono::nanoseconds max_clock_skew{0};
};

struct Subject {
  std::string pharmacy_id;
  std::string user_id;
  friend bool operator==(const Subject&, const Subject&) = default;
};

struct Account {
  std::string kind;  // "staff" needs no pharmacy
  std::string user_id;
  std::string pharmacy_id;
  std::string username;
  std::string role;
  bool must_change_password = false;
  bool second_factor_required = false;
  bool second_factor_enrolled = false;

  bool IsStaff() const { return kind == "staff"; }
  accounts::Subject Subject() const { return {pharmacy_id, user_id}; }
};

struct Pharmacy {
  std::string name;
};

struct Profile {
  accountprotocol::User user;
  Pharmacy pharmacy;
};

// What a sign-in answers: the account and, beside it, the session version,
// the profile and the two bearer credentials.
struct SignIn {
  Account account;
  std::uint64_t session_version = 0;
  Profile profile;
  profileauth::Credential profile_credential;
  syncauth::Credential sync_credential;
};

struct Reauthentication {
  std::string pharmacy_id;
  std::string user_id;
  ossl::SecretBytes password;
};

struct Identity {
  std::string user_id;
  std::string pharmacy_id;
  std::string username;
  std::string display_name;
  std::string role;
  bool active = false;
};

struct PasswordChange {
  std::string pharmacy_id;
  std::string user_id;
  ossl::SecretBytes password;
  ossl::SecretBytes new_password;
};

inline constexpr std::string_view kLoginPath = "/api/v1/auth/login";
inline constexpr std::string_view kReauthenticatePath = "/api/v1/auth/reauthenticate";
inline constexpr std::string_view kPasswordPath = "/api/v1/auth/password/change";
inline constexpr std::string_view kProfilePath = "/api/v1/auth/profile/change";
inline constexpr std::string_view kDirectoryPath = "/api/v1/instance/accounts";
inline constexpr std::string_view kInstancePharmacyPath = "/api/v1/instance/pharmacy";

// Sets the bearer header of an outgoing request.
class RequestAuthorizer {
 public:
  virtual ~RequestAuthorizer() = default;
  virtual errs::Result<void> Authorize(httpx::ClientRequest* request) const = 0;
};

// Immutable once built; safe for any number of threads.
class Client {
 public:
  static errs::Result<Client> New(Config config);

  clock::Instant Now() const { return now_(); }
  // The settings in effect, defaults filled in.
  Config Settings() const;
  const std::string& Hostname() const { return hostname_; }

  errs::Result<SignIn> Authenticate(const ctx::Context& c, const Credentials& credentials) const;
  errs::Result<Identity> Reauthenticate(const ctx::Context& c,
                                        const Reauthentication& request) const;
  errs::Result<void> ChangePassword(const ctx::Context& c, const PasswordChange& change) const;
  errs::Result<accountprotocol::User> ChangeProfile(
      const ctx::Context& c, const profileauth::Credential& credential,
      const accountprotocol::ProfileChangeRequest& request) const;

  errs::Result<accountprotocol::DirectoryResponse> Directory(const ctx::Context& c,
                                                             const Subject& subject) const;
  // The pharmacy this installation's instance belongs to, signed by the
  // service for this request; an empty pharmacy id when it belongs to none.
  errs::Result<accountprotocol::InstancePharmacy> InstancePharmacy(const ctx::Context& c) const;
  // Every refusal is the same authz.forbidden AccountFault.
  errs::Result<Subject> VerifyProfileCredentialScope(const profileauth::Credential& credential,
                                                     const tenant::ID& tenant) const;

  // A signed request ready to send: its body, its nonce and its MAC.
  struct Signed {
    std::string body;
    accountprotocol::Nonce nonce;
    std::string mac;
  };
  using BodyBuilder = std::function<errs::Result<Signed>()>;
  using Refusal = std::function<errs::Error(int status, std::string_view body)>;
  struct Answer {
    std::string body;
    accountprotocol::Nonce nonce;
  };

 private:
  Client() = default;

  errs::Result<Signed> BuildSigned(std::string_view pharmacy_id, std::string_view user_id) const;
  errs::Result<Signed> BuildInstanceRequest() const;
  errs::Result<void> Wait(const ctx::Context& c, int attempt) const;
  errs::Result<Answer> PostPath(const ctx::Context& c, std::string_view path,
                                const BodyBuilder& build, const Refusal& refusal) const;
  errs::Result<std::string> Attempt(const ctx::Context& c, std::string_view path,
                                    const Signed& request, const Refusal& refusal) const;
  errs::Result<std::string> PostAccountUsing(const ctx::Context& c, std::string_view path,
                                             std::string_view body,
                                             const RequestAuthorizer* authorizer) const;
  errs::Result<std::string> AccountAttempt(const ctx::Context& c, std::string_view path,
                                           std::string_view body,
                                           const RequestAuthorizer* authorizer) const;
  errs::Result<httpx::ClientRequest> NewPost(std::string_view path, std::string_view body) const;
  errs::Result<std::string> ReadAnswer(Response& response) const;
  errs::Result<void> CheckSkew(const accountprotocol::Time& server_time) const;

  urlx::URL base_url_;
  std::string host_;
  std::string instance_id_;
  std::string hostname_;
  std::string version_;
  std::string channel_;
  Secret secret_;
  KeySet keys_;
  std::shared_ptr<const Doer> http_;
  clock::NowFunc now_;
  accountprotocol::RandomSource rand_;
  SleepFunc sleep_;
  std::chrono::nanoseconds timeout_{0};
  int attempts_ = 0;
  std::chrono::nanoseconds backoff_{0};
  std::int64_t max_response_bytes_ = 0;
  std::chrono::nanoseconds max_clock_skew_{0};
};

namespace internal {
// A refusal's code (error.code, else the top-level code) and whether the
// body was JSON at all.
struct EnvelopeCode {
  std::string code;
  bool json = false;
};
EnvelopeCode ReadEnvelope(std::string_view body);
// The signed transport's fault for an answer other than 200.
errs::Error FaultFromStatus(int status, std::string_view body);
// Whether the chain holds the unreachable Fault.
bool IsRetryable(const errs::Error& err);
// The account endpoints' answers, read and checked.
errs::Result<SignIn> DecodeSignIn(std::string_view answer);
errs::Result<Identity> DecodeIdentity(std::string_view answer);
errs::Result<accountprotocol::User> DecodeProfileAnswer(std::string_view answer);
}  // namespace internal

// Waits for d unless the context ends first.
errs::Result<void> SleepContext(const ctx::Context& c, std::chrono::nanoseconds d);

// Reads at most cap bytes of a body; more fail.
errs::Result<std::string> ReadCapped(httpx::Body& body, std::int64_t cap);

}  // namespace kalvento::accounts
