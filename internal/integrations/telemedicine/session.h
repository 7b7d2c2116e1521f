#pragma once

// The inside of one pharmacy's dashboard session: the state of its
// connection (gate, cookies, sign-in, held lists) and the shapes its
// adapters share. Not for use outside this component (its tests excepted).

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

// What only the holder of a session's connection gate reads and writes: the
// cookies, the sign-in and the pharmacy it found.
struct GateState {
  CookieJar jar{};
  LoginBreaker breaker{};
  bool logged_in = false;
  std::string pharmacy_id{};
  telemedicine::PharmacyProfile profile{};

  // Forgets the sign-in (and the pharmacy it found); Logout drops the
  // cookies as well.
  void Invalidate();
  void Logout();
};

// The single token that serialises a session's sign-in and exchanges.
// Interactive callers cancel a background holder and go first.
class KV_CAPABILITY("connection gate") ConnGate {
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

  // The gate-held part of the session, for the gate's holder alone (a
  // caller that took the token with Lock or Background and has not given
  // it back). Reaching for it while the token is free is a programming
  // error (throws errs::Panic).
  GateState& State() KV_ASSERT_CAPABILITY(this);

 private:
  mutable sync::Mutex mu_;
  sync::CondVar cv_;
  bool free_ KV_GUARDED_BY(mu_) = true;
  int interactive_ KV_GUARDED_BY(mu_) = 0;
  ctx::CancelFunc cancel_background_ KV_GUARDED_BY(mu_);
  // Guarded by the token itself, which is held across exchanges and so is
  // no mutex: reached only through State.
  GateState held_;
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

// What an exchange hands an answer's body to.
using DecodeFunc = std::function<errs::Result<void>(std::string_view)>;

// The state of one pharmacy's dashboard connection, which the adapters of
// the session (the exchange, the sign-in, the caches, the status writes and
// the mails; PharmacySession keeps them) share by reference.
struct Session {
  Session(tenant::ID t, const VododediOptions& o) : tenant(std::move(t)), opts(o) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const tenant::ID tenant;
  HostRef address;
  const VododediOptions opts;  // the adapter's, defaults applied
  std::unique_ptr<pacing::Coordinator> coordinator;
  std::unique_ptr<pacing::WarmSet> warm;
  // The token of the sign-in and exchanges, and the state only its holder
  // reaches (conn.State()).
  ConnGate conn;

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

  // The held lists. Reads answer memory, else the stored snapshot (kept in
  // memory then), else data.snapshot_cold; they never reach the dashboard.
  errs::Result<std::vector<domain::prescriptions::Prescription>> Prescriptions(
      const ctx::Context& c) KV_EXCLUDES(state);
  // The held list, else the stored one (then held), else data.snapshot_cold.
  errs::Result<StoredPrescriptions> HeldPrescriptions(const ctx::Context& c) KV_REQUIRES(state);
  // Stores the rows under the held list's fetch time, then holds a copy; a
  // failing store keeps memory as it was.
  errs::Result<void> SavePrescriptionStatusRows(
      const ctx::Context& c, const std::vector<domain::prescriptions::Prescription>& rows)
      KV_REQUIRES(state);
  // Empties both lists in memory.
  void ClearCaches() KV_REQUIRES(state);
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
DecodeFunc DecodeInto(T& target) {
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
  // A sound answer that names no row at all: what was looked up is unknown.
  bool None() const {
    return error == false && data.meta.pagination.total == 0 && data.data.empty();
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
// From this page on a page that ignores its filter ends a crawl.
inline constexpr int kUnhonouredFilterStop = 20;

// The encoded view request of one page.
errs::Result<std::string> ViewRequest(int page, int page_size,
                                      const std::optional<std::vector<FilterItem>>& filters);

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
