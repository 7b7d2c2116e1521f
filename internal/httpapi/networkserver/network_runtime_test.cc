// The network gate over the real device registry and paired-workstation
// list on PostgreSQL, served by the API's TLS 1.3 server: the pairing paths
// before any token, the token refusals, the unbound server, the sixteen
// admission slots, the client version, and a revocation that ends the
// request in flight and the token with it.

#include "internal/httpapi/networkserver/network_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/httpapi/tls_test_support.h"
#include "internal/platform/ctx/wait.h"
#include "internal/platform/sync/sync.h"
#include "internal/services/network/networkpairing/networkpairing_test_support.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::httpapi::networkserver {
namespace {

using networkpairing::Device;
using networkpairing::fixtures::Secret;

// The workstation handler's side: which requests entered, how many run at
// once, and a door that holds them until opened (or their context ends).
class Held {
 public:
  // The device is captured by value, because the handler outlives the reference it was built from.
  // Counting, waiting and leaving happen under one lock, so a test never sees a request that has
  // entered but is not yet counted as running.
  httpx::Handler Handler(const Device& device) {
    return [this, device](httpx::ResponseWriter& w, httpx::Request& r) {
      sync::MutexLock lock(mu_);
      ++entered_;
      ++running_;
      cv_.NotifyAll();
      errs::Error ended;
      if (hold_) {
        // The wait gives up the lock, so other requests can enter meanwhile. Each opening is used
        // up by one request: with three held and one opening, one goes on and two keep waiting.
        ended = ctx::Wait(r.context, lock, cv_, [this]() KV_REQUIRES(mu_) { return open_ > 0; });
        if (!ended) --open_;
      }
      --running_;
      // A request whose context ended counts as ended and writes no answer; its opening, if there
      // was one, stays for another request.
      if (ended) {
        ++ended_;
        cv_.NotifyAll();
        return;
      }
      // The answer is written without the lock, so a slow connection does not stop the others from
      // entering.
      lock.Unlock();
      w.WriteHeader(200);
      errs::Discard(w.Write(device.id + " " + networkpairing::ClientVersion(r.context)));
    };
  }
  // Holds the requests that enter from now on, so tests call it before they send any.
  void Hold() {
    sync::MutexLock lock(mu_);
    hold_ = true;
  }
  // Lets one held request finish.
  void OpenOnce() {
    sync::MutexLock lock(mu_);
    // Openings add up and are kept, so one may be given before the request that will use it
    // arrives.
    ++open_;
    cv_.NotifyAll();
  }
  // Waits without a time limit: a request that never enters hangs the test instead of failing it.
  void WaitEntered(int n) {
    sync::MutexLock lock(mu_);
    cv_.Wait(lock, [&]() KV_REQUIRES(mu_) { return entered_ >= n; });
  }
  void WaitEnded(int n) {
    sync::MutexLock lock(mu_);
    cv_.Wait(lock, [&]() KV_REQUIRES(mu_) { return ended_ >= n; });
  }
  int entered() {
    sync::MutexLock lock(mu_);
    return entered_;
  }
  int running() {
    sync::MutexLock lock(mu_);
    return running_;
  }

