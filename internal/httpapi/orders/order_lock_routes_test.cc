// The order lock routes served over TLS on PostgreSQL: claims, renewals,
// releases and the list, refusals naming the holder, concurrent claims on
// overlapping orders, the workstation's own station, and the hold helpers
// the order writes go through.

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/domain/stations/binding.h"
#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/chain/tenant_scope.h"
#include "internal/httpapi/orders/order_routes.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/httpapi/rooms_test_support.h"
#include "internal/httpapi/stations/stations_routes.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::httpapi::orders {
namespace {

using fixtures::CodeIn;
using ::testing::HasSubstr;
using ::testing::Not;
namespace st = domain::stations;

using Headers = std::vector<std::pair<std::string, std::string>>;
// The two stations the tests play against each other. A call that passes neither header set names
// no station at all.
const Headers kKasse = {{"X-Station-Id", "kasse-1"}};
const Headers kWaage = {{"X-Station-Id", "waage-2"}};

std::string Claim(std::string_view step, const std::vector<std::string>& numbers) {
  std::string list;
  for (const std::string& n : numbers) list += (list.empty() ? "\"" : ",\"") + n + "\"";
  return R"({"step":")" + std::string(step) + R"(","orderNumbers":[)" + list + "]}";
}

// Takes pairs of order number and lease id, in that order, and escapes nothing either.
std::string Leases(const std::vector<std::pair<std::string, std::string>>& leases) {
  std::string list;
  for (const auto& [order, id] : leases) {
    // The std::string wrapper is needed: without it the first plus would add two character
    // pointers, which does not compile.
    list += std::string(list.empty() ? "" : ",") + R"({"orderNumber":")" + order +
            R"(","leaseId":")" + id + R"("})";
  }
  return R"({"leases":[)" + list + "]}";
}

class ApiRoomsLocksTest : public ApiRoomsTest {};

// Without a station each route succeeds and does nothing. The bodies are compared whole, trailing
// newline included, so a change to a member name, the member order or the timings shows up here.
TEST_F(ApiRoomsLocksTest, ARequestWithoutStationLocksNothing) {
  const fixtures::Served claim =
      Call("POST", "/api/v1/orders/locks/claim", Claim("filling", {"A-1"}));
  EXPECT_EQ(claim.status, 200) << claim.body;
  EXPECT_EQ(claim.body, R"({"held":false,"leases":[],"renewAfterSeconds":30,"ttlSeconds":120})"
                        "\n");
  // Release shares the renew route's answer in this case, which is why 200 and two empty lists are
  // expected from both instead of 204.
  for (const std::string route : {"renew", "release"}) {
    const fixtures::Served s =
        Call("POST", "/api/v1/orders/locks/" + route, Leases({{"A-1", "lease-1"}}));
    EXPECT_EQ(s.status, 200) << route;
    EXPECT_EQ(s.body, "{\"renewed\":[],\"lost\":[]}\n") << route;
  }
  EXPECT_EQ(Call("GET", "/api/v1/orders/locks").body, "{\"locks\":[],\"count\":0}\n");
}

