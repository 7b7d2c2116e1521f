#pragma once

// The inside of one pharmacy's dashboard session, shared by the adapter,
// the HTTP exchange, the sign-in and the dashboard surface. Not for use
// outside this component (its tests excepted).

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "internal/integrations/telemedicine/mail.h"
#include "internal/integrations/telemedicine/pacing/coordinator.h"
#include "internal/integrations/telemedicine/pacing/warm_set.h"
#include "internal/integrations/telemedicine/profile.h"
#include "internal/integrations/telemedicine/row_mapping.h"
#include "internal/integrations/telemedicine/vododedi.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/httpx/header.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::integrations::telemedicine {

// Answer-size limits of the exchanges.
inline constexpr std::size_t kJSONAnswerLimit = 4 << 20;
inline constexpr std::size_t kSignInAnswerLimit = 256 << 10;
inline constexpr std::size_t kStartPageLimit = 2 << 20;
inline constexpr std::size_t kDocumentRouteLimit = 8192;
inline constexpr std::size_t kDocumentLimit = 32 << 20;
// A sign-in the dashboard answered 403 is not tried again for this long.
inline constexpr std::chrono::minutes kLockOut{15};
// The warm cell of the prescription list.
inline constexpr std::string_view kWarmPrescriptions = "prescriptions:alle";
// Redirects a document fetch follows at most.
inline constexpr int kDocumentRedirects = 3;

// The session's current host; read by the coordinator's pump without the
// connection gate.
class HostRef {
 public:
  std::string Get() const {
    sync::MutexLock lock(mu_);
    return host_;
  }
  void Set(std::string host) {
    sync::MutexLock lock(mu_);
    host_ = std::move(host);
  }

 private:
  mutable sync::Mutex mu_;
  std::string host_ KV_GUARDED_BY(mu_);
};

// The single token that serialises a session's sign-in and exchanges.
// Interactive callers cancel a background holder and go first.
class ConnGate {
 public:
  // Waits for the token as an interactive caller; the context's error when
  // it ends first (the token is then not held).
  errs::Error Lock(const ctx::Context& c);
  void Unlock();

  struct Held {
    ctx::Context context;  // ends when an interactive caller asks
    std::function<void()> release;
  };
  // Waits for the token as a background caller; gives up with
  // ctx::kCanceled when an interactive caller is waiting once it has it.
  errs::Result<Held> Background(const ctx::Context& c);

  // Interactive callers waiting; for tests that force an interleaving.
  int Interactive() const;

 private:
  mutable sync::Mutex mu_;
  sync::CondVar cv_;
  bool free_ KV_GUARDED_BY(mu_) = true;
  int interactive_ KV_GUARDED_BY(mu_) = 0;
  ctx::CancelFunc cancel_background_ KV_GUARDED_BY(mu_);
};

// Gives a taken gate back when it goes.
class GateHold {
 public:
  explicit GateHold(ConnGate& gate) : gate_(gate) {}
  ~GateHold() { gate_.Unlock(); }
  GateHold(const GateHold&) = delete;
  GateHold& operator=(const GateHold&) = delete;

 private:
  ConnGate& gate_;
};

// The caller's context bounded by a client's time limit (none for zero or
// less) for as long as the value lives.
class ClientLimit {
 public:
  ClientLimit(const ctx::Context& c, std::chrono::nanoseconds timeout) : context_(c) {
    if (timeout > std::chrono::nanoseconds::zero()) {
      std::tie(context_, cancel_) = ctx::WithTimeout(c, timeout);
    }
  }
  ~ClientLimit() {
    if (cancel_) cancel_();
  }
  ClientLimit(const ClientLimit&) = delete;
  ClientLimit& operator=(const ClientLimit&) = delete;
  const ctx::Context& context() const { return context_; }

 private:
  ctx::Context context_;
  ctx::CancelFunc cancel_;
};

// The cookies the dashboard set, by name, each as its whole "name=value".
class CookieJar {
 public:
  // Takes every "Set-Cookie" field of an answer; attributes are ignored and
  // a later value of a name replaces the earlier.
  void Merge(const httpx::Header& answer);
  // The pairs by name in byte order, joined with "; "; "" when empty.
  std::string Header() const;
  // Whether a cookie other than the CSRF and callback ones is held.
  bool Authenticated() const;
  void Clear() { values_.clear(); }
  bool empty() const { return values_.empty(); }

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

// The cookie name without the platform's prefixes and chunk suffix.
std::string SessionCookieName(std::string_view name);

// What the dashboard refused lately: credentials (by fingerprint) and the
// address (until a time).
struct LoginBreaker {
  std::string refused{};
  clock::Instant locked_out_until{};

