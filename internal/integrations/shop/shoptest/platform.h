#pragma once

// The simulated partner platform every shop test runs against: the
// project's TLS 1.3 server on 127.0.0.1 with a certificate for
// partner.shop.test, serving the partner API under a path prefix from one
// simulated shop. It checks the API key (401 otherwise), reports its rate
// window per key on the test clock and refuses with 429 once the window is
// spent, records when each order last changed, writes statuses through the
// simulated shop (cancellations to "canceled" in an overlay of its own) and
// keeps pharmacies and prescriptions in a thin overlay. Every request is
// logged, and a hook may replace any answer.
//
// The same listener is the pharmacy dashboard: its sign-in (CSRF token,
// credentials form, session check, account, the start page with its page
// data), the order and stock views of the simulated shop, and the
// prescription and catalogue views of a telemedicine simulator whose status
// writes reach that simulator. A second listener is the storage host the
// document routes link to. Faults may be scripted per path.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/integrations/shop/partner.h"
#include "internal/integrations/shop/simulator.h"
#include "internal/integrations/shop/wire.h"
#include "internal/integrations/telemedicine/mail.h"
#include "internal/integrations/telemedicine/simulator.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/httpx/client.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/sync/sync.h"
#include "internal/platform/transport/transport.h"

namespace kalvento::integrations::shop::shoptest {

inline constexpr std::string_view kHost = "partner.shop.test";
inline constexpr std::string_view kPrefix = "/partner-api/v1";
inline constexpr std::string_view kKey = "platform-test-key";
// The cookie of the logged-in pharmacy dashboard; dashboard routes refuse
// every request without it with 401.
inline constexpr std::string_view kDashboardCookie = "vododedi_session=dashboard-test-session";
// The host of the second listener, where the document routes link to.
inline constexpr std::string_view kStorageHost = "storage.shop.test";
// The dashboard account's credentials unless the options say otherwise.
inline constexpr std::string_view kDashboardEmail = "apotheke@shop.test";
inline constexpr std::string_view kDashboardPassword = "dashboard-test-password";
// The cookies the sign-in hands out.
inline constexpr std::string_view kCsrfCookie = "__Host-next-auth.csrf-token";
inline constexpr std::string_view kCallbackCookie = "__Secure-next-auth.callback-url";
inline constexpr std::string_view kSessionCookie = "__Secure-next-auth.session-token";

// One request as the platform read it.
struct Logged {
  std::string method;
  std::string path;  // escaped, prefix included
  std::string query;
  std::string host;  // the Host header
  httpx::Header header;
  std::string body;
  bool storage = false;  // read by the storage listener
};

// What a hook puts in place of the platform's own answer. Unset parts keep
// the platform's.
struct Override {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers{};  // set over the platform's
  std::optional<std::string> body{};
  // Sends only this many bytes of the body (announcing all of it) and then
  // drops the connection.
  std::optional<std::size_t> cut_after{};
  // Waits this long before answering; the wait ends early only when the
  // connection ends or the platform closes, so a long delay is a stall
  // before the head.
  std::chrono::milliseconds delay{0};
  // Sends the head and only this many bytes of the body, then holds the
  // connection open, sending nothing, until the client leaves or the
  // platform closes.
  std::optional<std::size_t> stall_after{};
  // The platform does what was asked and then drops the connection without
  // an answer.
  bool apply_then_drop = false;
  // The platform leaves the request undone: only the override answers.
  bool unhandled = false;
  // Changes the data member of the platform's own answer before it goes
  // out, so that a test can break one promise of an otherwise sound answer.
  std::function<void(jsonx::Value& data)> rewrite{};
};
// Called for every request before the platform handles it; none keeps the
// platform's answer.
using Hook = std::function<std::optional<Override>(const Logged&)>;

// Scripted faults (see Platform::Script).
Override Refuse(int status);
// 429 with this "Retry-After" value.
Override RateLimited(std::string retry_after);
// 302 to the location.
Override RedirectTo(std::string location);
// Announces the whole answer, sends this many bytes and drops the
// connection.
Override CutAfter(std::size_t bytes);
// Sends nothing until the client leaves.
Override StallBeforeHead();
// Sends the head and this many bytes, then nothing until the client leaves.
Override StallAfter(std::size_t bytes);
// Does what was asked, then drops the connection without an answer.
Override Drop();
// Leaves the request undone and answers the status with the body.
Override Undone(int status, std::string body = R"({"error":{"message":"refused"}})");
// Leaves the request undone and drops the connection without an answer.
Override LostUndone();
// The view's own answer with the "status" member of every row replaced.
Override ShowStatus(std::string status);

// How the credentials answer hands out the session cookie: split into the
// numbered chunks ".0" and ".1", as one cookie, or not at all (only the
// CSRF and callback cookies arrive).
enum class SessionCookies : std::uint8_t { kChunked, kSingle, kCsrfOnly };
// Where the signed-in dashboard names its pharmacy: in the account answer
// (and the start page), only in the start page's page data, or nowhere.
enum class Discovery : std::uint8_t { kAccount, kStartPage, kNowhere };

// An assignment of a prescription to an order as the dashboard took it.
struct Assignment {
  std::string prescription_id;
  std::string order_number;
  std::string status;
  friend bool operator==(const Assignment&, const Assignment&) = default;
};

// A customer mail the dashboard sent with a prescription status write.
struct SentMail {
  std::string prescription_id;
  std::string status;
  bool to_customer = false;
  bool bcc_pharmacy = false;
  std::string subject;
  std::string text;
  friend bool operator==(const SentMail&, const SentMail&) = default;
};

struct PlatformOptions {
  tenant::ID pharmacy{tenant::MustParse("apotheke-sued")};
  std::int64_t pharmacy_id = 7;
  State state{};
  // The test clock; shared with the client, so paced runs never sleep.
  clock::NowFunc clock{};
  std::string key{kKey};
  // Where the partner API is served; an installation that derives it from
  // the dashboard host finds it under "/api/v1".
  std::string prefix{kPrefix};
  // Requests per 60-second window and key.
  std::int64_t rate_limit = 100;
  // The prescription and catalogue views' rows; absent: a simulator seeded
  // for the pharmacy, anchored at the clock.
  std::shared_ptr<telemedicine::Simulator> telemedicine{};
  // The dashboard account.
  std::string dashboard_email{kDashboardEmail};
  std::string dashboard_password{kDashboardPassword};
};

class Platform {
 public:
  explicit Platform(PlatformOptions options);
  ~Platform();
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  // "https://partner.shop.test:<port>" and the partner API's prefix.
  std::string BaseURL() const;
  // "https://partner.shop.test:<port>": the pharmacy dashboard and its
  // document storage.
  std::string DashboardURL() const;
  std::int64_t pharmacy_id() const { return options_.pharmacy_id; }
  std::uint16_t port() const { return port_; }
  const std::string& ca_pem() const { return ca_pem_; }
  // The guarded transport as a client uses it here: *.shop.test resolves to
  // 127.0.0.1, loopback is reachable, and the platform's CA is the root.
  std::shared_ptr<const httpx::RoundTripper> Transport() const;
  // The same with every other address rule the system has (public only).
  std::shared_ptr<const httpx::RoundTripper> PublicOnlyTransport() const;
  // A client for the platform with the given clock on both sides.
  PartnerOptions ClientOptions() const;