// The cases share one server and its locks, so their order matters: the only accepted claim comes
// last, and the count afterwards covers everything before it. Three refused bodies contain the
// valid number A-1; had one of them locked it, the count would be 101.
TEST_F(ApiRoomsLocksTest, ClaimsAreCleanedAndRefusedByTheirRules) {
  std::vector<std::string> hundred;
  for (int i = 1; i <= 100; ++i) hundred.push_back("N-" + std::to_string(i));
  std::vector<std::string> too_many = hundred;
  too_many.push_back("N-101");
  // An accepted case has an empty code. An empty shows matches any body, so such cases check only
  // status and code.
  struct Case {
    std::string name;
    std::string body;
    int status;
    std::string code;
    std::string shows;
  };
  // The limit is tested on both sides, with 101 numbers refused and 100 accepted. A malformed
  // number is the one refusal answered with 422, because it comes from the order number rules and
  // not from the request's shape.
  const std::vector<Case> cases = {
      {"101 numbers", Claim("filling", too_many), 400, "request.invalid_parameter",
       R"("params":{"parameter":"orderNumbers"})"},
      {"no number", Claim("filling", {}), 400, "request.invalid_parameter",
       R"("parameter":"orderNumbers")"},
      {"unknown step", Claim("weighing", {"A-1"}), 400, "request.invalid_parameter", ""},
      {"malformed number", Claim("filling", {"A-1", "A\\u0007"}), 422, "validation.malformed",
       R"("field":"orderNumber")"},
      {"unknown member", R"({"step":"filling","orderNumbers":["A-1"],"force":true})", 400,
       "request.invalid_parameter", ""},
      {"100 numbers", Claim("status", hundred), 200, "", R"("held":true)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fixtures::Served s = Call("POST", "/api/v1/orders/locks/claim", c.body, kKasse);
    EXPECT_EQ(s.status, c.status) << s.body;
    EXPECT_EQ(CodeIn(s.body), c.code);
    EXPECT_THAT(s.body, HasSubstr(c.shows));
  }
  // Refused claims took nothing; the accepted one all hundred.
  EXPECT_THAT(Call("GET", "/api/v1/orders/locks").body, HasSubstr(R"("count":100})"));
}

// Follows one lock through a second claim by its holder: the lease id stays and the expiry moves,
// while step and since remain those of the first claim. A different user at that station is then
// refused.
TEST_F(ApiRoomsLocksTest, AStationsOwnClaimIsRefreshedAndKeepsItsLease) {
  // The padded " A-1 " must not produce a third lease, so the numbering goes straight from lease-1
  // for A-1 to lease-2 for A-2.
  const fixtures::Served first =
      Call("POST", "/api/v1/orders/locks/claim", Claim("filling", {"A-1", " A-1 ", "A-2"}), kKasse);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.body,
            R"({"held":true,"leases":[)"
            R"({"orderNumber":"A-1","leaseId":"lease-1","expiresAt":"2026-03-02T09:02:00Z"},)"
            R"({"orderNumber":"A-2","leaseId":"lease-2","expiresAt":"2026-03-02T09:02:00Z"}],)"
            R"("renewAfterSeconds":30,"ttlSeconds":120})"
            "\n");
  // The first claim at 09:00 expires at 09:02. Claimed again 60 s later, the lock runs 120 s from
  // 09:01, hence the 09:03 expected below.
  f_.clock.Advance(std::chrono::seconds(60));
  const fixtures::Served again =
      Call("POST", "/api/v1/orders/locks/claim", Claim("shipping", {"A-1"}), kKasse);
  EXPECT_THAT(again.body, HasSubstr(R"({"orderNumber":"A-1","leaseId":"lease-1",)"
                                    R"("expiresAt":"2026-03-02T09:03:00Z"})"));
  // The lock keeps the step and holder of the first claim.
  EXPECT_THAT(Call("GET", "/api/v1/orders/locks").body,
              HasSubstr(R"({"orderNumber":"A-1","stationId":"kasse-1","stationLabel":"Kasse 1",)"
                        R"("reason":"filling","claimedAt":"2026-03-02T09:01:00Z","leased":false,)"
                        R"("since":"2026-03-02T09:00:00Z","expiresAt":"2026-03-02T09:03:00Z",)"
                        R"("process":true})"));

  // Another user at the same station is another holder.
  cookie_ = Token(authz::Role::kPharmacist, Nord(), "acct-2");
  // The lock still runs until 09:03, so the 409 comes from the different user and not from the
  // station, which is the same as before.
  const fixtures::Served other =
      Call("POST", "/api/v1/orders/locks/claim", Claim("filling", {"A-1"}), kKasse);
  EXPECT_EQ(other.status, 409) << other.body;
  EXPECT_EQ(CodeIn(other.body), "station.order_held");
}