 private:
  sync::Mutex mu_;
  // Held requests and the waiting test thread share this one variable, so a single wake-up could
  // go to the wrong one; each change that somebody waits for notifies them all.
  sync::CondVar cv_;
  bool hold_ KV_GUARDED_BY(mu_) = false;
  int open_ KV_GUARDED_BY(mu_) = 0;
  // Only ever grows, whereas running_ falls again when a request leaves.
  int entered_ KV_GUARDED_BY(mu_) = 0;
  int running_ KV_GUARDED_BY(mu_) = 0;
  int ended_ KV_GUARDED_BY(mu_) = 0;
};

// The registry and the workstation list work on the same store, so a device enrolled through the
// one can be admitted, listed and revoked through the other.
class NetworkGateTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    // A skipped or failed base set-up may leave no store to build on.
    if (IsSkipped() || HasFatalFailure()) return;
    registry_ = *networkpairing::Registry::New(st_.get(), clock::Now,
                                               networkpairing::fixtures::CountingEntropy());
    auto clients = networkpairing::NewClients(
        *st_, clock::Now, networkpairing::fixtures::CountingEntropy(),
        [this](const ctx::Context&) -> errs::Result<std::optional<tenant::ID>> {
          return std::optional<tenant::ID>(tenant_);
        });
    ASSERT_TRUE(clients) << clients.error().Message();
    clients_ = std::move(*clients);
    device_ = Enrol("kasse-1", 'a');
  }

  // Pairs a workstation in the two steps a real one takes: a challenge is issued, then redeemed
  // with its code and the token the device will use from then on. The token is the test secret
  // made from one letter, so Secret('a') belongs to kasse-1.
  Device Enrol(const std::string& id, char token) {
    auto ch = registry_->Issue(ctx_, tenant_);
    EXPECT_TRUE(ch) << ch.error().Message();
    auto device = registry_->Redeem(
        ctx_, tenant_, ch->id, ch->code,
        Device{.id = id, .instance_id = "inst-" + id, .name = "Kasse " + id}, Secret(token));
    EXPECT_TRUE(device) << device.error().Message();
    return *device;
  }

  // The gate served over TLS with the parts as the test set them.
  std::unique_ptr<httpapi::fixtures::TLSServed> Serve() {
    NetworkRuntimeParts parts;
    // Reads the fields at each request, so a test can change bound_ or bound_failure_ while the
    // server runs. A failure set here wins over bound_.
    parts.bound =
        [this](const ctx::Context&) -> errs::Result<servermanagement::LoadedInstallation> {
      if (bound_failure_) return errs::Fail(bound_failure_);
      return servermanagement::LoadedInstallation{.installation = {.tenant = tenant_},
                                                  .bound = bound_};
    };
    parts.authenticate = [this](const ctx::Context& c, const tenant::ID& t,
                                std::string_view token) {
      return registry_->Authenticate(c, t, token);
    };
    parts.clients = clients_;
    parts.pairing = [](httpx::ResponseWriter& w, httpx::Request&) {
      w.WriteHeader(200);
      errs::Discard(w.Write("pairing"));
    };
    parts.device_handler = [this](const ctx::Context&, const tenant::ID& t,
                                  const Device& device) -> errs::Result<httpx::Handler> {
      EXPECT_EQ(t, tenant_);
      return held_.Handler(device);
    };
    // Copied once, unlike the binding's fields: a test has to set the limit before it calls Serve.
    parts.authentication_limit = authentication_limit_;
    auto runtime = NewNetworkRuntime(std::move(parts), httpapi::Options{});
    EXPECT_TRUE(runtime) << runtime.error().Message();
    return std::make_unique<httpapi::fixtures::TLSServed>(*runtime);
  }

  static httpapi::fixtures::Served Get(
      const httpapi::fixtures::TLSServed& at, std::string_view path,
      std::vector<std::pair<std::string, std::string>> headers = {}) {
    return at.Do("GET", path, headers, std::nullopt);
  }
  static std::vector<std::pair<std::string, std::string>> Bearer(std::string token) {
    return {{"Authorization", "Bearer " + token}};
  }

  const tenant::ID tenant_ = tenant::MustParse("nord");
  std::unique_ptr<networkpairing::Registry> registry_;
  std::shared_ptr<networkpairing::Clients> clients_;
  Device device_;
  bool bound_ = true;
  errs::Error bound_failure_;
  std::chrono::nanoseconds authentication_limit_ = kAuthenticationLimit;
  Held held_;
};

