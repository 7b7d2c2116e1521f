#pragma once

// The interfaces of the release seam that other parts fill: the credential
// check behind approvals and the HTTP client of the signature agent.

#include <string>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::httpx {
struct ClientRequest;
struct ClientResponse;
}  // namespace kalvento::httpx

namespace kalvento::integrations::release {

struct Request {
  tenant::ID tenant{};
  std::string user_id{};
  ossl::SecretBytes password{};
};

struct Identity {
  std::string user_id{};
  std::string username{};
  std::string display_name{};
  // "admin" or "pharmacist" count.
  std::string role{};
  // The tenant the account belongs to.
  std::string pharmacy_id{};
  bool active = false;
};

// A wrong password is a fault of status 401; a backend that cannot be
// reached wraps kErrRegistryUnreachable; other faults pass through.
class Registry {
 public:
  virtual ~Registry() = default;
  virtual errs::Result<Identity> Reauthenticate(const ctx::Context& c, const Request& request) = 0;
};

// The agent's HTTP client.
class Doer {
 public:
  virtual ~Doer() = default;
  virtual errs::Result<httpx::ClientResponse> Do(const ctx::Context& c,
                                                 httpx::ClientRequest request) = 0;
};

}  // namespace kalvento::integrations::release