  errs::Error BlockedBy(std::string_view fingerprint, clock::Instant now) const;
  void Record(std::string_view fingerprint, const errs::Error& result, clock::Instant now);
};

// The dashboard address rule: a bare https host (with its port).
errs::Result<std::string> RequireHost(std::string_view text);

// "%w: answered %d" over kErrUpstreamUnavailable.
errs::Error StatusFault(int status);
// The decode failure as one of the three shape texts.
errs::Error UnexpectedJSONShape(const errs::Error& decode);

// An answer with its body read up to a limit.
struct Answer {
  int status = 0;
  httpx::Header header{};
  std::string body{};
  // The body could not be read to its end or the limit.
  bool read_failed = false;
};

struct Session {
  Session(tenant::ID t, const VododediOptions& o) : tenant(std::move(t)), opts(o) {}

  const tenant::ID tenant;
  HostRef address;
  const VododediOptions opts;  // the adapter's, defaults applied
  std::unique_ptr<pacing::Coordinator> coordinator;
  std::unique_ptr<pacing::WarmSet> warm;
  ConnGate conn;

  // Read and written only by the holder of the gate.
  CookieJar jar;
  LoginBreaker breaker;
  bool logged_in = false;
  std::string pharmacy_id;
  telemedicine::PharmacyProfile profile;

  sync::Mutex state;
  Credentials creds KV_GUARDED_BY(state);
  // The lists as last refreshed or loaded; a zero time holds nothing.
  std::vector<domain::prescriptions::Prescription> cached_rows KV_GUARDED_BY(state);
  clock::Instant cached_rows_at KV_GUARDED_BY(state){};
  std::vector<domain::prescriptions::CatalogProduct> cached_catalogue KV_GUARDED_BY(state);
  clock::Instant cached_cat_at KV_GUARDED_BY(state){};

  // The current account.
  Credentials CurrentCredentials() KV_EXCLUDES(state);
  std::string Origin() const { return "https://" + address.Get(); }

  // The exchange. Do sends one request to origin + path and reads its
  // answer up to limit; it fails with the context's error or
  // kErrUpstreamUnavailable only.
  errs::Result<Answer> Do(const ctx::Context& c, std::string_view method, std::string_view path,
                          std::string_view content_type, std::optional<std::string> body,
                          std::size_t limit);
  using DecodeFunc = std::function<errs::Result<void>(std::string_view)>;
  // What became of one exchange, for a caller that must tell a request that
  // never left from one the dashboard refused or one whose answer is lost.
  struct Exchanged {
    // The request was handed to the client (the paced ones once admitted).
    bool sent = false;
    // The status of an answer read to its end or its limit; 0 for none.
    int status = 0;
  };
  errs::Result<void> Call(const ctx::Context& c, std::string_view method, std::string_view path,
                          std::size_t limit, bool probe, std::optional<std::string> body,
                          const DecodeFunc& decode, Exchanged* note = nullptr);
  errs::Result<void> GetJSON(const ctx::Context& c, std::string_view path, std::size_t limit,
                             const DecodeFunc& decode);
  errs::Result<void> GetJSONProbe(const ctx::Context& c, std::string_view path, std::size_t limit,
                                  const DecodeFunc& decode);
  // Encoded payloads; paced.
  errs::Result<void> PostJSONProbe(const ctx::Context& c, std::string_view path,
                                   errs::Result<std::string> payload, const DecodeFunc& decode);
  errs::Result<void> CallJSON(const ctx::Context& c, std::string_view method, std::string_view path,
                              errs::Result<std::string> payload, const DecodeFunc& decode,
                              Exchanged* note = nullptr);
  errs::Result<std::string> GetRaw(const ctx::Context& c, std::string_view path, std::size_t limit);
  errs::Result<void> Schedule(const ctx::Context& c, const pacing::Coordinator::Work& work);
  void ThrottleFromAnswer(const Answer& answer);
  // The error of a 404, a 429 (the coordinator throttled) or any other
  // status nobody handled.
  errs::Error Refusal(const Answer& answer);

  // The sign-in.
  errs::Result<void> Login(const ctx::Context& c);
  errs::Result<void> PerformLogin(const ctx::Context& c);
  errs::Result<std::string> CSRFToken(const ctx::Context& c);
  errs::Result<void> PostCredentials(const ctx::Context& c, std::string_view token);
  errs::Result<void> ConfirmSession(const ctx::Context& c);
  // Learns the dashboard's pharmacy id and the profile; strictly (the
  // profile refresh) only a profile that names the pharmacy counts, and a
  // failing start page read is answered as it failed.
  errs::Result<void> DiscoverPharmacy(const ctx::Context& c, bool strict = false);
  void Invalidate();
  void Logout();
  errs::Result<void> Reconfigure(const ctx::Context& c, const Credentials& next);
  std::string Fingerprint(const Credentials& creds) const;