// C-3 is taken by one station first, then the other asks for three orders, two of which are free.
// The refusal must name the holder, and the free orders must stay free.
TEST_F(ApiRoomsLocksTest, AnOrderHeldElsewhereRefusesTheWholeClaimNamingItsHolder) {
  ASSERT_EQ(Call("POST", "/api/v1/orders/locks/claim", Claim("pickup", {"C-3"}), kWaage).status,
            200);
  // Moves the clock off the time of the first claim, so the since in the refusal can only be the
  // moment the lock was taken, not the moment of the refused request.
  f_.clock.Advance(std::chrono::seconds(5));
  const fixtures::Served s =
      Call("POST", "/api/v1/orders/locks/claim", Claim("filling", {"C-1", "C-2", "C-3"}), kKasse);
  EXPECT_EQ(s.status, 409) << s.body;
  // The step is the holder's "pickup", not the "filling" just requested. The closing brace right
  // after it also shows that no userName is sent when none is known.
  EXPECT_THAT(s.body, HasSubstr(R"({"error":{"code":"station.order_held","params":)"
                                R"({"orderNumber":"C-3","since":"2026-03-02T09:00:00Z",)"
                                R"("stationId":"waage-2","stationLabel":"Waage 2",)"
                                R"("step":"pickup"},)"));
  // Only C-3 is left. C-1 and C-2 stand before it in the request, so this catches a claim that
  // keeps what it took before meeting the held order.
  const fixtures::Served list = Call("GET", "/api/v1/orders/locks");
  EXPECT_THAT(list.body, HasSubstr(R"("count":1})"));
  EXPECT_THAT(list.body, Not(HasSubstr("C-1")));
  EXPECT_THAT(list.body, Not(HasSubstr("C-2")));
}

// Runs on one timeline counted from the claim, with both leases due at 120 s. Each clock step
// below is chosen to fall just before or after one of the expiries.
TEST_F(ApiRoomsLocksTest, RenewalsAndReleasesActOnlyOnTheCallersLeases) {
  ASSERT_EQ(
      Call("POST", "/api/v1/orders/locks/claim", Claim("filling", {"A-1", "A-2"}), kKasse).status,
      200);
  // At 100 s both leases are still alive. Renewing A-1 here moves its end to 220 s, while A-2
  // keeps 120 s because neither of its attempts matches its lease.
  f_.clock.Advance(std::chrono::seconds(100));
  // Four leases, one good: A-1 with its own id, A-2 with the id of A-1, A-2 with an empty id, and
  // Z-9, which was never claimed. A-2 appears twice among the lost because each entry is reported
  // separately.
  const fixtures::Served renewed = Call(
      "POST", "/api/v1/orders/locks/renew",
      Leases({{"A-1", "lease-1"}, {"A-2", "lease-1"}, {"A-2", ""}, {"Z-9", "lease-2"}}), kKasse);
  EXPECT_EQ(renewed.body, "{\"renewed\":[\"A-1\"],\"lost\":[\"A-2\",\"A-2\",\"Z-9\"]}\n");
  // Another station's renewal and release leave the lease alone.
  EXPECT_EQ(Call("POST", "/api/v1/orders/locks/renew", Leases({{"A-1", "lease-1"}}), kWaage).body,
            "{\"renewed\":[],\"lost\":[\"A-1\"]}\n");
  // The 204 does not mean that anything was released. That the lock survived this foreign release
  // is shown by the list further down, where A-1 is still present.
  EXPECT_EQ(
      Call("POST", "/api/v1/orders/locks/release", Leases({{"A-1", "lease-1"}}), kWaage).status,
      204);

  // 120 s after the last renewal A-1 is still held, A-2 is gone.
  f_.clock.Advance(std::chrono::seconds(30));
  const fixtures::Served listed = Call("GET", "/api/v1/orders/locks");
  EXPECT_THAT(listed.body, HasSubstr(R"("orderNumber":"A-1")"));
  EXPECT_THAT(listed.body, HasSubstr(R"("count":1})"));
  // This makes 100 + 30 + 91 = 221 s, one second past the end of the renewed lease at 220 s.
  f_.clock.Advance(std::chrono::seconds(91));
  EXPECT_EQ(Call("GET", "/api/v1/orders/locks").body, "{\"locks\":[],\"count\":0}\n");
  // Releasing a lapsed lease is no fault.
  EXPECT_EQ(
      Call("POST", "/api/v1/orders/locks/release", Leases({{"A-1", "lease-1"}}), kKasse).status,
      204);

  // Builds 101 entries, one more than allowed. The array is left open here and closed where the
  // request is sent.
  std::string many = R"({"leases":[)";
  for (int i = 0; i < 101; ++i) many += std::string(i ? "," : "") + R"({"orderNumber":"A-1"})";
  const fixtures::Served refused = Call("POST", "/api/v1/orders/locks/renew", many + "]}", kKasse);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(CodeIn(refused.body), "request.invalid_parameter");
}

