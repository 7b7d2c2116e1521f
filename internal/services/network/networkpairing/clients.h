#pragma once

// The server's live view of the workstations paired with the pharmacy it
// serves: their presence ("online", "offline" or "unknown"), when each was
// last seen and which client version it runs; revoking a workstation with
// its requests in flight; and the admission of every request of a paired
// workstation on behalf of the network gate, which records that presence
// and keeps track of the requests in flight. Presence lives in memory only:
// a restart starts with an empty table.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/contextlock/contextlock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/services/network/networkpairing/registry.h"
#include "internal/store/store.h"

namespace kalvento::networkpairing {

// A workstation counts as online this long after its last admitted request.
inline constexpr std::chrono::seconds kOnlineWindow{5};
// The longest an admission waits for the bound tenant, the lock and the
// device lookup.
inline constexpr std::chrono::seconds kAdmissionLimit{5};
inline constexpr std::size_t kMaxListedClients = 1000;
inline constexpr std::size_t kMaxPresenceEntries = 1000;
inline constexpr std::size_t kMaxRequestsInFlight = 128;

inline constexpr std::string_view kOnline = "online";
inline constexpr std::string_view kOffline = "offline";
inline constexpr std::string_view kUnknown = "unknown";

// The tenant the server serves, or nothing while no workstation has bound
// it yet. Before set-up this is setup.incomplete; every failure is passed
// on unchanged by the list.
using BoundTenantReader =
    std::function<errs::Result<std::optional<tenant::ID>>(const ctx::Context& c)>;

// One workstation as the server administrator sees it.
struct Client {
  std::string id{};
  std::string instance_id{};
  std::string name{};
  std::string version{};  // the client version last seen; left out when empty
  clock::Instant paired_at{};
  std::optional<clock::Instant> revoked_at{};  // left out while active
  std::string presence{};                      // kOnline, kOffline or kUnknown
  // The last admitted request of the current enrolment; left out when none.
  std::optional<clock::Instant> last_seen_at{};

  static const jsonx::FieldTable& JsonFields();
  friend bool operator==(const Client&, const Client&) = default;
};

// An admitted request: the context to serve it under, and the function to
// call once when it ends (further calls do nothing).
struct Admission {
  ctx::Context context{};
  std::function<void()> release{};
};

// Told the tenant whose workstations' presence or version changed. Called
// while the list's lock is held: it must not call back into the list.
using ClientsObserver = std::function<void(const tenant::ID& tenant)>;

class Clients;

// internal.unavailable when the clock, the random source or the bound-tenant
// reader is missing. The store must outlive the list.
errs::Result<std::unique_ptr<Clients>> NewClients(store::Store& st, Clock clock, Entropy entropy,
                                                  BoundTenantReader bound);

// Shared by the console's routes, the network gate and the data-change
// reader. Every admitted request's release function must run before the
// list goes.
class Clients {
 public:
  Clients(const Clients&) = delete;
  Clients& operator=(const Clients&) = delete;

  // The bound tenant's workstations sorted by id; empty while the server is
  // unbound. A failed bound read is passed on; every other failure is
  // database.restart_required for the store's runtime refusal, else
  // internal.unavailable keeping a cancellation or deadline.
  errs::Result<std::vector<Client>> List(const ctx::Context& c);
  // Revokes the device and cancels its requests in flight.
  // resource.not_found for an unknown or malformed id, setup.incomplete
  // while unbound, other failures as for List.
  errs::Result<void> Revoke(const ctx::Context& c, std::string_view device_id);

  // Admits a request of the authenticated device for the tenant, waiting
  // no longer than the admission context (bounded to kAdmissionLimit), and
  // records its presence and the client version the request context
  // carries. The registry's pairing-denied error for another tenant or a
  // device that is unknown, revoked, enrolled anew or of another instance;
  // its storage-unavailable error when the table or the device's requests
  // are full or a context ended; setup.incomplete while unbound.
  errs::Result<Admission> AdmitWithin(const ctx::Context& admission, const ctx::Context& request,
                                      const tenant::ID& tenant, const Device& device);
  errs::Result<Admission> Admit(const ctx::Context& c, const tenant::ID& tenant,
                                const Device& device) {
    return AdmitWithin(c, c, tenant, device);
  }

  // Marks offline every workstation whose last request is kOnlineWindow
  // old (or lies in the future) and tells the observer once per tenant.
  // The context's error when it ends while waiting for the lock.
  errs::Result<void> RefreshPresenceContext(const ctx::Context& c);
  void RefreshPresence();

  // Replaces the observer; there is one at a time.
  void ObserveChanges(ClientsObserver observer);

 private:
  friend errs::Result<std::unique_ptr<Clients>> NewClients(store::Store& st, Clock clock,
                                                           Entropy entropy,
                                                           BoundTenantReader bound);

  struct Entry {
    clock::Instant last{};
    std::map<std::uint64_t, ctx::CancelFunc> in_flight{};
    std::string generation{};
    tenant::ID scope{};
    bool online = false;
    std::string version{};
  };

  Clients(std::unique_ptr<Registry> registry, Clock clock, BoundTenantReader bound)
      : registry_(std::move(registry)), clock_(std::move(clock)), bound_(std::move(bound)) {}

  // The bound tenant; setup.incomplete while unbound.
  errs::Result<tenant::ID> BoundTenant(const ctx::Context& c) const;
  void Release(const std::string& key, std::uint64_t request);
  static void CancelAll(Entry& entry);

  const std::unique_ptr<Registry> registry_;
  const Clock clock_;
  const BoundTenantReader bound_;

  contextlock::Mutex mu_;
  // By tenant + "/" + device id; entries stay while the process runs.
  std::map<std::string, Entry> table_ KV_GUARDED_BY(mu_);
  std::uint64_t sequence_ KV_GUARDED_BY(mu_) = 0;
  ClientsObserver observer_ KV_GUARDED_BY(mu_);
};

}  // namespace kalvento::networkpairing
