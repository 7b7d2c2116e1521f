#pragma once

// The adapter over the partner platform's pharmacy dashboard: one session
// per pharmacy with its credentials (read from the credential source on
// every operation), cookies and sign-in state, its request coordinator and
// warm set, and a connection gate that lets interactive callers overtake a
// background refresh. DashboardSession handles carry the general views,
// writes and document fetches of a pharmacy's signed-in session.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/domain/prescriptions/assignment.h"
#include "internal/integrations/telemedicine/contract.h"
#include "internal/integrations/telemedicine/http_client.h"
#include "internal/integrations/telemedicine/mail.h"
#include "internal/integrations/telemedicine/pacing/clock.h"
#include "internal/integrations/telemedicine/pacing/egress.h"
#include "internal/integrations/telemedicine/pacing/warm_set.h"
#include "internal/integrations/telemedicine/profile.h"
#include "internal/integrations/telemedicine/snapshot_store.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/client.h"
#include "internal/platform/jsonx/value.h"
#include "internal/platform/ossl/secret.h"
#include "internal/platform/sourceid/sourceid.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::crypto {
class Keyring;
}  // namespace kalvento::crypto

namespace kalvento::integrations::telemedicine {

// A dashboard password: wiped when dropped, never shown (every text form
// is "[redacted]").
class Password {
 public:
  Password() = default;
  explicit Password(std::string_view text) : bytes_(text) {}
  std::string_view Bytes() const { return bytes_.view(); }
  bool empty() const { return bytes_.empty(); }
  std::string String() const { return std::string(ossl::SecretBytes::kRedacted); }
  friend bool operator==(const Password& a, const Password& b) { return a.bytes_ == b.bytes_; }
  friend std::ostream& operator<<(std::ostream& os, const Password&) {
    return os << ossl::SecretBytes::kRedacted;
  }

 private:
  ossl::SecretBytes bytes_;
};

// A pharmacy's dashboard account.
struct Credentials {
  std::string host{};
  std::string email{};
  Password password{};
  friend bool operator==(const Credentials&, const Credentials&) = default;
};

// Where the adapter reads a pharmacy's dashboard account, on every
// operation.
class CredentialSource {
 public:
  virtual ~CredentialSource() = default;
  virtual errs::Result<Credentials> TelemedicineCredentials(const ctx::Context& c,
                                                            const tenant::ID& pharmacy) = 0;
};

inline constexpr std::chrono::seconds kDashboardRequestTimeout{15};

// The guarded transport with the system resolver and roots (https to
// public addresses only) and a 15-s limit per request.
HTTPClient DefaultClient();

// The scope of the digests over dashboard accounts, derived from the
// keyring's primary master key under a label of its own.
errs::Result<sourceid::Scope> NewSourceScope(const crypto::Keyring& keyring);

struct VododediOptions {
  std::shared_ptr<CredentialSource> credentials{};  // required
  // Absent (no transport): DefaultClient().
  HTTPClient http_client{};
  clock::NowFunc now{};  // required
  bool test_mode = false;
  // Absent: the system clock.
  std::shared_ptr<pacing::Clock> clock{};
  // Absent: one on the clock shared by the adapter's sessions.
  std::shared_ptr<pacing::Egress> egress{};
  // Keys the account digests (snapshot sources, the refused-credentials
  // fingerprint); required.
  sourceid::Scope scope{};
  // Zero or less: 120 s and 300 s.
  std::chrono::nanoseconds order_cache_ttl{0};
  std::chrono::nanoseconds catalogue_cache_ttl{0};
  // Where the prescription and catalogue lists are persisted; absent: in
  // memory only.
  std::shared_ptr<SnapshotStore> snapshots{};
  // The days of prescription history the pharmacy keeps; absent: the
  // prescription refresh reads new prescriptions only.
  std::function<errs::Result<int>(const ctx::Context&, const tenant::ID&)> prescription_history{};
};

inline constexpr std::chrono::seconds kDefaultOrderCacheTTL{120};
inline constexpr std::chrono::seconds kDefaultCatalogueCacheTTL{300};

// The refused-view fault text of a path or view name that is not one of
// this dashboard's own.
inline constexpr std::string_view kNotAPath = "telemedicine: %q is not a path on this instance";

struct PharmacySession;
class Vododedi;

// The general surface of one pharmacy's signed-in dashboard session. A
// handle owns nothing and is valid as long as its adapter; any number of
// handles share one session and serialise on its connection gate. Failures
// are faults (see UpstreamFault), the document link and storage failures
// excepted.
class DashboardSession {
 public:
  explicit DashboardSession(PharmacySession* session) : session_(session) {}