// The demo tenant has its own naming rule: the user name is the fixed demo name and needs no
// account. The station label equals the station id, the value a holder falls back to when no label
// is found.
TEST_F(ApiRoomsLocksTest, TheDemonstrationPharmacyNamesItsUser) {
  cookie_ = Token(authz::Role::kAdmin, tenant::Demo(), "demo-user");
  ASSERT_EQ(Call("POST", "/api/v1/orders/locks/claim", Claim("filling", {"D-1"}), kKasse).status,
            200);
  EXPECT_THAT(Call("GET", "/api/v1/orders/locks").body,
              HasSubstr(R"("stationId":"kasse-1","stationLabel":"kasse-1","reason":"filling",)"
                        R"("claimedAt":"2026-03-02T09:00:00Z","leased":false,)"
                        R"("userName":"Demo-Benutzer",)"));
}

// Lets the first two reads of one order's lock meet before either goes on,
// so that two claims decide on the same state and race to write.
class MeetingRecords final : public st::LockRecords {
 public:
  MeetingRecords(std::shared_ptr<st::LockRecords> inner, std::string order)
      : inner_(std::move(inner)), order_(std::move(order)) {}
  // Passed straight through: listing locks takes no part in the meeting and cannot use up one of
  // the two arrivals.
  errs::Result<std::vector<st::LockRecord>> All(const ctx::Context& c,
                                                const tenant::ID& t) override {
    return inner_->All(c, t);
  }
  errs::Result<st::VersionedLock> Get(const ctx::Context& c, const tenant::ID& t,
                                      std::string_view order) override {
    // The read happens before the wait. Both claims then hold a result from before either could
    // write; waiting first would let one of them read what the other had already stored.
    auto got = inner_->Get(c, t, order);
    if (order == order_) {
      sync::MutexLock lock(mu_);
      // Only the first two reads of the chosen order meet. Later ones, such as a repeated read
      // after a lost race, go through at once and do not wait for a partner.
      if (++arrived_ <= 2) {
        cv_.NotifyAll();
        // The wait gives up the mutex, which lets the second reader in; that one finds arrived_ at
        // 2 and continues immediately. The limit of 10 s keeps a reader without a partner from
        // blocking the test for good.
        met_ = cv_.WaitFor(lock, std::chrono::seconds(10), [this] { return arrived_ >= 2; });
      }
    }
    return got;
  }
  // The expected revision is handed on unchanged, so the wrapped store still decides which of two
  // competing writes succeeds.
  errs::Result<void> Put(const ctx::Context& c, const tenant::ID& t, const st::LockRecord& r,
                         st::Revision expected) override {
    return inner_->Put(c, t, r, expected);
  }
  // Takes the mutex because the flag is written on the server's threads and read from the test's
  // thread.
  bool met() {
    sync::MutexLock lock(mu_);
    return met_;
  }

 private:
  std::shared_ptr<st::LockRecords> inner_;
  std::string order_;
  sync::Mutex mu_;
  sync::CondVar cv_;
  int arrived_ KV_GUARDED_BY(mu_) = 0;
  bool met_ KV_GUARDED_BY(mu_) = false;
};