  // The caches. Reads answer memory, else the stored snapshot (kept in
  // memory then), else data.snapshot_cold; they never reach the dashboard.
  // Refreshes crawl as the background holder of the gate and replace the
  // store first, then memory; a failure leaves both as they were.
  errs::Result<std::vector<domain::prescriptions::Prescription>> Prescriptions(
      const ctx::Context& c) KV_EXCLUDES(state);
  errs::Result<void> RefreshPrescriptions(const ctx::Context& c) KV_EXCLUDES(state);
  errs::Result<StoredCatalogue> CatalogueSnapshot(const ctx::Context& c) KV_EXCLUDES(state);
  errs::Result<void> RefreshCatalogue(const ctx::Context& c) KV_EXCLUDES(state);
  // Deletes the stored snapshot, then empties memory; a failing delete
  // keeps memory.
  errs::Result<void> DropPrescriptions(const ctx::Context& c) KV_EXCLUDES(state);
  errs::Result<void> DropCatalogue(const ctx::Context& c) KV_EXCLUDES(state);
  // The fetch time of the list held in memory.
  std::optional<clock::Instant> PrescriptionsFetchedAt() KV_EXCLUDES(state);
  std::optional<clock::Instant> CatalogueFetchedAt() KV_EXCLUDES(state);
  // Replaces the held (or stored) row of the mapped wire row once the
  // dashboard shows its link; a pending row stays, a conflicting list is
  // resource.precondition_failed.
  errs::Result<void> PatchAssignedPrescription(const ctx::Context& c, const RawPrescription& row)
      KV_EXCLUDES(state);
  // Empties both lists in memory.
  void ClearCaches() KV_REQUIRES(state);
  // The held list, else the stored one (then held), else data.snapshot_cold.
  errs::Result<StoredPrescriptions> HeldPrescriptions(const ctx::Context& c) KV_REQUIRES(state);
  // Stores the rows under the held list's fetch time, then holds a copy; a
  // failing store keeps memory as it was.
  errs::Result<void> SavePrescriptionStatusRows(const ctx::Context& c,
                                                const std::vector<rx::Prescription>& rows)
      KV_REQUIRES(state);

  // Prescription status writes. The caller of WriteStatus has checked the
  // update and normalised its identifier; the write holds the gate as an
  // interactive caller throughout. A held row is marked pending (in memory
  // and store) before anything is sent and resolved by a re-read.
  errs::Result<rx::StatusUpdateResult> WriteStatus(const ctx::Context& c, const std::string& id,
                                                   const rx::StatusUpdate& update)
      KV_EXCLUDES(state);
  // Marks the one held row of the identifier pending and answers it as it
  // was; none when the list is cold or does not hold the identifier. A
  // pending or repeated row is kErrStatusAwaitsReconciliation.
  errs::Result<std::optional<rx::Prescription>> BeginPrescriptionStatus(const ctx::Context& c,
                                                                        std::string_view id)
      KV_EXCLUDES(state);
  struct Reconciliation {
    bool resolved = false;
    bool pending = false;  // the mark is still held (not resolved, or not saved)
  };
  Reconciliation ReconcilePrescriptionStatus(const ctx::Context& c, const rx::Status& requested,
                                             const rx::Prescription& marked) KV_EXCLUDES(state);
  // Puts the dashboard's current row in place of the marked one (or drops
  // it from a list of new prescriptions it has left).
  Reconciliation ReplaceMarkedRow(const ctx::Context& c, const rx::Prescription& marked,
                                  const rx::Prescription& current) KV_EXCLUDES(state);
  // Settles a mark of the identifier left by a program that has ended with
  // the dashboard's current row, which it answers; none when no such mark
  // is held. Unreadable, or not saved, the mark stays:
  // kErrStatusAwaitsReconciliation.
  errs::Result<std::optional<rx::Prescription>> SettleOutlivedMark(const ctx::Context& c,
                                                                   std::string_view id)
      KV_EXCLUDES(state);
  // Puts the marked row back as it was before its mark.
  errs::Result<void> EndPrescriptionStatusMark(const ctx::Context& c,
                                               const rx::Prescription& marked) KV_EXCLUDES(state);
  // The dashboard's current row of the prescription number; none on any
  // failure or when it is not exactly the row asked about.
  std::optional<rx::Prescription> ReadPrescriptionStatus(const ctx::Context& c,
                                                         const rx::Prescription& row);
  // The crawled rows with the pending marks of the held list carried over or
  // resolved; run by the prescription refresh after its crawl.
  errs::Result<std::vector<rx::Prescription>> RecoverPendingPrescriptionStatuses(
      const ctx::Context& c, std::vector<rx::Prescription> fresh) KV_EXCLUDES(state);