  // Posts the request to "/api/v1/views/" + view + "/" + the dashboard's
  // pharmacy id; a 401 leaves the sign-in in place.
  errs::Result<jsonx::Value> View(const ctx::Context& c, std::string_view view,
                                  const jsonx::Value& request);
  // PUTs the body to a dashboard path; a 401 signs the session out.
  errs::Result<jsonx::Value> Write(const ctx::Context& c, std::string_view path,
                                   const jsonx::Value& body);
  // POSTs the body to a dashboard path; a 401 leaves the sign-in in place.
  errs::Result<jsonx::Value> Create(const ctx::Context& c, std::string_view path,
                                    const jsonx::Value& body);
  // The document a dashboard document route links to, fetched from the
  // storage host.
  errs::Result<std::string> Document(const ctx::Context& c, std::string_view path);
  // The customer mail about the order (its number and dashboard id) from
  // the template and the overrides (see Mails::RenderStatusMail); empty
  // without touching the dashboard when none of the three is given.
  errs::Result<MailContent> RenderOrderMail(const ctx::Context& c, std::string_view number,
                                            std::string_view order_id, std::string_view template_id,
                                            const std::optional<std::string>& subject,
                                            const std::optional<std::string>& text);

 private:
  // A write (PUT, signs out on 401) or a creation (POST, keeps the sign-in).
  errs::Result<jsonx::Value> Send(const ctx::Context& c, std::string_view path,
                                  const jsonx::Value& body, bool create);

  PharmacySession* session_;
};

// Refuses, in this order, a missing credential source, a missing clock and
// a missing source scope.
errs::Result<std::unique_ptr<Vododedi>> NewVododedi(VododediOptions options);

class Vododedi final : public MailTemplateSource {
 public:
  ~Vododedi();
  Vododedi(const Vododedi&) = delete;
  Vododedi& operator=(const Vododedi&) = delete;

  domain::prescriptions::Capabilities Capabilities() const;
  // The pharmacy's customer mail templates of the kind ("reservation" or
  // "partnerprescription"), from the dashboard's catalogue, signing in
  // when needed. A broken row of the kind refuses the whole list.
  errs::Result<std::vector<domain::customermail::Template>> MailTemplates(
      const ctx::Context& c, const tenant::ID& pharmacy, std::string_view kind) override;
  // Signs the pharmacy's session in unless it is.
  errs::Result<void> Probe(const ctx::Context& c, const tenant::ID& pharmacy);
  // No network exchange happens here.
  errs::Result<telemedicine::DashboardSession> DashboardSession(const ctx::Context& c,
                                                                const tenant::ID& pharmacy);
  // Applies the credentials read once more.
  errs::Result<void> Reconfigure(const ctx::Context& c, const tenant::ID& pharmacy);
  errs::Result<pacing::WarmSet*> WarmSet(const ctx::Context& c, const tenant::ID& pharmacy);

  // The cached lists, paged; never a dashboard exchange. A list never
  // fetched is data.snapshot_cold. With a history window ListPrescriptions
  // keeps the status "new" only; the inbox keeps every row.
  errs::Result<domain::prescriptions::PrescriptionPage> ListPrescriptions(
      const ctx::Context& c, const tenant::ID& pharmacy,
      const domain::prescriptions::PageRequest& page);
  errs::Result<domain::prescriptions::PrescriptionPage> ListPrescriptionInbox(
      const ctx::Context& c, const tenant::ID& pharmacy,
      const domain::prescriptions::PageRequest& page);
  errs::Result<domain::prescriptions::CatalogPage> ListInventoryProducts(
      const ctx::Context& c, const tenant::ID& pharmacy,
      const domain::prescriptions::PageRequest& page);
  // Crawls the dashboard and replaces the cached list.
  errs::Result<void> RefreshPrescriptions(const ctx::Context& c, const tenant::ID& pharmacy);
  errs::Result<void> RefreshCatalogue(const ctx::Context& c, const tenant::ID& pharmacy);
  // Drops the cached list and its snapshot.
  errs::Result<void> InvalidateOrders(const ctx::Context& c, const tenant::ID& pharmacy);
  errs::Result<void> InvalidateCatalogue(const ctx::Context& c, const tenant::ID& pharmacy);

