#pragma once

// The failures of the account-service client: its sentinels, the Fault of
// its own codes and the AccountFault of the service's refusals.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"

namespace kalvento::accounts {

inline const errs::Error kErrUnusableConfiguration = errs::New("accounts: unusable configuration");
inline const errs::Error kErrNoTrustedKey =
    errs::New("accounts: this build trusts no signing key of the account service");
inline const errs::Error kErrUnreadableKeyMaterial =
    errs::New("accounts: the account service's key material is unreadable");
inline const errs::Error kErrSecretForm =
    errs::New("accounts: the instance secret is not in the form the account service issues");
inline const errs::Error kErrForeignHost = errs::New("accounts: the answer came from another host");

// The codes of Fault, all of the area "accountservice".
inline constexpr std::string_view kCodeUnreachable = "accountservice.unreachable";
inline constexpr std::string_view kCodeResponseInvalid = "accountservice.response_invalid";
inline constexpr std::string_view kCodeRequired = "accountservice.required";
inline constexpr std::string_view kCodeFieldNotAllowed = "accountservice.field_not_allowed";
inline constexpr std::string_view kCodeInstanceUnknown = "accountservice.instance_unknown";
inline constexpr std::string_view kCodeInstanceRejected = "accountservice.instance_rejected";
inline constexpr std::string_view kCodeRequestStale = "accountservice.request_stale";
inline constexpr std::string_view kCodeNonceReused = "accountservice.nonce_reused";
inline constexpr std::string_view kCodeClockSkew = "accountservice.clock_skew";
inline constexpr std::string_view kCodeNonceMismatch = "accountservice.nonce_mismatch";
inline constexpr std::string_view kCodeSignatureInvalid = "accountservice.signature_invalid";

// A failure of the client: "accounts: <code>[: <cause>]". Unwrapping gives
// the cause.
class Fault : public errs::Node {
 public:
  Fault(std::string code, errs::Error cause) : code_(std::move(code)), cause_{std::move(cause)} {}
  const std::string& Code() const { return code_; }
  const errs::Error& Cause() const { return cause_[0]; }
  std::string Message() const override;
  std::span<const errs::Error> Causes() const override;

 private:
  std::string code_;
  errs::Error cause_[1];
};

errs::Error NewFault(std::string_view code, errs::Error cause = {});
// The first Fault in the chain, or null.
std::shared_ptr<const Fault> FindFault(const errs::Error& err);

// A refusal of the account endpoints by the service, never retried.
class AccountFault : public errs::Node {
 public:
  AccountFault(std::string code, int status, std::chrono::seconds retry_after)
      : code_(std::move(code)), status_(status), retry_after_(retry_after) {}
  const std::string& Code() const { return code_; }
  int Status() const { return status_; }
  std::chrono::seconds RetryAfter() const { return retry_after_; }
  std::string Message() const override {
    return "accounts: the account service refused the sign-in: " + code_;
  }

 private:
  std::string code_;
  int status_;
  std::chrono::seconds retry_after_;
};

errs::Error NewAccountFault(std::string code, int status,
                            std::chrono::seconds retry_after = std::chrono::seconds(0));
std::shared_ptr<const AccountFault> FindAccountFault(const errs::Error& err);

}  // namespace kalvento::accounts
