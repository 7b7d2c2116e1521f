/*
 * Keeps one dashboard session per pharmacy and a gate that decides who may use its connection. The
 * adapter's calls here go through SessionOf, which reads the credentials, finds or makes the
 * session in sessions_ and passes the credentials on to an existing one. Probe and
 * DashboardSession turn failures into application faults with UpstreamFault. ConnGate lends a
 * single token: Lock takes it for interactive callers and cancels a background holder, while
 * Background gives way to them. NewVododedi fills absent options first, so sessions can rely on a
 * clock, an egress and positive cache lifetimes.
 */
#include "internal/integrations/telemedicine/vododedi.h"

#include <utility>

#include "internal/integrations/telemedicine/errors.h"
#include "internal/integrations/telemedicine/pharmacy_session.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/crypto/keyring.h"
#include "internal/kernel/crypto/purpose.h"
#include "internal/platform/ctx/wait.h"
#include "internal/platform/ossl/hkdf.h"
#include "internal/platform/transport/transport.h"

namespace kalvento::integrations::telemedicine {

namespace rx = domain::prescriptions;

namespace {

// Chosen once: the scope key is expanded from the platform's session
// secret under this label, so it is never the same bytes as another key.
constexpr std::string_view kSourceScopeLabel = "kalvento telemedicine source scope v1";
constexpr std::string_view kSourceKind = "telemedicine";

}  // namespace

HTTPClient DefaultClient() {
  return HTTPClient{
      .transport = std::make_shared<transport::Transport>(transport::Transport::New()),
      .timeout = kDashboardRequestTimeout,
  };
}

// Derives in two steps: the session secret for the platform tenant, then a key of kScopeKeySize
// bytes expanded from it. Changing the purpose, label or size gives another scope, so digests
// taken earlier no longer match.
errs::Result<sourceid::Scope> NewSourceScope(const crypto::Keyring& keyring) {
  if (keyring.Primary() == nullptr) {
    return errs::Fail(errs::New("telemedicine: the source scope needs a master key"));
  }
  KV_ASSIGN_OR_RETURN(
      ossl::SecretBytes secret,
      keyring.Primary()->DeriveKey(tenant::Platform(), crypto::kPurposeSessionSecret));
  KV_ASSIGN_OR_RETURN(ossl::SecretBytes key, ossl::HKDFSHA256(secret.view(), {}, kSourceScopeLabel,
                                                              sourceid::kScopeKeySize));
  return sourceid::Scope::FromKey(key.view());
}

// A change of host, e-mail or password alone gives a different digest, so data stored under the
// old account is not taken for the new one's.
sourceid::Digest SnapshotSource(const sourceid::Scope& scope, const Credentials& creds) {
  return scope.Sum(kSourceKind, creds.host, creds.email, creds.password.Bytes());
}

errs::Error SnapshotFailure(const errs::Error& err) {
  if (!err) return err;
  if (errs::Is(err, ctx::kCanceled) || errs::Is(err, ctx::kDeadlineExceeded)) return err;
  return apperr::Internal(err);
}

// Order matters when an error matches several kinds: one that is both a refused view and a
// rejected session becomes partner.forbidden. Wrapping keeps the original error as the cause.
errs::Error UpstreamFault(const errs::Error& err) {
  if (!err) return err;
  const auto fault = [&](apperr::Code code) -> errs::Error { return apperr::New(code).Wrap(err); };
  if (errs::Is(err, kErrViewRefused)) return fault("partner.forbidden");
  if (errs::Is(err, kErrSessionRejected) || errs::Is(err, kErrCredentialsRefused)) {
    return fault("partner.key_rejected");
  }
  if (errs::Is(err, kErrAddressBlocked)) return fault("partner.locked_out");
  if (errs::Is(err, kErrRateLimited)) return fault("partner.rate_limited");
  if (Unconfigured(err)) return fault("partner.not_configured");
  if (errs::Is(err, kErrPharmacyRequired)) return fault("tenant.unknown");
  if (errs::Is(err, kErrNoSuchRecord)) return fault("document.not_found");
  if (errs::Is(err, kErrUpstreamUnavailable)) return fault("partner.unreachable");
  return err;
}

// The connection gate.

errs::Error ConnGate::Lock(const ctx::Context& c) {
  ctx::CancelFunc cancel;
  {
    sync::MutexLock lock(mu_);
    // Counted before waiting, so a background caller that wakes first sees the waiter and gives
    // up. With a background holder, the count goes 0 to 1, its context is cancelled, its release
    // frees the token, and the count returns to 0 as this caller takes it.
    ++interactive_;
    cancel = cancel_background_;
  }
  // The background holder aborts at its next step and hands the token back.
  if (cancel) cancel();
  sync::MutexLock lock(mu_);
  errs::Error err = ctx::Wait(c, lock, cv_, [this]() KV_REQUIRES(mu_) { return free_; });
  // Runs on failure too; a count left above zero would turn away every later Background call.
  --interactive_;
  if (err) return err;
  if (errs::Error ended = c.Err()) {
    // The token is free but this caller won't take it, so the wake-up is passed on to the other
    // waiters.
    cv_.NotifyAll();
    return ended;
  }
  free_ = false;
  return {};
}

void ConnGate::Unlock() {
  sync::MutexLock lock(mu_);
  free_ = true;
  cv_.NotifyAll();
}

// Waits for the token but yields to interactive callers: if one is still waiting once the token is
// free, the result is kCanceled and the token stays untouched. The work must run under
// held.context, which Lock cancels, and must call held.release, or the token is never returned.
errs::Result<ConnGate::Held> ConnGate::Background(const ctx::Context& c) {
  sync::MutexLock lock(mu_);
  if (errs::Error err = ctx::Wait(c, lock, cv_, [this]() KV_REQUIRES(mu_) { return free_; })) {
    return errs::Fail(err);
  }
  if (interactive_ > 0 || c.Err()) return errs::Fail(ctx::kCanceled);
  auto [derived, cancel] = ctx::WithCancel(c);
  free_ = false;
  cancel_background_ = cancel;
  Held held;
  held.context = derived;
  held.release = [this, cancel = cancel]() {
    cancel();
    sync::MutexLock relock(mu_);
    // Cleared along with the token, so a later Lock does not cancel a context whose work has
    // ended.
    cancel_background_ = nullptr;
    free_ = true;
    cv_.NotifyAll();
  };
  return held;
}

int ConnGate::Interactive() const {
  sync::MutexLock lock(mu_);
  return interactive_;
}

// The reference outlives the mutex, so the token is what protects held_. The check shows only that
// somebody holds the gate; the caller must be that holder.
GateState& ConnGate::State() {
  sync::MutexLock lock(mu_);
  if (free_) throw errs::Panic("telemedicine: the session's gate-held state outside the gate");
  return held_;
}

// The adapter.

errs::Result<std::unique_ptr<Vododedi>> NewVododedi(VododediOptions options) {
  if (options.credentials == nullptr) {
    return errs::Fail(errs::New("telemedicine: the Vododedi adapter needs a credential source"));
  }
  if (!options.now)
    return errs::Fail(errs::New("telemedicine: the Vododedi adapter needs a clock"));
  if (!options.scope.Valid()) {
    return errs::Fail(errs::New("telemedicine: the Vododedi adapter needs a source scope"));
  }
  // Replaces the whole client, so a timeout given without a transport is dropped as well.
  if (options.http_client.transport == nullptr) options.http_client = DefaultClient();
  if (options.clock == nullptr) options.clock = std::make_shared<pacing::SystemClock>();
  // Must follow the clock default, since the egress is built on that clock.
  if (options.egress == nullptr) options.egress = std::make_shared<pacing::Egress>(options.clock);
  if (options.order_cache_ttl <= std::chrono::nanoseconds::zero()) {
    options.order_cache_ttl = kDefaultOrderCacheTTL;
  }
  if (options.catalogue_cache_ttl <= std::chrono::nanoseconds::zero()) {
    options.catalogue_cache_ttl = kDefaultCatalogueCacheTTL;
  }
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<Vododedi>(new Vododedi(std::move(options)));
}

Vododedi::Vododedi(VododediOptions options) : opts_(std::move(options)) {}

// Closes each coordinator while its session still exists; the map destroys the sessions
// afterwards.
Vododedi::~Vododedi() {
  sync::MutexLock lock(mu_);
  for (auto& [id, session] : sessions_) session->state.coordinator->Close();
}

rx::Capabilities Vododedi::Capabilities() const {
  return rx::Capabilities{.mode = "interim", .test_mode = opts_.test_mode};
}

errs::Result<Credentials> Vododedi::CredentialsOf(const ctx::Context& c,
                                                  const tenant::ID& pharmacy) {
  KV_ASSIGN_OR_RETURN(Credentials creds, opts_.credentials->TelemedicineCredentials(c, pharmacy));
  // The host RequireHost returns replaces the configured one, so the session's address and stored
  // credentials share one form.
  KV_ASSIGN_OR_RETURN(creds.host, RequireHost(creds.host));
  return creds;
}

errs::Result<PharmacySession*> Vododedi::SessionOf(const ctx::Context& c,
                                                   const tenant::ID& pharmacy) {
  if (!pharmacy.Validate()) return errs::Fail(kErrPharmacyRequired);
  PharmacySession* found = nullptr;
  {
    sync::MutexLock lock(mu_);
    if (auto it = sessions_.find(pharmacy.String()); it != sessions_.end()) {
      found = it->second.get();
    }
  }
  // Read with mu_ released, so a slow source does not hold up other pharmacies.
  KV_ASSIGN_OR_RETURN(Credentials creds, CredentialsOf(c, pharmacy));
  if (found == nullptr) {
    sync::MutexLock lock(mu_);
    // Looked up again because another caller may have added the session meanwhile; a second one
    // would split the pharmacy's state.
    if (auto it = sessions_.find(pharmacy.String()); it != sessions_.end()) {
      found = it->second.get();
    } else {
      auto made = std::make_unique<PharmacySession>(pharmacy, opts_);
      Session* s = &made->state;
      Caches* caches = &made->caches;
      s->address.Set(creds.host);
      {
        sync::MutexLock state(s->state);
        s->creds = creds;
      }
      s->warm = std::make_unique<pacing::WarmSet>(opts_.clock);
      std::shared_ptr<pacing::Egress> egress = opts_.egress;
      // The gate is looked up by the current address on each call, so a changed host gets its own.
      // The captured egress keeps the gate's owner alive.
      auto coordinator = pacing::Coordinator::New(
          opts_.clock, [s, egress]() { return &egress->Gate(s->address.Get()); });
      // Nothing is in the map yet, so a failure drops the half-built session and the next call
      // starts afresh.
      if (!coordinator) return errs::Fail(coordinator.error());
      s->coordinator = std::move(*coordinator);
      s->warm->Register(pacing::Cell{
          .key = std::string(kWarmPrescriptions),
          .period = pacing::WarmPeriod(opts_.order_cache_ttl),
          .fetched_at = [caches] { return caches->PrescriptionsFetchedAt(); },
          .refresh = [caches](const ctx::Context& c) { return caches->RefreshPrescriptions(c); },
      });
      s->warm->Seed({std::string(kWarmPrescriptions)});
      PharmacySession* session = made.get();
      // Moving the unique_ptr leaves the session where it is, so the pointers captured above stay
      // valid.
      sessions_.emplace(pharmacy.String(), std::move(made));
      return session;
    }
  }
  // Only sessions that already existed get here, with mu_ released; a new one was given these
  // credentials directly.
  KV_TRY(found->sign_in.Reconfigure(c, creds));
  return found;
}

errs::Result<void> Vododedi::Probe(const ctx::Context& c, const tenant::ID& pharmacy) {
  auto s = SessionOf(c, pharmacy);
  if (!s) return errs::Fail(UpstreamFault(s.error()));
  // The step is empty, so the probe's outcome is that of Gated itself.
  auto done = (*s)->sign_in.Gated(c, [] { return errs::Result<void>{}; });
  if (!done) return errs::Fail(UpstreamFault(done.error()));
  return {};
}

errs::Result<telemedicine::DashboardSession> Vododedi::DashboardSession(
    const ctx::Context& c, const tenant::ID& pharmacy) {
  auto s = SessionOf(c, pharmacy);
  if (!s) return errs::Fail(UpstreamFault(s.error()));
  return telemedicine::DashboardSession(*s);
}

errs::Result<void> Vododedi::Reconfigure(const ctx::Context& c, const tenant::ID& pharmacy) {
  KV_ASSIGN_OR_RETURN(PharmacySession * s, SessionOf(c, pharmacy));
  // A second read after SessionOf's own, so a change made in between is applied too. Errors return
  // as they are, not as faults.
  KV_ASSIGN_OR_RETURN(Credentials creds, CredentialsOf(c, pharmacy));
  return s->sign_in.Reconfigure(c, creds);
}

errs::Result<pacing::WarmSet*> Vododedi::WarmSet(const ctx::Context& c,
                                                 const tenant::ID& pharmacy) {
  KV_ASSIGN_OR_RETURN(PharmacySession * s, SessionOf(c, pharmacy));
  // The session keeps ownership; the pointer must not outlive the adapter.
  return s->state.warm.get();
}

Credentials Session::CurrentCredentials() {
  // Copied under the mutex, so host, e-mail and password belong to the same update.
  sync::MutexLock lock(state);
  return creds;
}

}  // namespace kalvento::integrations::telemedicine