  // Writes the prescription's status (and has the dashboard send the mail,
  // when asked) after the update's own checks, whose errors are answered
  // unchanged; every other failure is a fault. A held row is pending from
  // before the write until a re-read shows the change.
  errs::Result<domain::prescriptions::StatusUpdateResult> UpdatePrescriptionStatus(
      const ctx::Context& c, const tenant::ID& pharmacy,
      const domain::prescriptions::StatusUpdate& update);

  // Both records of a prescription-to-order link as the dashboard shows
  // them; an ambiguous or changed record is kErrAssignmentChanged.
  errs::Result<domain::prescriptions::AssignmentState> ReadAssignment(
      const ctx::Context& c, const tenant::ID& pharmacy, std::string_view prescription_id,
      std::string_view prescription_number, std::string_view order_number);
  // Links the prescription to the order; in test mode nothing is sent.
  errs::Result<void> WriteAssignment(const ctx::Context& c, const tenant::ID& pharmacy,
                                     const domain::prescriptions::AssignmentState& state);

  // The profile the session's sign-in found, signing in when needed.
  errs::Result<telemedicine::PharmacyProfile> PharmacyProfile(const ctx::Context& c,
                                                              const tenant::ID& pharmacy);
  // Reads the profile again as a background caller; a failure keeps the
  // last good one in the session.
  errs::Result<telemedicine::PharmacyProfile> RefreshPharmacyProfile(const ctx::Context& c,
                                                                     const tenant::ID& pharmacy);

  std::chrono::nanoseconds CacheWindow() const { return opts_.order_cache_ttl; }
  std::chrono::nanoseconds CatalogueCacheWindow() const { return opts_.catalogue_cache_ttl; }
  // The fetch time of the list (none or one): the stored snapshot's with a
  // snapshot store, else the one held in memory.
  errs::Result<std::vector<clock::Instant>> PrescriptionFetchTimes(const ctx::Context& c,
                                                                   const tenant::ID& pharmacy);
  errs::Result<std::vector<clock::Instant>> CatalogueFetchTimes(const ctx::Context& c,
                                                                const tenant::ID& pharmacy);

  // The pharmacy's session with current credentials; made on first use.
  errs::Result<PharmacySession*> SessionOf(const ctx::Context& c, const tenant::ID& pharmacy);

  const VododediOptions& options() const { return opts_; }

 private:
  friend errs::Result<std::unique_ptr<Vododedi>> NewVododedi(VododediOptions options);
  explicit Vododedi(VododediOptions options);
  errs::Result<Credentials> CredentialsOf(const ctx::Context& c, const tenant::ID& pharmacy);
  // The session already made for the pharmacy, if any.
  PharmacySession* Existing(const tenant::ID& pharmacy);
  errs::Result<std::vector<clock::Instant>> FetchTimes(const ctx::Context& c,
                                                       const tenant::ID& pharmacy, bool catalogue);
  errs::Result<domain::prescriptions::PrescriptionPage> PrescriptionPageOf(
      const ctx::Context& c, const tenant::ID& pharmacy,
      const domain::prescriptions::PageRequest& page, bool new_only);

  const VododediOptions opts_;
  sync::Mutex mu_;
  std::unordered_map<std::string, std::unique_ptr<PharmacySession>> sessions_ KV_GUARDED_BY(mu_);
};

// The faults of the dashboard exchanges' errors (first match wins); any
// other error, and no error, unchanged.
errs::Error UpstreamFault(const errs::Error& err);

// The digest of the kind "telemedicine" over host, e-mail and password.
sourceid::Digest SnapshotSource(const sourceid::Scope& scope, const Credentials& creds);
// The context's own ends unchanged; anything else internal.error.
errs::Error SnapshotFailure(const errs::Error& err);

}  // namespace kalvento::integrations::telemedicine