  // The seams of a guarded transport aimed at the platform: every
  // *.shop.test name resolves to 127.0.0.1 (others fail), the reachability
  // check admits 127.0.0.1 only, and the roots hold the platform's CA. The
  // server certificate names kHost and kStorageHost.
  transport::ResolveFunc Resolver() const;
  transport::ReachableFunc LoopbackReachable() const;
  httpx::CertPool Roots() const;

  // "partner.shop.test:<port>": the dashboard host as a pharmacy's
  // credentials carry it.
  std::string DashboardHost() const;
  // "https://storage.shop.test:<storage port>". The document routes link to
  // StorageURL() + "/storage/" + the escaped docId + ".pdf"; the storage
  // answers GET there with a small PDF naming the document (scripts and the
  // hook apply to it as to the dashboard).
  std::string StorageURL() const;
  std::uint16_t storage_port() const { return storage_port_; }

  // The telemedicine simulator behind the prescription and catalogue views;
  // its Writes() are the dashboard's status writes.
  telemedicine::Simulator& telemedicine() { return *telemedicine_; }

  // The next `times` requests with this method ("" for any) and escaped path
  // (no query) get the fault instead of the hook's or the platform's answer.
  // Scripts of one path are used in the order they were given.
  void Script(std::string method, std::string path, Override fault, int times = 1);
  // Requests to the escaped path, oldest first.
  std::vector<Logged> RequestsTo(std::string_view path) const;