// "abc" already fails on the token's form, while Secret('z') has the right form and fails only in
// the registry. Both get the same answer, so a caller cannot tell the two apart.
TEST_F(NetworkGateTest, AdmitsOnlyAKnownDeviceTokenAndNeverShowsACause) {
  const auto at = Serve();
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string body;
  };
  const std::string unauthenticated = R"({"error":{"code":"auth.required")";
  const Case cases[] = {
      {"pairing path without a token", "/api/v1/network-setup/time", {}, 200, "pairing"},
      {"no token", "/api/v1/info", {}, 401, unauthenticated},
      {"another scheme",
       "/api/v1/info",
       {{"Authorization", "Basic " + Secret('a')}},
       401,
       unauthenticated},
      {"not a token's form", "/api/v1/info", Bearer("abc"), 401, unauthenticated},
      {"two headers",
       "/api/v1/info",
       {{"Authorization", "Bearer " + Secret('a')}, {"Authorization", "Bearer " + Secret('a')}},
       401,
       unauthenticated},
      {"unknown token", "/api/v1/info", Bearer(Secret('z')), 401, unauthenticated},
      {"the device's token", "/api/v1/info", Bearer(Secret('a')), 200, "kasse-1 "},
      {"scheme in lower case",
       "/api/v1/info",
       {{"Authorization", "bearer " + Secret('a')}},
       200,
       "kasse-1 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const httpapi::fixtures::Served answer = Get(*at, c.path, c.headers);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    // Only the beginning is compared. For a device without a version header the body is its id and
    // a space, with nothing after it.
    EXPECT_TRUE(answer.body.starts_with(c.body)) << answer.body;
    EXPECT_EQ(answer.body.find("networkpairing"), std::string::npos) << answer.body;
  }
}

// The token belongs to an enrolled device, and still no request gets as far as the token check,
// because the binding is read first.
TEST_F(NetworkGateTest, AnUnboundServerTellsOnlyTheIdentityPathToPair) {
  bound_ = false;
  auto at = Serve();
  EXPECT_EQ(Get(*at, "/api/v1/network-setup/identity", Bearer(Secret('a'))).status, 401);
  // With a foreign origin even the identity path gives no hint to pair, but a plain refusal.
  EXPECT_EQ(Get(*at, "/api/v1/network-setup/identity",
                {{"Origin", "https://x.example"}, {"Authorization", "Bearer " + Secret('a')}})
                .status,
            403);
  const httpapi::fixtures::Served other = Get(*at, "/api/v1/info", Bearer(Secret('a')));
  EXPECT_EQ(other.status, 503);
  EXPECT_TRUE(other.body.starts_with(R"({"error":{"code":"internal.unavailable")")) << other.body;
  EXPECT_EQ(Get(*at, "/api/v1/network-setup/time").status, 200);

  // Bound again, so the next 503 can come only from the failing read.
  bound_ = true;
  bound_failure_ = errs::New("store: connection refused");
  const httpapi::fixtures::Served failed = Get(*at, "/api/v1/info", Bearer(Secret('a')));
  EXPECT_EQ(failed.status, 503);
  EXPECT_EQ(failed.body.find("refused"), std::string::npos) << failed.body;
  EXPECT_EQ(held_.entered(), 0);
}

// The requests share one device and one token, which shows that the slots are counted over the
// whole gate and not per workstation.
TEST_F(NetworkGateTest, TheSeventeenthRequestWaitsForASlot) {
  held_.Hold();
  const auto at = Serve();
  std::vector<std::thread> requests;
  std::atomic<int> answered{0};
  for (int i = 0; i < 17; ++i) {
    requests.emplace_back([&] {
      EXPECT_EQ(Get(*at, "/api/v1/info", Bearer(Secret('a'))).status, 200);
      ++answered;
    });
  }
  held_.WaitEntered(16);
  // The seventeenth has its token checked but no slot: it does not reach
  // the workstation's handler while the sixteen run.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(held_.entered(), 16);
  EXPECT_EQ(held_.running(), 16);
  held_.OpenOnce();
  held_.WaitEntered(17);
  // A request leaves the running count before it gives its slot back. By the time the seventeenth
  // enters, the count has therefore gone from 16 to 15 and up to 16 again, never to 17.
  EXPECT_EQ(held_.running(), 16);
  // With the opening above this makes seventeen, one for each request; with fewer, a join below
  // would wait forever.
  for (int i = 0; i < 16; ++i) held_.OpenOnce();
  for (std::thread& t : requests) t.join();
  EXPECT_EQ(answered.load(), 17);
}