// Two stations each claim three orders that overlap in C-3 alone, with their reads of C-3 forced
// together. Whoever loses must end up with none of its three locks.
TEST_F(ApiRoomsLocksTest, TwoStationsClaimingOverlappingOrdersNeverBothHoldOne) {
  auto meeting = std::make_shared<MeetingRecords>(repository::stations::NewOrderLocks(*st_), "C-3");
  // The registry is swapped in the options, and the Rebuild that follows puts it into service.
  // Claims sent before that would not pass through the meeting.
  f_.options.orders.locks = st::NewLockRegistry(meeting, Mint());
  Rebuild();
  ASSERT_EQ(Call("GET", "/api/v1/orders/locks").status, 200);  // the server runs

  // The async policy forces a thread for each call. With a deferred call the request would run
  // only at get(), one after the other, and the two reads could not meet.
  auto kasse = std::async(std::launch::async, [&] {
    return Call("POST", "/api/v1/orders/locks/claim", Claim("filling", {"C-1", "C-2", "C-3"}),
                kKasse);
  });
  auto waage = std::async(std::launch::async, [&] {
    return Call("POST", "/api/v1/orders/locks/claim", Claim("filling", {"C-5", "C-4", "C-3"}),
                kWaage);
  });
  const fixtures::Served a = kasse.get();
  const fixtures::Served b = waage.get();
  // Guards the test itself: if the reads had not met, the claims might have run one after the
  // other and the checks below would prove little.
  EXPECT_TRUE(meeting->met());
  const int held = (a.status == 200) + (b.status == 200);
  // At most one, not exactly one: both claims may be refused in the race, and that is accepted as
  // long as no locks are left behind.
  EXPECT_LE(held, 1) << a.body << b.body;
  const fixtures::Served list = Call("GET", "/api/v1/orders/locks");
  // The refused station keeps none of the locks it took on the way.
  if (a.status == 200) {
    EXPECT_THAT(list.body, Not(HasSubstr("waage-2")));
  }
  if (b.status == 200) {
    EXPECT_THAT(list.body, Not(HasSubstr("kasse-1")));
  }
  // With one winner the list has 1 * 3 = 3 locks, with none it has 0. Any other number would mean
  // that a refused claim left part of its locks.
  EXPECT_THAT(list.body, HasSubstr(R"("count":)" + std::to_string(held * 3) + "}"));
  for (const fixtures::Served* s : {&a, &b}) {
    if (s->status != 200) {
      EXPECT_EQ(s->status, 409) << s->body;
      // Which code the loser sees depends on whether the refusal knows a labelled holder:
      // station.order_held if so, resource.locked if not.
      EXPECT_THAT(CodeIn(s->body), ::testing::AnyOf("station.order_held", "resource.locked"));
    }
  }
}

// The workstation this handler serves is bound to "kasse-1".
class KasseWorkstation final : public domain::stations::WorkstationBinding {
 public:
  errs::Result<domain::stations::WorkstationStation> Current(const ctx::Context&,
                                                             const tenant::ID&) override {
    // The label differs from the "Kasse 1" otherwise listed for this station, so a test can tell
    // which source supplied it.
    return domain::stations::WorkstationStation{"kasse-1", "Kasse am Eingang", "filling"};
  }
};

// With a bound workstation the station may be left out, but naming a different one is refused,
// whether it comes in the header or in the body. A refused request must leave no lock.
TEST_F(ApiRoomsLocksTest, ABoundRequestNamingAnotherStationIsRefusedAndClaimsNothing) {
  f_.options.workstation = std::make_shared<KasseWorkstation>();
  Rebuild();
  const fixtures::Served header =
      Call("POST", "/api/v1/orders/locks/claim", Claim("filling", {"B-1"}), kWaage);
  EXPECT_EQ(header.status, 403) << header.body;
  EXPECT_EQ(CodeIn(header.body), "authz.forbidden");
  // Here no header is sent and the foreign station stands in the body. The claim request has no
  // stationId member and would be refused with 400 for it, so the 403 shows that the station check
  // comes before the claim is decoded.
  const fixtures::Served body = Call("POST", "/api/v1/orders/locks/claim",
                                     R"({"stationId":"waage-2","step":"filling",)"
                                     R"("orderNumbers":["B-1"]})");
  EXPECT_EQ(body.status, 403) << body.body;
  EXPECT_EQ(Call("GET", "/api/v1/orders/locks").body, "{\"locks\":[],\"count\":0}\n");

  // Its own station, named or not, claims; the label comes from the
  // workstation.
  EXPECT_EQ(Call("POST", "/api/v1/orders/locks/claim", Claim("filling", {"B-1"}), kKasse).status,
            200);
  // Sent without a header, so the station can only come from the binding. Unbound, the same
  // request would be answered with held false.
  EXPECT_THAT(Call("POST", "/api/v1/orders/locks/claim", Claim("filling", {"B-2"})).body,
              HasSubstr(R"("held":true)"));
  EXPECT_THAT(Call("GET", "/api/v1/orders/locks").body,
              HasSubstr(R"("stationId":"kasse-1","stationLabel":"Kasse am Eingang",)"));
}