  // Dashboard sign-in: the account's password from now on (the e-mail stays).
  void SetDashboardPassword(std::string password);
  void SetSessionCookies(SessionCookies cookies);
  void SetDiscovery(Discovery discovery);
  // The pharmacy record the account and start page name; the default one
  // carries the pharmacy id, a name, an address and a footer.
  void SetAccountPharmacy(jsonx::Value record);
  // Every session handed out so far ends: its requests are answered 401.
  void EndSessions();
  // The prescription view answers every row whatever its filters ask.
  void IgnorePrescriptionFilters(bool ignore);
  // The page count the prescription and catalogue views report instead of
  // the true one (0: unknown); none reports the true one again.
  void ReportPageCount(std::optional<std::int64_t> count);
  // The rows of the mail template catalogue; the default ones are
  // "storno" (tab "order_status"), "abholbereit" ("order_delivery"),
  // "PRESCRIPTION_STATUS_CONFIRMED" and "PRESCRIPTION_STATUS_CANCELLED"
  // ("prescription_status").
  void SetMailTemplates(std::vector<telemedicine::MailCatalogueRow> rows);
  // The customer mails the dashboard sent with prescription status writes,
  // oldest first, as it received them.
  std::vector<SentMail> Mails() const;
  // Assignments taken so far, oldest first.
  std::vector<Assignment> Assignments() const;

  Simulator& simulator() { return *simulator_; }
  // The order's status as the platform shows it (a cancellation is held
  // apart from the simulator's own status); empty for an unknown order.
  std::string ShownStatus(std::string_view number);
  // Every order as the platform shows it.
  std::vector<Order> ShownOrders() { return Orders(); }
  std::vector<Logged> Requests() const;
  void ClearRequests();
  void SetHook(Hook hook);
  void SetPharmacies(std::vector<PartnerPharmacy> pharmacies);
  void SetPrescriptions(std::vector<PartnerPrescription> prescriptions);
  // When the platform last recorded a change of the order.
  std::optional<clock::Instant> UpdatedAt(std::string_view number) const;

  struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers{};
    std::string body{};
  };

 private:
  void Serve(httpx::ResponseWriter& w, httpx::Request& r);
  Reply Handle(const Logged& request, const std::string& route);
  Reply ListOrders(const Logged& request);
  Reply OneOrder(std::string_view number);
  Reply Batch(const Logged& request);
  Reply WriteStatus(std::string_view number, const Logged& request);
  Reply Shipment(std::string_view number, const Logged& request);
  Reply Catalog();
  Reply Pharmacies();
  Reply Prescriptions(const Logged& request);
  // The pharmacy dashboard: its order and stock views, the status write
  // route, the document routes and the storage they link to.
  static bool IsDashboardPath(std::string_view path);
  Reply Dashboard(const Logged& request);
  // Sign-in and discovery; none when the path is not one of theirs.
  std::optional<Reply> SignIn(const Logged& request);
  Reply Csrf();
  Reply Credentials(const Logged& request);
  Reply SessionCheck(const Logged& request);
  Reply Account(const Logged& request);
  Reply StartPage(const Logged& request);
  // Whether the request carries the fixed cookie or a live session's.
  bool SignedIn(const Logged& request) const;
  jsonx::Value PharmacyRecord(bool id_as_text) const;
  // The telemedicine views and the prescription write route.
  Reply PrescriptionsView(const Logged& request);
  Reply CatalogueView(const Logged& request);
  Reply PrescriptionWrite(const Logged& request);
  Reply MailCatalogue();
  Reply PaymentSeal(const Logged& request);
  std::vector<domain::prescriptions::Prescription> TelemedicineRows();
  void ServeStorage(httpx::ResponseWriter& w, httpx::Request& r);
  void Answer(httpx::ResponseWriter& w, httpx::Request& r, const Logged& request, bool storage);
  Reply OrdersView(const Logged& request);
  Reply StockView(const Logged& request);
  Reply DashboardWrite(const Logged& request);
  Reply DocumentLink(const Logged& request, bool prescription);
  Reply Stored(std::string_view name);
  // The rate headers of this request, or the 429 once the window is spent.
  std::optional<Reply> Meter(std::vector<std::pair<std::string, std::string>>& headers);
  // Every order in full, the overlay applied.
  std::vector<Order> Orders();
  std::optional<Order> Find(std::string_view number);

