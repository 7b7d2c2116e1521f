#pragma once

// The handler the server builds for one paired workstation: the full API
// handler specialised to the device (its station, session tokens bound to
// its enrollment, sign-in held to the server's pharmacy, the device-session
// view), wrapped in the device-session marker, the network printing route
// and, when the device has a relay binding, the relay routes.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/httpapi/options.h"
#include "internal/integrations/release/approver.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/services/network/networkprinting/records.h"
#include "internal/services/signin/source.h"

// The account operations of the request being served. A paired
// workstation's handler is kept from one request to the next, while the
// accounts it acts through are looked up, and checked, for every request:
// the handler is built over RequestAccounts, and each request carries its
// own accounts in its context.
namespace kalvento::httpapi::networkdevice {

// The context with the accounts this request acts through.
ctx::Context WithRequestAccounts(const ctx::Context& parent,
                                 std::shared_ptr<signin::AccountSource> accounts);

// Forwards every call to the accounts of the call's context; a context
// without any is refused as unavailable.
class RequestAccounts final : public signin::AccountSource {
 public:
  errs::Result<void> ChangePassword(const ctx::Context& c,
                                    const accounts::PasswordChange& change) override;
  errs::Result<accountprotocol::User> ChangeProfile(const ctx::Context& c,
                                                    const profileauth::Credential& credential,
                                                    std::string_view display_name) override;
  errs::Result<std::vector<accountprotocol::DirectoryAccount>> Directory(
      const ctx::Context& c, const tenant::ID& tenant, std::string_view user_id) override;
  errs::Result<signin::Result> Probe(const ctx::Context& c, const setup::AccountLink& link,
                                     const accounts::Credentials& credentials) override;
  errs::Result<accounts::Identity> Reauthenticate(
      const ctx::Context& c, const accounts::Reauthentication& request) override;
  errs::Result<signin::Result> SignIn(const ctx::Context& c,
                                      const accounts::Credentials& credentials) override;
};

}  // namespace kalvento::httpapi::networkdevice

namespace kalvento::networkhardware {
class Bound;
}
namespace kalvento::domain::stations {
class WorkstationRepository;
}

namespace kalvento::httpapi::networkdevice {

inline constexpr std::string_view kDeviceSessionPath = "/api/v1/auth/device-session";
// The largest prepared document handed to a workstation, and the budget a
// device gets when it names none.
inline constexpr std::int64_t kMaxLocalPrintDocumentBytes = 52'428'800;

// The server's network print coordinator as the print route calls it.
class NetworkPrintService {
 public:
  virtual ~NetworkPrintService() = default;
  virtual errs::Result<networkprinting::Answer> Call(const ctx::Context& c,
                                                     const networkprinting::Call& call) = 0;
};

// What the network runtime knows of one enrolled device.
struct NetworkDeviceOptions {
  // The device's relay binding; none leaves the relay routes unmounted.
  std::shared_ptr<networkhardware::Bound> hardware{};
  std::shared_ptr<NetworkPrintService> local_printing{};
  // 0: kMaxLocalPrintDocumentBytes; otherwise 1 to kMaxLocalPrintDocumentBytes.
  std::int64_t local_print_max_document_bytes = 0;
  // The pharmacy the server serves.
  tenant::ID tenant{};
  // The device id becomes the workstation's station id, its name the label.
  std::string id{};
  std::string name{};
  // 32 lower-case hexadecimal characters.
  std::string enrollment_generation{};
  std::shared_ptr<domain::stations::WorkstationRepository> workstations{};
  // Account operations acting for this device.
  std::shared_ptr<signin::AccountSource> accounts{};
  // Re-authenticates an approving pharmacist.
  std::shared_ptr<const integrations::release::Authenticator> approver{};
};

// The sign-in of one device handler: the account service's sign-in and
// password change, held to the pharmacy the handler serves. Every other
// operation passes to the account operations unchanged.
class NetworkDeviceSignIn final : public signin::AccountSource {
 public:
  NetworkDeviceSignIn(std::shared_ptr<signin::AccountSource> next, tenant::ID scope)
      : next_(std::move(next)), scope_(std::move(scope)) {}

  // A password change naming another pharmacy is authz.forbidden without
  // asking the account service.
  errs::Result<void> ChangePassword(const ctx::Context& c,
                                    const accounts::PasswordChange& change) override;
  errs::Result<accountprotocol::User> ChangeProfile(const ctx::Context& c,
                                                    const profileauth::Credential& credential,
                                                    std::string_view display_name) override {
    return next_->ChangeProfile(c, credential, display_name);
  }
  errs::Result<std::vector<accountprotocol::DirectoryAccount>> Directory(
      const ctx::Context& c, const tenant::ID& tenant, std::string_view user_id) override {
    return next_->Directory(c, tenant, user_id);
  }
  errs::Result<signin::Result> Probe(const ctx::Context& c, const setup::AccountLink& link,
                                     const accounts::Credentials& credentials) override {
    return next_->Probe(c, link, credentials);
  }
  errs::Result<accounts::Identity> Reauthenticate(
      const ctx::Context& c, const accounts::Reauthentication& request) override {
    return next_->Reauthenticate(c, request);
  }
  // A sign-in whose account belongs to another pharmacy (or whose pharmacy
  // cannot be read) is authz.forbidden, though the account service
  // accepted it.
  errs::Result<signin::Result> SignIn(const ctx::Context& c,
                                      const accounts::Credentials& credentials) override;

 private:
  std::shared_ptr<signin::AccountSource> next_;
  tenant::ID scope_;
};

// Marks the exact GET of the device-session path as a device-session
// request (its view names the device) and as background activity.
httpx::Handler DeviceSessionMarker(httpx::Handler next);

// Builds the device's handler over the server's options, which stay as they
// were. Failures: "httpapi: invalid local print document budget",
// "httpapi: network device dependencies are incomplete", "httpapi: invalid
// registered network device", and the errors of the narrowed signer and of
// New unchanged.
errs::Result<httpx::Handler> NewNetworkDeviceHandler(const Options& server,
                                                     const NetworkDeviceOptions& device);

}  // namespace kalvento::httpapi::networkdevice