TEST_F(NetworkGateTest, ARequestFindingNoSlotWithinTheLimitIsUnavailable) {
  held_.Hold();
  // Short enough for the late request to run out of time quickly, and set before Serve, which
  // copies it.
  authentication_limit_ = std::chrono::milliseconds(500);
  const auto at = Serve();
  std::vector<std::thread> requests;
  // On a loaded machine one of the sixteen may itself miss the limit before
  // it takes its slot; it asks again, so all sixteen end up holding one.
  for (int i = 0; i < 16; ++i) {
    requests.emplace_back([&] {
      while (Get(*at, "/api/v1/info", Bearer(Secret('a'))).status == 503) {
      }
    });
  }
  // A 503 from the gate never enters the handler, so sixteen entries mean sixteen slots held,
  // however often a thread had to ask again.
  held_.WaitEntered(16);
  const httpapi::fixtures::Served late = Get(*at, "/api/v1/info", Bearer(Secret('a')));
  EXPECT_EQ(late.status, 503);
  EXPECT_TRUE(late.body.starts_with(R"({"error":{"code":"internal.unavailable")")) << late.body;
  for (int i = 0; i < 16; ++i) held_.OpenOnce();
  for (std::thread& t : requests) t.join();
}

TEST_F(NetworkGateTest, RecordsPresenceAndTheClientVersion) {
  const auto at = Serve();
  // The version travels from the header through the admission's context to the handler, which puts
  // it after the device's id, and also into the workstation list.
  const httpapi::fixtures::Served answer =
      Get(*at, "/api/v1/info",
          {{"Authorization", "Bearer " + Secret('a')}, {"X-Kalvento-Client-Version", "1.4.2"}});
  EXPECT_EQ(answer.body, "kasse-1 1.4.2");
  auto listed = clients_->List(ctx_);
  ASSERT_TRUE(listed) << listed.error().Message();
  // One entry: the device enrolled by the set-up, which the request updated rather than added.
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().presence, networkpairing::kOnline);
  EXPECT_EQ(listed->front().version, "1.4.2");
}

TEST_F(NetworkGateTest, ARevocationEndsTheRequestInFlightAndTheTokenUntilReenrolment) {
  held_.Hold();
  const auto at = Serve();
  std::thread in_flight([&] { Get(*at, "/api/v1/info", Bearer(Secret('a'))); });
  // The revocation has to meet a request that is already running; sent earlier, it might only make
  // the gate refuse the token.
  held_.WaitEntered(1);
  ASSERT_TRUE(clients_->Revoke(ctx_, "kasse-1"));
  // No opening has been given yet, so the request can have left only because its context ended.
  held_.WaitEnded(1);
  in_flight.join();
  EXPECT_EQ(Get(*at, "/api/v1/info", Bearer(Secret('a'))).status, 401);

  // The replacement keeps the device's id and instance but brings a new token; the old one stays
  // refused even though the device is active again.
  auto ch = registry_->IssueReplacement(ctx_, tenant_, "kasse-1");
  ASSERT_TRUE(ch) << ch.error().Message();
  ASSERT_TRUE(registry_->Redeem(
      ctx_, tenant_, ch->id, ch->code,
      Device{.id = "kasse-1", .instance_id = "inst-kasse-1", .name = "Kasse kasse-1"},
      Secret('b')));
  EXPECT_EQ(Get(*at, "/api/v1/info", Bearer(Secret('a'))).status, 401);
  // Holding is still on, so the opening is laid down beforehand. The refused requests never reach
  // the door and cannot use it up.
  held_.OpenOnce();
  EXPECT_EQ(Get(*at, "/api/v1/info", Bearer(Secret('b'))).status, 200);
}

}  // namespace
}  // namespace kalvento::httpapi::networkserver