  PlatformOptions options_;
  std::unique_ptr<Simulator> simulator_;
  std::string ca_pem_;
  std::uint16_t port_ = 0;
  mutable sync::Mutex mu_;
  std::vector<Logged> log_ KV_GUARDED_BY(mu_);
  Hook hook_ KV_GUARDED_BY(mu_);
  std::vector<PartnerPharmacy> pharmacies_ KV_GUARDED_BY(mu_);
  std::vector<PartnerPrescription> prescriptions_ KV_GUARDED_BY(mu_);
  std::set<std::string, std::less<>> canceled_ KV_GUARDED_BY(mu_);
  std::map<std::string, clock::Instant, std::less<>> updated_ KV_GUARDED_BY(mu_);
  std::map<std::string, std::int64_t, std::less<>> shipments_ KV_GUARDED_BY(mu_);
  clock::Instant window_start_ KV_GUARDED_BY(mu_){};
  std::int64_t window_used_ KV_GUARDED_BY(mu_) = 0;
  clock::Instant started_{};
  std::shared_ptr<telemedicine::Simulator> telemedicine_;
  std::uint16_t storage_port_ = 0;
  struct Scripted {
    std::string method;
    std::string path;
    Override fault;
    int times = 0;
  };
  std::vector<Scripted> scripts_ KV_GUARDED_BY(mu_);
  std::string dashboard_password_ KV_GUARDED_BY(mu_);
  SessionCookies session_cookies_ KV_GUARDED_BY(mu_) = SessionCookies::kChunked;
  Discovery discovery_ KV_GUARDED_BY(mu_) = Discovery::kAccount;
  std::optional<jsonx::Value> account_pharmacy_ KV_GUARDED_BY(mu_);
  std::set<std::string, std::less<>> csrf_tokens_ KV_GUARDED_BY(mu_);
  std::set<std::string, std::less<>> sessions_ KV_GUARDED_BY(mu_);
  std::int64_t serial_ KV_GUARDED_BY(mu_) = 0;
  bool ignore_filters_ KV_GUARDED_BY(mu_) = false;
  std::optional<std::int64_t> page_count_ KV_GUARDED_BY(mu_);
  std::vector<telemedicine::MailCatalogueRow> mail_rows_ KV_GUARDED_BY(mu_);
  std::vector<Assignment> assignments_ KV_GUARDED_BY(mu_);
  std::vector<SentMail> mails_ KV_GUARDED_BY(mu_);
  struct Server;
  // Serves the handler on a fresh listener on 127.0.0.1; the port it took.
  static std::uint16_t Start(Server& server, const std::string& cert_pem,
                             const std::string& key_pem, httpx::Handler handler);
  std::unique_ptr<Server> server_;
  std::unique_ptr<Server> storage_;
};

// The wire record of an order, as the platform sends it.
WireOrder WireFromOrder(const Order& order);

}  // namespace kalvento::integrations::shop::shoptest
