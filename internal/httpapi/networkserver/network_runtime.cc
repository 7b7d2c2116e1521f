/*
 * Decides for each request whether a workstation is let through, and runs the handler built for it
 * if so. ServeHTTP is a row of checks in which each either refuses or yields what the next one
 * needs: the token, the installation's tenant, the device, a slot and at last the admission. The
 * slots and the refusal middleware are shared by concurrent requests, while the parts stay
 * unchanged after construction. Guards hold the slot and the admission until ServeHTTP returns,
 * whichever way it leaves.
 */
#include "internal/httpapi/networkserver/network_runtime.h"

#include <utility>
#include <vector>

#include "internal/httpapi/chain/activity.h"
#include "internal/httpapi/chain/middleware.h"
#include "internal/httpapi/chain/request_log.h"
#include "internal/httpapi/network/network_pairing.h"
#include "internal/httpapi/networkserver/admission_slots.h"
#include "internal/httpapi/response/problem.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/httpx/mux.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::httpapi::networkserver {
namespace {

constexpr std::string_view kBearerScheme = "bearer";

errs::Error Unauthenticated() { return apperr::Unauthenticated("auth.required"); }
errs::Error Unavailable() { return apperr::New("internal.unavailable"); }

// A refused token or device is a missing authentication; anything else
// (the store, a full table, an ended wait) is the server's.
errs::Error Refusal(const errs::Error& err) {
  if (errs::Is(err, networkpairing::kErrPairingDenied) ||
      errs::Is(err, networkpairing::kErrInvalidInput)) {
    return Unauthenticated();
  }
  return Unavailable();
}

class Runtime {
 public:
  // slots_ reads the size from parts_, not from the parameter that was moved away, so parts_ must
  // stay declared before slots_.
  Runtime(NetworkRuntimeParts parts, const httpapi::Options& options)
      : parts_(std::move(parts)), slots_(parts_.max_admitted) {
    const logx::Logger logger = options.logger ? *options.logger : logx::Default();
    auto none = std::make_shared<httpx::ServeMux>();
    // Wraps only the gate's own refusals. Pairing requests and admitted ones go straight to their
    // handlers, so this chain does not log them.
    refusals_ = {httpapi::chain::RecoverPanics(logger), httpapi::chain::RequestID(),
                 httpapi::chain::SecurityHeaders(),
                 httpapi::chain::LogRequests(logger, options.faults, options.activity),
                 httpapi::chain::NoteRegisteredActivityRoute(none, none)};
  }

  void ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r) {
    if (httpapi::network::IsPairingPath(r.url.path)) {
      if (!parts_.pairing) return Refuse(w, r, Unavailable());
      return parts_.pairing(w, r);
    }
    const std::string token = BearerDeviceToken(r);
    if (token.empty()) return Refuse(w, r, Unauthenticated());

    // One timer covers the steps up to the admission: if the binding and the token check took 4 of
    // 15 seconds, the wait for a slot has at most 11.
    auto [authentication, end_authentication] =
        ctx::WithTimeout(r.context, parts_.authentication_limit);
    errs::Result<servermanagement::LoadedInstallation> bound = parts_.bound(authentication);
    if (!bound) return Refuse(w, r, Unavailable());
    if (!bound->bound) {
      // A workstation asking who it is learns that it must pair; nothing
      // else is served before the first pairing.
      if (r.url.path == httpapi::network::kNetworkIdentityPath) {
        // The answer depends on the request, so it cannot go through Refuse, which writes a fixed
        // fault.
        return httpapi::chain::Chain(
            [](httpx::ResponseWriter& rw, httpx::Request& rr) {
              httpapi::network::RefuseUnpairedNetworkIdentity(rw, rr);
            },
            refusals_)(w, r);
      }
      return Refuse(w, r, Unavailable());
    }
    if (!parts_.device_handler) return Refuse(w, r, Unavailable());
    const tenant::ID& tenant = bound->installation.tenant;
    errs::Result<networkpairing::Device> device =
        parts_.authenticate(authentication, tenant, token);
    if (!device) return Refuse(w, r, Refusal(device.error()));

    // Taken only after the token check, so an unknown token never occupies a slot.
    if (!slots_.Acquire(authentication)) return Refuse(w, r, Unavailable());
    struct Slot {
      AdmissionSlots& slots;
      ~Slot() { slots.Release(); }
    } slot{slots_};
    // Derived from the request's context, not from the timed one, which ends before the handler
    // runs.
    const ctx::Context versioned = networkpairing::WithClientVersion(
        r.context, r.header.Get(networkpairing::kClientVersionHeader));
    errs::Result<networkpairing::Admission> admitted =
        parts_.clients->AdmitWithin(authentication, versioned, tenant, *device);
    end_authentication();
    if (!admitted) return Refuse(w, r, Refusal(admitted.error()));
    // Declared after the slot's guard and so destroyed before it: the admission is released first,
    // then the slot. An empty release is skipped, since calling it would throw inside a
    // destructor.
    struct Admitted {
      std::function<void()>& release;
      ~Admitted() {
        if (release) release();
      }
    } admission{admitted->release};

    errs::Result<httpx::Handler> handler =
        parts_.device_handler(admitted->context, tenant, *device);
    if (!handler) return Refuse(w, r, Unavailable());
    // The request ends with the admission: a revocation cancels it.
    r.context = admitted->context;
    (*handler)(w, r);
  }

 private:
  void Refuse(httpx::ResponseWriter& w, httpx::Request& r, errs::Error fault) {
    httpapi::chain::Chain(
        [fault = std::move(fault)](httpx::ResponseWriter& rw, httpx::Request&) {
          httpapi::response::Error(rw, fault);
        },
        refusals_)(w, r);
  }

  const NetworkRuntimeParts parts_;
  AdmissionSlots slots_;
  std::vector<httpx::Middleware> refusals_;
};

}  // namespace

std::string BearerDeviceToken(const httpx::Request& r) {
  // Two Authorization headers yield no token, even when they are identical.
  const std::vector<std::string> values = r.header.Values("Authorization");
  if (values.size() != 1) return {};
  const std::string_view value = values.front();
  const std::size_t space = value.find(' ');
  if (space == std::string_view::npos ||
      !textfold::EqualFold(value.substr(0, space), kBearerScheme)) {
    return {};
  }
  const std::string_view token = value.substr(space + 1);
  // Only the check of the form matters here; the hash itself is dropped.
  if (!networkpairing::TokenHash(token)) return {};
  return std::string(token);
}

errs::Result<httpx::Handler> NewNetworkRuntime(NetworkRuntimeParts parts,
                                               const httpapi::Options& options) {
  // The pairing routes and the device handler may be missing, since ServeHTTP answers for them.
  // With zero slots, however, no request could ever be admitted.
  if (!parts.bound || !parts.authenticate || parts.clients == nullptr || parts.max_admitted == 0 ||
      parts.authentication_limit <= std::chrono::nanoseconds::zero()) {
    return errs::Fail(errs::New(
        "app: the network runtime needs its pharmacy binding, token check and workstation list"));
  }
  auto runtime = std::make_shared<Runtime>(std::move(parts), options);
  return httpx::Handler(
      [runtime](httpx::ResponseWriter& w, httpx::Request& r) { runtime->ServeHTTP(w, r); });
}

}  // namespace kalvento::httpapi::networkserver
