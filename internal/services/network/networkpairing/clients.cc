#include "internal/services/network/networkpairing/clients.h"

#include <atomic>
#include <set>
#include <utility>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/contextfault/contextfault.h"
#include "internal/platform/jsonx/instant.h"
#include "internal/services/network/networkpairing/pool.h"
#include "internal/store/errors.h"

namespace kalvento::networkpairing {
namespace {

// A failure of the list's own store access or lock, as the console sees it.
errs::Error AccessFailure(const errs::Error& cause) {
  if (errs::Is(cause, store::kErrRuntimeOwnership)) {
    return apperr::New("database.restart_required").Wrap(cause);
  }
  return contextfault::Wrap(Unavailable(), cause);
}

errs::Error StorageUnavailable(const errs::Error& cause) {
  return contextfault::Wrap(kErrStorageUnavailable, cause);
}

std::string Key(const tenant::ID& tenant, std::string_view device_id) {
  return tenant.String() + "/" + std::string(device_id);
}

// Within the window: last is not after now and less than the window ago.
bool Recent(clock::Instant last, clock::Instant now) {
  return last <= now && now - last < kOnlineWindow;
}

}  // namespace

const jsonx::FieldTable& Client::JsonFields() {
  static const jsonx::Fields<Client> fields{
      jsonx::Field<&Client::id>("id"),
      jsonx::Field<&Client::instance_id>("instanceId"),
      jsonx::Field<&Client::name>("name"),
      jsonx::Field<&Client::version>("version", jsonx::kOmitEmpty),
      jsonx::Field<&Client::paired_at, jsonx::InstantNano>("pairedAt"),
      jsonx::Field<&Client::revoked_at, jsonx::InstantNano>("revokedAt", jsonx::kOmitEmpty),
      jsonx::Field<&Client::presence>("presence"),
      jsonx::Field<&Client::last_seen_at, jsonx::InstantNano>("lastSeenAt", jsonx::kOmitEmpty),
  };
  return fields;
}

errs::Result<std::unique_ptr<Clients>> NewClients(store::Store& st, Clock clock, Entropy entropy,
                                                  BoundTenantReader bound) {
  if (bound == nullptr) return errs::Fail(Unavailable());
  auto registry = Registry::New(&st, clock, std::move(entropy));
  if (!registry) return errs::Fail(Unavailable());
  return std::unique_ptr<Clients>(
      new Clients(std::move(*registry), std::move(clock), std::move(bound)));
}

errs::Result<tenant::ID> Clients::BoundTenant(const ctx::Context& c) const {
  KV_ASSIGN_OR_RETURN(std::optional<tenant::ID> bound, bound_(c));
  if (!bound) return errs::Fail(apperr::New("setup.incomplete"));
  return std::move(*bound);
}

void Clients::CancelAll(Entry& entry) {
  for (auto& [request, cancel] : entry.in_flight) cancel();
  entry.in_flight.clear();
}

errs::Result<std::vector<Client>> Clients::List(const ctx::Context& c) {
  KV_ASSIGN_OR_RETURN(const std::optional<tenant::ID> bound, bound_(c));
  if (!bound) return std::vector<Client>{};
  if (auto locked = mu_.LockContext(c); !locked) {
    return errs::Fail(AccessFailure(locked.error()));
  }
  sync::ScopedLock<contextlock::Mutex> lock(mu_, sync::kAdoptLock);
  auto devices = registry_->ListLimit(c, *bound, kMaxListedClients);
  if (!devices) return errs::Fail(AccessFailure(devices.error()));
  const clock::Instant now = clock_();
  std::vector<Client> out;
  out.reserve(devices->size());
  for (Device& d : *devices) {
    Client client{.id = std::move(d.id),
                  .instance_id = std::move(d.instance_id),
                  .name = std::move(d.name),
                  .paired_at = d.paired_at,
                  .revoked_at = d.revoked_at,
                  .presence = std::string(kUnknown)};
    auto found = table_.find(Key(*bound, client.id));
    // An entry of an earlier enrolment says nothing about this one.
    if (found != table_.end() && found->second.generation == d.enrollment_generation) {
      const Entry& entry = found->second;
      client.version = entry.version;
      client.last_seen_at = entry.last;
      client.presence = std::string(Recent(entry.last, now) ? kOnline : kOffline);
    }
    if (client.revoked_at) client.presence = std::string(kOffline);
    out.push_back(std::move(client));
  }
  return out;
}

errs::Result<void> Clients::Revoke(const ctx::Context& c, std::string_view device_id) {
  KV_ASSIGN_OR_RETURN(const tenant::ID bound, BoundTenant(c));
  if (auto locked = mu_.LockContext(c); !locked) {
    return errs::Fail(AccessFailure(locked.error()));
  }
  sync::ScopedLock<contextlock::Mutex> lock(mu_, sync::kAdoptLock);
  if (auto revoked = registry_->Revoke(c, bound, device_id); !revoked) {
    if (errs::Is(revoked.error(), kErrPairingDenied) ||
        errs::Is(revoked.error(), kErrInvalidInput)) {
      return errs::Fail(apperr::New("resource.not_found"));
    }
    return errs::Fail(AccessFailure(revoked.error()));
  }
  // The entry stays, so that the device lists as seen; the observer is not
  // told, the console that revoked already knows.
  if (auto found = table_.find(Key(bound, device_id)); found != table_.end()) {
    CancelAll(found->second);
  }
  return {};
}

errs::Result<Admission> Clients::AdmitWithin(const ctx::Context& admission,
                                             const ctx::Context& request, const tenant::ID& tenant,
                                             const Device& device) {
  const auto [limited, cancel_limit] = ctx::WithTimeout(admission, kAdmissionLimit);
  struct EndLimit {
    const ctx::CancelFunc& cancel;
    ~EndLimit() { cancel(); }
  } end_limit{cancel_limit};

  KV_ASSIGN_OR_RETURN(const tenant::ID bound, BoundTenant(limited));
  if (tenant != bound) return errs::Fail(kErrPairingDenied);
  if (auto locked = mu_.LockContext(limited); !locked) {
    return errs::Fail(StorageUnavailable(locked.error()));
  }
  sync::ScopedLock<contextlock::Mutex> lock(mu_, sync::kAdoptLock);
  KV_ASSIGN_OR_RETURN(const Device stored, registry_->Lookup(limited, tenant, device.id));
  if (stored.revoked_at || stored.enrollment_generation != device.enrollment_generation ||
      stored.instance_id != device.instance_id) {
    return errs::Fail(kErrPairingDenied);
  }

  const std::string key = Key(tenant, device.id);
  auto found = table_.find(key);
  if (found == table_.end()) {
    if (table_.size() >= kMaxPresenceEntries) return errs::Fail(kErrStorageUnavailable);
    found = table_.emplace(key, Entry{}).first;
  }
  Entry& entry = found->second;
  if (entry.in_flight.size() >= kMaxRequestsInFlight) return errs::Fail(kErrStorageUnavailable);
  for (const ctx::Context* ended : {&limited, &request}) {
    if (errs::Error err = ended->Err()) return errs::Fail(StorageUnavailable(err));
  }
  // A new entry, or the device enrolled anew: the requests of the earlier
  // enrolment end here.
  if (entry.generation != stored.enrollment_generation) {
    CancelAll(entry);
    entry.generation = stored.enrollment_generation;
  }

  const std::uint64_t number = ++sequence_;
  auto [child, cancel_child] = ctx::WithCancel(request);
  const ctx::CancelFunc cancel = cancel_child;
  const clock::Instant now = clock_();
  const bool was_online = entry.online && Recent(entry.last, now);
  std::string version = ClientVersion(request);
  const bool version_changed = version != entry.version;
  entry.version = std::move(version);
  entry.last = now;
  entry.scope = tenant;
  entry.online = true;
  if ((!was_online || version_changed) && observer_) observer_(tenant);
  entry.in_flight.emplace(number, cancel);

  auto released = std::make_shared<std::atomic<bool>>(false);
  return Admission{.context = child, .release = [this, released, cancel, key, number] {
                     if (released->exchange(true)) return;
                     cancel();
                     Release(key, number);
                   }};
}

void Clients::Release(const std::string& key, std::uint64_t request) {
  sync::ScopedLock<contextlock::Mutex> lock(mu_);
  if (auto found = table_.find(key); found != table_.end()) {
    found->second.in_flight.erase(request);
  }
}

errs::Result<void> Clients::RefreshPresenceContext(const ctx::Context& c) {
  KV_TRY(mu_.LockContext(c));
  sync::ScopedLock<contextlock::Mutex> lock(mu_, sync::kAdoptLock);
  const clock::Instant now = clock_();
  std::set<tenant::ID> gone;
  for (auto& [key, entry] : table_) {
    if (!entry.online || Recent(entry.last, now)) continue;
    entry.online = false;
    gone.insert(entry.scope);
  }
  if (observer_) {
    for (const tenant::ID& tenant : gone) observer_(tenant);
  }
  return {};
}

void Clients::RefreshPresence() { errs::Discard(RefreshPresenceContext(ctx::Background())); }

void Clients::ObserveChanges(ClientsObserver observer) {
  sync::ScopedLock<contextlock::Mutex> lock(mu_);
  observer_ = std::move(observer);
}

}  // namespace kalvento::networkpairing
