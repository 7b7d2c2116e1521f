#include "internal/services/server/servermanagement/pairing.h"

#include <algorithm>
#include <utility>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/contextfault/contextfault.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/jsonx/writer.h"
#include "internal/platform/ossl/secret.h"
#include "internal/services/network/networkenrollment/enrollment.h"
#include "internal/services/server/servermanagement/data_gate.h"
#include "internal/services/setup/repository.h"
#include "internal/services/signin/bound.h"
#include "internal/services/signin/service.h"

namespace kalvento::servermanagement {
namespace {

using networkpairing::Device;
using networkpairing::PairingPool;
using networkpairing::StoredCandidate;

errs::Error Forbidden() { return apperr::Forbidden("authz.forbidden"); }
errs::Error Locked() { return apperr::New("resource.locked"); }

clock::Instant OperationTime(const networkpairing::Clock& clock) {
  // The system clock's reading carries no monotonic part here; UTC is the
  // instant's own zone.
  return clock();
}

CandidateView ViewOf(const StoredCandidate& c) {
  return CandidateView{.id = c.id,
                       .pharmacy_id = c.tenant,
                       .pharmacy_name = c.pharmacy_name,
                       .user_id = c.user_id,
                       .device_id = c.device.id,
                       .instance_id = c.device.instance_id,
                       .name = c.device.name,
                       .expires_at = c.expires_at,
                       .approved = c.challenge.has_value(),
                       .consumed = c.consumed};
}

// On a bound server only candidates of the bound pharmacy count.
bool OfBoundTenant(const BoundRead& read, const StoredCandidate& candidate) {
  return !read.installation || read.installation->tenant.String() == candidate.tenant;
}

}  // namespace

CandidateRequest::~CandidateRequest() {
  ossl::Wipe(poll_secret);
  ossl::Wipe(bearer);
}

void JsonWrite(jsonx::Writer& w, const CandidateRequest&) {
  w.String(networksetup::kRedactedLogValue);
}
void JsonWrite(jsonx::Writer& w, const CandidateStatus&) {
  w.String(networksetup::kRedactedLogValue);
}

bool Pairing::ValidRequest(const CandidateRequest& r) {
  const Device& d = r.device;
  return networksetup::CandidateExpiry(r.id).has_value() &&
         networkpairing::PairingSecret(r.poll_secret) && networkpairing::PairingSecret(r.bearer) &&
         networkpairing::PairingIdentifier(d.id) &&
         networkpairing::PairingIdentifier(d.instance_id) &&
         networksetup::ValidDeviceName(d.name) && d.enrollment_generation.empty() &&
         clock::IsZero(d.paired_at) && !d.revoked_at &&
         r.secret.Bytes().size() == networkenrollment::kSecretBytes &&
         r.user.email.size() <= kMaxCandidateEmail &&
         r.user.password.size() <= kMaxCandidatePassword && r.user.code.size() <= kMaxCandidateCode;
}

bool Pairing::Fits(const StoredCandidate& candidate, const CandidateRequest& r) {
  networksetup::EnrollmentRequest e;
  e.candidate_id = r.id;
  e.poll_secret = r.poll_secret;
  e.bearer = r.bearer;
  e.instance_secret = encoding::kRawURLBase64.Encode(r.secret.Bytes());
  e.device = {r.device.id, r.device.instance_id, r.device.name};
  return candidate.Matches(e);
}

StoredCandidate* Pairing::Find(PairingPool& pool, std::string_view id) {
  if (!pool.candidates) return nullptr;
  for (StoredCandidate& candidate : *pool.candidates) {
    if (candidate.id == id) return &candidate;
  }
  return nullptr;
}

errs::Result<std::shared_ptr<const accounts::Client>> DeviceAccountClient(
    const PairingAuthority& authority, const Device& device, const accounts::Secret& secret) {
  accounts::Config config;
  config.base_url = authority.origin;
  config.instance_id = device.instance_id;
  config.secret = accounts::Secret::FromBytes(secret.Bytes());
  config.hostname = device.name;
  if (!authority.build_client) return errs::Fail(Unavailable());
  auto client = authority.build_client(std::move(config));
  if (!client || !*client) return errs::Fail(Unavailable());
  return std::move(*client);
}

networkenrollment::Factory DeviceAccountFactory(store::Store& st, PairingAuthority authority) {
  return [&st, authority = std::move(authority)](
             const tenant::ID& tenant, const Device& device,
             accounts::Secret secret) -> errs::Result<networkenrollment::AccountsPtr> {
    if (tenant.IsDemo()) {
      // Only the built-in demonstration account can sign in.
      return std::make_shared<signin::Service>(
          setup::Repository(st), [](const setup::AccountLink&) -> errs::Result<signin::ClientPtr> {
            return errs::Fail(Unavailable());
          });
    }
    KV_ASSIGN_OR_RETURN(signin::ClientPtr client, DeviceAccountClient(authority, device, secret));
    auto bound = signin::NewBound(std::move(client), tenant);
    if (!bound) return errs::Fail(Unavailable());
    return std::make_shared<signin::Bound>(std::move(*bound));
  };
}

errs::Result<std::unique_ptr<Pairing>> NewPairing(store::Store& st, std::string account_origin,
                                                  PairingClientBuilder build_client,
                                                  std::shared_ptr<serveradmin::Sessions> admins,
                                                  networkpairing::Clock clock,
                                                  networkpairing::Entropy entropy) {
  if (!networkpairing::PairingOrigin(account_origin) || !build_client || !admins || !clock ||
      !entropy) {
    return errs::Fail(Unavailable());
  }
  return std::unique_ptr<Pairing>(
      new Pairing(st, PairingAuthority{std::move(account_origin), std::move(build_client)},
                  std::move(admins), std::move(clock), std::move(entropy)));
}

Pairing::Pairing(store::Store& st, PairingAuthority authority,
                 std::shared_ptr<serveradmin::Sessions> admins, networkpairing::Clock clock,
                 networkpairing::Entropy entropy)
    : st_(st),
      authority_(std::move(authority)),
      admins_(std::move(admins)),
      clock_(std::move(clock)),
      entropy_(std::move(entropy)) {}

void Pairing::SetDataGate(std::shared_ptr<DataGate> gate) {
  sync::MutexLock lock(gate_mu_);
  gate_ = std::move(gate);
}

std::shared_ptr<DataGate> Pairing::gate() const {
  sync::MutexLock lock(gate_mu_);
  return gate_;
}

networkpairing::Entropy Pairing::SharedEntropy() {
  return [this](std::size_t n) -> errs::Result<std::string> {
    sync::MutexLock lock(entropy_mu_);
    return entropy_(n);
  };
}

errs::Result<std::unique_ptr<networkpairing::Registry>> Pairing::RegistryAt(store::Store& st,
                                                                            clock::Instant now) {
  auto registry = networkpairing::Registry::New(
      &st, [now] { return now; }, SharedEntropy());
  if (!registry) return errs::Fail(Unavailable());
  return std::move(*registry);
}

std::string Pairing::ExpectedOrigin(const Configuration& configuration) const {
  return configuration.demo ? std::string(networksetup::kDemoAccountOrigin) : authority_.origin;
}

errs::Result<BoundRead> Pairing::ReadState(const ctx::Context& c, store::Store& tx) const {
  KV_ASSIGN_OR_RETURN(BoundRead read, ReadBoundState(c, tx));
  const std::string expected = ExpectedOrigin(read.state.configuration);
  PairingPool& pool = read.state.pool;
  if (!pool.origin.empty() && pool.origin != expected) {
    // The origin may change only while nothing depends on it.
    if (pool.bound || (pool.candidates && !pool.candidates->empty())) {
      return errs::Fail(Forbidden());
    }
  }
  if (read.installation && read.installation->account_origin != expected) {
    return errs::Fail(Forbidden());
  }
  pool.origin = expected;
  return read;
}

template <class T>
errs::Result<T> Pairing::Snapshot(const ctx::Context& c, clock::Instant now, const Step<T>& step) {
  std::optional<T> answer;
  std::optional<errs::Error> refused;
  auto done = st_.InTx(c, [&](store::Store& tx) -> errs::Result<void> {
    answer.reset();
    refused.reset();
    KV_ASSIGN_OR_RETURN(BoundRead read, ReadState(c, tx));
    KV_ASSIGN_OR_RETURN(const bool advanced, read.state.pool.Observe(now));
    auto result = step(read, now);
    if (advanced) KV_TRY(networkpairing::SavePairingPool(c, tx, read.state.pool));
    if (!result) {
      // Committed all the same: the mark stays even when the step refuses.
      refused = result.error();
      return {};
    }
    answer = std::move(*result);
    return {};
  });
  if (!done) return errs::Fail(networkpairing::SafePairingError(done.error()));
  if (refused) return errs::Fail(networkpairing::SafePairingError(*refused));
  return std::move(*answer);
}

// Redeem's pre-check, in its own file, uses it too.
template errs::Result<BoundRead> Pairing::Snapshot<BoundRead>(const ctx::Context& c,
                                                              clock::Instant now,
                                                              const Step<BoundRead>& step);

errs::Error Pairing::ObservedFailure(const ctx::Context& c, std::optional<clock::Instant> now,
                                     const errs::Error& failure) {
  if (now) {
    auto kept = st_.InTx(c, [&](store::Store& tx) -> errs::Result<void> {
      KV_ASSIGN_OR_RETURN(BoundRead read, ReadState(c, tx));
      if (*now <= read.state.pool.high_water) return {};
      KV_TRY(read.state.pool.Observe(*now));
      return networkpairing::SavePairingPool(c, tx, read.state.pool);
    });
    if (!kept) return networkpairing::SafePairingError(kept.error());
  }
  return networkpairing::SafePairingError(failure);
}

errs::Result<std::shared_ptr<const accounts::Client>> Pairing::Client(
    const Device& device, const accounts::Secret& secret) {
  return DeviceAccountClient(authority_, device, secret);
}

errs::Result<Pairing::Identity> Pairing::CandidateIdentity(const ctx::Context& c, bool demo,
                                                           const CandidateRequest& request) {
  if (demo) {
    signin::Service service(setup::Repository(st_), nullptr);
    KV_ASSIGN_OR_RETURN(const signin::Result result, service.SignIn(c, request.user));
    if (!result.demo) return errs::Fail(Unavailable());
    return Identity{tenant::Demo(), std::string(setup::kDemoPharmacyName), result.account.user_id};
  }
  KV_ASSIGN_OR_RETURN(const signin::ClientPtr client, Client(request.device, request.secret));
  KV_ASSIGN_OR_RETURN(signin::Candidate candidate,
                      signin::VerifyCandidate(c, client, request.user));
  return Identity{std::move(candidate.tenant), std::move(candidate.pharmacy_name),
                  std::move(candidate.user_id)};
}

errs::Result<void> Pairing::RequireAdmin(std::string_view token, bool active) const {
  // A background check looks at the session without counting as activity.
  return admins_->RequireWithTimeout(
      token, active ? auth::ActivityKind::kForeground : auth::ActivityKind::kBackground,
      kPairingAdminIdle);
}

errs::Result<networksetup::CandidateWindow> Pairing::CandidateWindow(const ctx::Context& c) {
  const clock::Instant now = OperationTime(clock_);
  return Snapshot<networksetup::CandidateWindow>(
      c, now,
      [&](const BoundRead& read, clock::Instant at) -> errs::Result<networksetup::CandidateWindow> {
        return networksetup::CandidateWindow{
            .server_time = at,
            .expires_at =
                std::chrono::floor<std::chrono::seconds>(at) + networkpairing::kCandidateLifetime,
            .account_origin = ExpectedOrigin(read.state.configuration)};
      });
}

std::string Pairing::AccountOrigin() {
  // Independent of any caller: the routes ask before they have a request.
  auto [bounded, cancel] = ctx::WithTimeout(ctx::Background(), kAccountOriginReadLimit);
  const ReadRepository repository(st_);
  auto configuration = repository.Load(bounded);
  cancel();
  if (!configuration) return {};
  return ExpectedOrigin(*configuration);
}

errs::Result<CandidateView> Pairing::Prepare(const ctx::Context& c,
                                             const CandidateRequest& request) {
  if (c.Done() || !ValidRequest(request)) return errs::Fail(Forbidden());
  const clock::Instant now = OperationTime(clock_);

  KV_ASSIGN_OR_RETURN(
      const bool demo,
      Snapshot<bool>(c, now, [&](const BoundRead& read, clock::Instant at) -> errs::Result<bool> {
        if (!networksetup::CandidateLive(request.id, at)) return errs::Fail(Forbidden());
        PairingPool pool = read.state.pool;
        if (const StoredCandidate* known = Find(pool, request.id)) {
          if (!known->Live(at) || !Fits(*known, request)) return errs::Fail(Forbidden());
        } else if (pool.candidates && static_cast<std::size_t>(std::count_if(
                                          pool.candidates->begin(), pool.candidates->end(),
                                          [&](const StoredCandidate& s) {
                                            return s.expires_at > at;
                                          })) >= networkpairing::kMaxCandidates) {
          return errs::Fail(Locked());
        }
        return read.state.configuration.demo;
      }));

  auto identity = CandidateIdentity(c, demo, request);
  if (!identity) return errs::Fail(networkpairing::SafePairingError(identity.error()));
  if (!networkpairing::PairingText(identity->pharmacy_name, networkpairing::kMaxPharmacyName) ||
      !networkpairing::PairingIdentifier(identity->user_id)) {
    return errs::Fail(Forbidden());
  }
  const auto expiry = networksetup::CandidateExpiry(request.id);
  if (!expiry) return errs::Fail(Forbidden());
  // An id may name a second past every instant; a live one never does.
  const auto expires_at = clock::FromUnixSeconds(expiry->time_since_epoch().count());
  if (!expires_at) return errs::Fail(Forbidden());

  CandidateView view;
  auto done = st_.InTx(c, [&](store::Store& tx) -> errs::Result<void> {
    view = CandidateView{};
    KV_ASSIGN_OR_RETURN(BoundRead read, ReadState(c, tx));
    PairingPool& pool = read.state.pool;
    KV_ASSIGN_OR_RETURN(const bool advanced, pool.Observe(now));
    if (!networksetup::CandidateLive(request.id, now)) return errs::Fail(Forbidden());
    if (read.installation && read.installation->tenant != identity->tenant) {
      return errs::Fail(Forbidden());
    }
    if (const StoredCandidate* known = Find(pool, request.id)) {
      if (!known->Live(now) || !Fits(*known, request) ||
          known->tenant != identity->tenant.String() || known->user_id != identity->user_id ||
          known->pharmacy_name != identity->pharmacy_name) {
        return errs::Fail(Forbidden());
      }
      view = ViewOf(*known);
      if (advanced) KV_TRY(networkpairing::SavePairingPool(c, tx, pool));
      return {};
    }
    KV_ASSIGN_OR_RETURN(auto registry, RegistryAt(tx, now));
    auto known = registry->Lookup(c, identity->tenant, request.device.id);
    if (known) return errs::Fail(Forbidden());
    if (!errs::Is(known.error(), networkpairing::kErrPairingDenied)) {
      return errs::Fail(contextfault::Wrap(Unavailable(), known.error()));
    }
    auto unclaimed = networkenrollment::RequireUnclaimedInstance(c, &tx, identity->tenant,
                                                                 request.device.instance_id);
    if (!unclaimed) {
      if (errs::Is(unclaimed.error(), networkpairing::kErrPairingDenied)) {
        return errs::Fail(Forbidden());
      }
      return errs::Fail(contextfault::Wrap(Unavailable(), unclaimed.error()));
    }
    pool.Prune(now);
    if (!pool.candidates) pool.candidates.emplace();
    if (pool.candidates->size() >= networkpairing::kMaxCandidates) return errs::Fail(Locked());
    StoredCandidate added{.id = request.id,
                          .device = Device{.id = request.device.id,
                                           .instance_id = request.device.instance_id,
                                           .name = request.device.name},
                          .tenant = identity->tenant.String(),
                          .pharmacy_name = identity->pharmacy_name,
                          .user_id = identity->user_id,
                          .poll_hash = networkpairing::PairingHash(networkpairing::HashRole::kPoll,
                                                                   request.poll_secret),
                          .bearer_hash = networkpairing::PairingHash(
                              networkpairing::HashRole::kBearer, request.bearer),
                          .secret_hash = networkpairing::PairingHash(
                              networkpairing::HashRole::kInstance, request.secret.Bytes()),
                          .created_at = *expires_at - networkpairing::kCandidateLifetime,
                          .expires_at = *expires_at};
    view = ViewOf(added);
    pool.candidates->push_back(std::move(added));
    return networkpairing::SavePairingPool(c, tx, pool);
  });
  if (!done) return errs::Fail(ObservedFailure(c, now, done.error()));
  return view;
}

errs::Result<std::vector<CandidateView>> Pairing::List(const ctx::Context& c,
                                                       std::string_view token) {
  KV_TRY(RequireAdmin(token, true));
  const clock::Instant now = OperationTime(clock_);
  return Snapshot<std::vector<CandidateView>>(
      c, now,
      [&](const BoundRead& read, clock::Instant at) -> errs::Result<std::vector<CandidateView>> {
        KV_TRY(RequireAdmin(token, false));
        std::vector<CandidateView> views;
        if (read.state.pool.candidates) {
          for (const StoredCandidate& candidate : *read.state.pool.candidates) {
            if (candidate.Live(at)) views.push_back(ViewOf(candidate));
          }
        }
        return views;
      });
}

errs::Result<void> Pairing::Approve(const ctx::Context& c, std::string_view token,
                                    std::string_view id) {
  KV_TRY(RequireAdmin(token, true));
  if (!networksetup::CandidateExpiry(id)) return errs::Fail(Forbidden());
  const clock::Instant now = OperationTime(clock_);
  KV_TRY(
      Snapshot<bool>(c, now, [&](const BoundRead& read, clock::Instant at) -> errs::Result<bool> {
        PairingPool pool = read.state.pool;
        const StoredCandidate* known = Find(pool, id);
        if (known == nullptr || !known->Live(at) || !OfBoundTenant(read, *known)) {
          return errs::Fail(Forbidden());
        }
        return true;
      }));
  auto done = st_.InTx(c, [&](store::Store& tx) -> errs::Result<void> {
    KV_TRY(RequireAdmin(token, false));
    KV_ASSIGN_OR_RETURN(BoundRead read, ReadState(c, tx));
    PairingPool& pool = read.state.pool;
    KV_ASSIGN_OR_RETURN(const bool advanced, pool.Observe(now));
    StoredCandidate* known = Find(pool, id);
    if (known == nullptr || !known->Live(now) || !OfBoundTenant(read, *known)) {
      return errs::Fail(Forbidden());
    }
    if (known->challenge) {
      if (advanced) KV_TRY(networkpairing::SavePairingPool(c, tx, pool));
      return {};
    }
    auto tenant = networksetup::ParseServerTenant(known->tenant);
    if (!tenant) return errs::Fail(Unavailable());
    KV_ASSIGN_OR_RETURN(auto registry, RegistryAt(tx, now));
    KV_ASSIGN_OR_RETURN(networkpairing::Challenge challenge, registry->Issue(c, *tenant));
    known->challenge = std::move(challenge);
    return networkpairing::SavePairingPool(c, tx, pool);
  });
  if (!done) return errs::Fail(ObservedFailure(c, now, done.error()));
  return {};
}

errs::Result<CandidateStatus> Pairing::Poll(const ctx::Context& c, std::string_view id,
                                            std::string_view poll_secret) {
  if (!networksetup::CandidateExpiry(id) || !networkpairing::PairingSecret(poll_secret)) {
    return errs::Fail(Forbidden());
  }
  const clock::Instant now = OperationTime(clock_);
  const std::string hash =
      networkpairing::PairingHash(networkpairing::HashRole::kPoll, poll_secret);
  return Snapshot<CandidateStatus>(
      c, now, [&](const BoundRead& read, clock::Instant at) -> errs::Result<CandidateStatus> {
        PairingPool pool = read.state.pool;
        const StoredCandidate* known = Find(pool, id);
        if (known == nullptr || !known->Live(at) ||
            !networkpairing::SameSecretHash(known->poll_hash, hash)) {
          return errs::Fail(Forbidden());
        }
        return CandidateStatus{ViewOf(*known), known->challenge};
      });
}

}  // namespace kalvento::servermanagement
