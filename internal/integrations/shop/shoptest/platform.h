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
#include "internal/platform/clock/clock.h"
#include "internal/platform/httpx/client.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::integrations::shop::shoptest {

inline constexpr std::string_view kHost = "partner.shop.test";
inline constexpr std::string_view kPrefix = "/partner-api/v1";
inline constexpr std::string_view kKey = "platform-test-key";
// The cookie of the logged-in pharmacy dashboard; dashboard routes refuse
// every request without it with 401.
inline constexpr std::string_view kDashboardCookie = "vododedi_session=dashboard-test-session";

// One request as the platform read it.
struct Logged {
  std::string method;
  std::string path;  // escaped, prefix included
  std::string query;
  std::string host;  // the Host header
  httpx::Header header;
  std::string body;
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
  std::chrono::milliseconds delay{0};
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

struct PlatformOptions {
  tenant::ID pharmacy{tenant::MustParse("apotheke-sued")};
  std::int64_t pharmacy_id = 7;
  State state{};
  // The test clock; shared with the client, so paced runs never sleep.
  clock::NowFunc clock{};
  std::string key{kKey};
  // Requests per 60-second window and key.
  std::int64_t rate_limit = 100;
};

class Platform {
 public:
  explicit Platform(PlatformOptions options);
  ~Platform();
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  // "https://partner.shop.test:<port>/partner-api/v1"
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

  Simulator& simulator() { return *simulator_; }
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
  struct Server;
  std::unique_ptr<Server> server_;
};

// The wire record of an order, as the platform sends it.
WireOrder WireFromOrder(const Order& order);

}  // namespace kalvento::integrations::shop::shoptest