// Checks the contract of HoldOrder through a small route: the work runs if the order is free or
// held by the caller, and does not run otherwise.
TEST_F(ApiRoomsLocksTest, WritesRunOnlyWhereNoOtherStationHoldsTheOrder) {
  // A stand-in for an order write: it holds the order for "status".
  auto runs = std::make_shared<std::atomic<int>>(0);
  // The route is added while the server is being built, so this has to be set before Rebuild. The
  // counter is shared with the handler and atomic because the handler runs on server threads.
  f_.options.extra_routes = [this, runs](chain::APIMux& mux) {
    OrdersDeps deps = f_.options.orders;
    // The route builds its own deps, so the identity lookup has to be set here. It gives the write
    // the same user and label as a claim, and the user counts: another user at the same station is
    // another holder.
    deps.lock_identity = LockIdentityOf(f_.options.workstation, f_.options.stations.manager,
                                        f_.options.account_sessions);
    mux.Handle("POST /api/v1/test-write/{orderNumber}",
               [deps, runs](httpx::ResponseWriter& w, httpx::Request& r) {
                 const std::optional<tenant::ID> tenant = chain::OrderTenant(w, r);
                 if (!tenant) return;
                 const std::string order = r.PathValue("orderNumber");
                 auto outcome = HoldOrder(deps, r, *tenant, order, "status",
                                          [runs](const ctx::Context&) -> errs::Result<void> {
                                            ++*runs;
                                            return {};
                                          });
                 // The three ways a hold can end: the check or the work failed, someone else has
                 // the order, or the work ran. Leaving out the middle case would report a refused
                 // write as done.
                 if (!outcome) {
                   response::Error(w, outcome.error());
                 } else if (!outcome->Held()) {
                   response::Error(w, OrderLockFault(order, outcome->held_by, outcome->since));
                 } else {
                   response::NoContent(w);
                 }
               });
  };
  Rebuild();
  // The lock is claimed for "filling" while the route holds for "status", so the holder's own
  // write also shows that a different step does not shut the holder out.
  ASSERT_EQ(Call("POST", "/api/v1/orders/locks/claim", Claim("filling", {"P-1"}), kKasse).status,
            200);
  struct Case {
    std::string name;
    std::string order;
    Headers station;
    int status;
    std::string code;
  };
  // Without a station a write is still allowed on a free order but not on a held one, since a
  // caller without a station cannot be recognised as the holder.
  const std::vector<Case> cases = {
      {"the holder's own write", "P-1", kKasse, 204, ""},
      {"another station", "P-1", kWaage, 409, "station.order_held"},
      {"no station on a held order", "P-1", {}, 409, "station.order_held"},
      {"no station on a free order", "U-1", {}, 204, ""},
  };
  int want_runs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fixtures::Served s =
        Call("POST", "/api/v1/test-write/" + c.order, std::string(), c.station);
    EXPECT_EQ(s.status, c.status) << s.body;
    EXPECT_EQ(CodeIn(s.body), c.code);
    // Only the 204 cases raise the expected count, so it ends at 2. Comparing after each case
    // shows at once if a refused write ran its work anyway.
    if (c.status == 204) ++want_runs;
    EXPECT_EQ(runs->load(), want_runs);
  }
  // The process lock outlived the write; the free order was not locked.
  const fixtures::Served list = Call("GET", "/api/v1/orders/locks");
  EXPECT_THAT(list.body, HasSubstr(R"("orderNumber":"P-1","stationId":"kasse-1")"));
  // The closing part of the body proves that one lock is left, still marked as a process lock.
  EXPECT_THAT(list.body, HasSubstr(R"("process":true}],"count":1})"));
}