  // Customer mails; the caller holds the gate and has signed in. Every
  // refusal is MailFault(), dashboard and transport errors are faults.
  struct MailCatalogue {
    std::vector<MailCatalogueRow> rows{};
    jsonx::Value pharmacy{};  // a non-empty object
  };
  errs::Result<MailCatalogue> FetchMailCatalogue(const ctx::Context& c);
  // The mail of the kind about the record (an order by its number or a
  // prescription by its prescription number, each with its dashboard id):
  // the template's subject and text, each replaced by its override when
  // given. Nothing is asked of the dashboard when neither a template nor
  // an override is given: the mail is then empty.
  errs::Result<MailContent> RenderStatusMail(const ctx::Context& c, std::string_view kind,
                                             std::string_view number, std::string_view id,
                                             std::string_view template_id,
                                             const std::optional<std::string>& subject,
                                             const std::optional<std::string>& text);

  // fn as the background holder of the gate, under the context an
  // interactive caller cancels; the gate goes back on every way out. A
  // background caller that gets the gate while an interactive one waits
  // gives it back at once with ctx::kCanceled.
  errs::Result<void> BackgroundGated(
      const ctx::Context& c, const std::function<errs::Result<void>(const ctx::Context&)>& fn);

  // A gated interactive operation: the gate, the sign-in, then fn; the
  // gate is given back on every way out.
  errs::Result<void> Gated(const ctx::Context& c, const std::function<errs::Result<void>()>& fn);
  // Gated, with a failing sign-in answered as its fault (the gate's error
  // stays as it is).
  errs::Result<void> SignedInGated(const ctx::Context& c,
                                   const std::function<errs::Result<void>()>& fn);
};

// Whether the error is data.snapshot_cold: a list never fetched.
bool ColdList(const errs::Error& err);

// Whether a prescription created at the RFC 3339 text lies inside a window
// of days before now: from midnight UTC of the date days before now's
// date in the pharmacy's zone. No window (days 0 or fewer) holds
// everything; a text that does not parse is outside any window.
bool PrescriptionInsideWindow(std::string_view created_at, clock::Instant now, int days);

// A decode function reading the answer into target with the lenient
// decoder (members the target does not declare are ignored).
template <class T>
Session::DecodeFunc DecodeInto(T& target) {
  return [&target](std::string_view bytes) -> errs::Result<void> {
    return jsonx::Decode(bytes, target);
  };
}

// The view request of one page: pagination, then the filters when given.
struct FilterItem {
  std::string field{};
  std::string op{};  // "operator"
  jsonx::Value value{};
  static const jsonx::Fields<FilterItem>& JsonFields();
};

// The view path prefix of a name ("/api/v1/views/" + name + "/").
errs::Result<std::string> ViewPath(std::string_view view);
errs::Result<void> CheckWritePath(std::string_view path);
errs::Result<void> CheckDocumentPath(std::string_view path);
errs::Error UnusablePath(std::string_view path);

// The https link a document route answered.
errs::Result<std::string> DocumentLink(std::string_view answer);
// The document behind the link, through the client's transport, without
// the dashboard's cookies and headers; redirects followed and checked.
errs::Result<std::string> FetchDocument(const ctx::Context& c, const HTTPClient& client,
                                        std::string_view link);

// One page of a view as the dashboard answered it: a crawl reads the page
// count, a single-row lookup the error flag and the total (absent and null
// differ from false and 0 there).
template <class Raw>
struct ViewEnvelope {
  struct Pagination {
    std::int64_t page_count = 0;
    std::optional<std::int64_t> total{};
    static const jsonx::Fields<Pagination>& JsonFields() {
      static const jsonx::Fields<Pagination> f{jsonx::Field<&Pagination::page_count>("pageCount"),
                                               jsonx::Field<&Pagination::total>("total")};
      return f;
    }
  };
  struct Meta {
    Pagination pagination{};
    static const jsonx::Fields<Meta>& JsonFields() {
      static const jsonx::Fields<Meta> f{jsonx::Field<&Meta::pagination>("pagination")};
      return f;
    }
  };
  struct Data {
    std::vector<Raw> data{};
    Meta meta{};
    static const jsonx::Fields<Data>& JsonFields() {
      static const jsonx::Fields<Data> f{jsonx::Field<&Data::data>("data"),
                                         jsonx::Field<&Data::meta>("meta")};
      return f;
    }
  };
  std::optional<bool> error{};
  Data data{};
  static const jsonx::Fields<ViewEnvelope>& JsonFields() {
    static const jsonx::Fields<ViewEnvelope> f{jsonx::Field<&ViewEnvelope::error>("error"),
                                               jsonx::Field<&ViewEnvelope::data>("data")};
    return f;
  }

  // The one row of a lookup answer that names exactly one.
  const Raw* Single() const {
    if (error != false || data.meta.pagination.total != 1 || data.data.size() != 1) return nullptr;
    return &data.data.front();
  }
};

inline constexpr int kCrawlPageSize = 50;

// The route of prescription status and assignment writes.
inline constexpr std::string_view kPrescriptionWritePath = "/api/account/dashboard/prescription";

// The single-row lookup views; the dashboard pharmacy id follows.
inline constexpr std::string_view kPrescriptionLookup =
    "/api/v1/views/prescriptions/prescriptions/";
inline constexpr std::string_view kOrderLookup = "/api/v1/views/orders/orders/";

// The encoded request of a single-row lookup: page 1 of 50, one filter
// on the value.
errs::Result<std::string> SingleRowLookup(std::string field, std::string op, std::string value);
// A single-row lookup of prefix + the dashboard pharmacy id through the
// paced exchange that keeps the sign-in; failures are faults. The caller
// holds the gate.
template <class Row>
errs::Result<ViewEnvelope<Row>> LookupRow(const ctx::Context& c, Session& s,
                                          std::string_view prefix, std::string field,
                                          std::string op, std::string value) {
  ViewEnvelope<Row> answer;
  auto done = s.PostJSONProbe(c, std::string(prefix) + s.pharmacy_id,
                              SingleRowLookup(std::move(field), std::move(op), std::move(value)),
                              DecodeInto(answer));
  if (!done) return errs::Fail(UpstreamFault(done.error()));
  return answer;
}

// From this page on a page that ignores its filter ends a crawl.
inline constexpr int kUnhonouredFilterStop = 20;

// The encoded view request of one page.
errs::Result<std::string> ViewRequest(int page, int page_size,
                                      const std::optional<std::vector<FilterItem>>& filters);

// Pages through a view: prefix + the dashboard pharmacy id, pages of 50 up
// to the bound, each through the paced exchange that signs out on 401. The
// caller holds the gate.
template <class Raw, class Row>
errs::Result<std::vector<Row>> CrawlView(
    const ctx::Context& c, Session& s, std::string_view prefix, int bound,
    const std::optional<std::vector<FilterItem>>& filters,
    const std::function<bool(const std::vector<Raw>&)>& page_test,
    const std::function<std::optional<Row>(const Raw&)>& mapper) {
  const std::string path = std::string(prefix) + s.pharmacy_id;
  std::vector<Row> rows;
  for (int page = 1; page <= bound; ++page) {
    if (errs::Error err = c.Err()) return errs::Fail(err);
    ViewEnvelope<Raw> envelope;
    KV_TRY(s.CallJSON(c, "POST", path, ViewRequest(page, kCrawlPageSize, filters),
                      DecodeInto(envelope)));
    const std::vector<Raw>& raw = envelope.data.data;
    if (raw.empty()) break;
    for (const Raw& r : raw) {
      if (std::optional<Row> mapped = mapper(r)) rows.push_back(std::move(*mapped));
    }
    if (raw.size() < static_cast<std::size_t>(kCrawlPageSize)) break;
    const std::int64_t count = envelope.data.meta.pagination.page_count;
    if (count >= 1 && page >= count) break;
    if (page_test && !page_test(raw) && page >= kUnhonouredFilterStop) break;
  }
  return rows;
}

// The crawl filters of the two catalogue crawls, flowers then extracts.
std::vector<std::vector<FilterItem>> CatalogueCrawlFilters();
// "extract" when the filters ask for is_extract 1, else "flower".
std::string CatalogueCategory(const std::vector<FilterItem>& filters);

struct PrescriptionCrawl {
  std::string prefix{};
  int bound = 0;
  std::optional<std::vector<FilterItem>> filters{};
};
PrescriptionCrawl PrescriptionCrawlOf(std::string_view status, std::string_view order_number);

// The first non-blank of reservation, reservationStatus and status, trimmed.
std::string RowStatus(const RawPrescription& row);
// Whether every row shows the trimmed wanted status (an empty page does).
bool FilterHonoured(const std::vector<RawPrescription>& rows, std::string_view wanted);

}  // namespace kalvento::integrations::telemedicine