// Calls OrderLockFault directly and compares the encoded problem. The same since is passed in
// every case, so its absence from the first two results shows that an unnamed holder also hides
// the time.
TEST(ApiRoomsFaultsTest, LockFaultsNameTheHolderWithinTheParameterRules) {
  const clock::Instant since = *clock::ParseRFC3339("2026-03-02T09:00:00Z");
  struct Case {
    std::string name;
    std::optional<st::Holder> holder;
    std::string want;
  };
  // The expected texts close params right after the last member, which rules out extra ones. For
  // the long label, "number" follows the code directly: all parameters are gone, the valid order
  // number included.
  const std::vector<Case> cases = {
      {"no holder", std::nullopt, R"({"code":"resource.locked","params":{"orderNumber":"A-1"})"},
      {"holder without label",
       st::Holder{.station = st::MustStationID("k"), .label = "", .reason = "status"},
       R"({"code":"resource.locked","params":{"orderNumber":"A-1"})"},
      {"holder without user and step",
       st::Holder{.station = st::MustStationID("k"), .label = "Kasse"},
       R"({"code":"station.order_held","params":{"orderNumber":"A-1",)"
       R"("since":"2026-03-02T09:00:00Z","stationId":"k","stationLabel":"Kasse"})"},
      // A label of 240 bytes breaks the 200-byte rule: the code stays.
      {"long label", st::Holder{.station = st::MustStationID("k"), .label = std::string(240, 'x')},
       R"({"code":"station.order_held","number":)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const response::Problem p = response::Describe(OrderLockFault("A-1", c.holder, since));
    EXPECT_THAT(*agentkit::httpresponse::EncodeJSON(p), HasSubstr(c.want));
  }
}

// Covers the translation LockRefusal relies on: station errors keep their code even when wrapped,
// parameters survive only for known fields, and an error of another kind is not given a station
// code.
TEST(ApiRoomsFaultsTest, StationFaultsKeepTheCodeAndOnlyRegisteredParameters) {
  const errs::Error plain = errs::New("disk full");
  const errs::Error fault = apperr::Conflict("resource.conflict");
  struct Case {
    std::string name;
    errs::Error in;
    std::string want;  // the problem as encoded
  };
  // An id of 129 bytes exceeds the limit of 128 by one, and the answer gives field and limit but
  // not the id. For the unknown field drawerColour the code remains and the parameters are
  // dropped.
  const std::vector<Case> cases = {
      {"too long", st::TooLong("id", std::string(129, 'k'), 128),
       R"({"code":"validation.too_long","params":{"field":"id","limit":128},)"},
      {"malformed, the value never sent", st::Malformed("id", "Kasse"),
       R"({"code":"validation.malformed","params":{"field":"id"},)"},
      {"unregistered field", st::Malformed("drawerColour", "x"),
       R"({"code":"validation.malformed","number":)"},
      {"room error", st::RoomFault("station.room_has_no_inbox", st::Room::kBatchPrint),
       R"({"code":"station.room_has_no_inbox","number":)"},
      {"wrapped station error",
       errs::Errorf("reading: %w",
                    st::StationFault("print.station_unknown", st::MustStationID("ghost"))),
       R"({"code":"print.station_unknown","number":)"},
      {"a fault passes", fault, R"({"code":"resource.conflict","number":)"},
      {"anything else is internal", plain, R"({"code":"internal.error","number":)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got =
        *agentkit::httpresponse::EncodeJSON(response::Describe(stations::StationFault(c.in)));
    EXPECT_THAT(got, HasSubstr(c.want));
    // One input carries "Kasse" as the rejected value. It must not appear in the answer, so that
    // what a client sent is not echoed back.
    EXPECT_THAT(got, Not(HasSubstr("Kasse")));
  }
  // No error in means no error out, so the translation does not turn a success into a fault.
  EXPECT_FALSE(stations::StationFault(errs::Error()));
  // A plain error must remain recognisable by identity after the call, so its cause is not lost on
  // the way to the internal error.
  EXPECT_TRUE(errs::Is(stations::StationFault(plain), plain));
}

}  // namespace
}  // namespace kalvento::httpapi::orders
