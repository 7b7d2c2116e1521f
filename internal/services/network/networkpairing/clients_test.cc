// The paired-workstation list over the store as the application layers it,
// with workstations enrolled through the registry and an injected clock:
// presence at the edges of its window, the admission limits, revocation and
// re-enrolment ending requests that real threads serve, the observer, and
// waits for the lock that end with their context.

#include "internal/services/network/networkpairing/clients.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/kernel/apperr/apperr.h"
#include "internal/services/network/networkpairing/networkpairing_test_support.h"
#include "internal/store/storetest/integration/stack_test_support.h"
#include "internal/store/storetest/memory_store.h"

namespace kalvento::networkpairing {
namespace clients_fixtures {

const clock::Instant kT0 = clock::Instant{std::chrono::seconds(1772366400)};

using fixtures::CountingEntropy;

template <class T>
std::string Outcome(const errs::Result<T>& r) {
  if (r) return "ok";
  auto fault = apperr::From(r.error());
  return fault ? std::string(fault->code().String()) : r.error().Message();
}

class ClientsTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const Clock clock = [this] { return now_.load(); };
    registry_ = *Registry::New(st_.get(), clock, CountingEntropy());
    auto made = NewClients(*st_, clock, CountingEntropy(),
                           [this](const ctx::Context&) -> errs::Result<std::optional<tenant::ID>> {
                             if (bound_failure_) return errs::Fail(bound_failure_);
                             return bound_;
                           });
    ASSERT_TRUE(made) << made.error().Message();
    clients_ = std::move(*made);
  }

  // Enrols a workstation of the tenant under the token.
  Device Enrol(const std::string& id, char token, const tenant::ID& tenant) {
    auto ch = registry_->Issue(ctx_, tenant);
    EXPECT_TRUE(ch) << ch.error().Message();
    auto device =
        registry_->Redeem(ctx_, tenant, ch->id, ch->code,
                          Device{.id = id, .instance_id = "inst-" + id, .name = "Kasse " + id},
                          fixtures::Secret(token));
    EXPECT_TRUE(device) << device.error().Message();
    return *device;
  }
  Device Enrol(const std::string& id, char token) { return Enrol(id, token, tenant_); }

  // Admits a request that carries the client version.
  errs::Result<Admission> Admit(const Device& device, std::string_view version = "") {
    return clients_->AdmitWithin(ctx_, WithClientVersion(ctx_, version), tenant_, device);
  }

  Client Listed(const std::string& id) {
    auto listed = clients_->List(ctx_);
    EXPECT_TRUE(listed) << listed.error().Message();
    for (const Client& c : listed.value_or(std::vector<Client>{})) {
      if (c.id == id) return c;
    }
    ADD_FAILURE() << id << " is not listed";
    return {};
  }

  const tenant::ID tenant_ = *tenant::Parse("apotheke-1");
  std::optional<tenant::ID> bound_ = tenant_;
  errs::Error bound_failure_{};
  std::atomic<clock::Instant> now_{kT0};
  std::unique_ptr<Registry> registry_;
  std::shared_ptr<Clients> clients_;
};

// Serves an admitted request on its own thread until its context ends, as
// the network gate's worker would, then releases it.
class Served {
 public:
  explicit Served(Admission admission) : admission_(std::move(admission)) {
    thread_ = std::jthread([this] {
      admission_.context.Wait();
      admission_.release();
    });
  }
  // How the request's context stood when asked, before this ends it
  // itself so that the thread always returns.
  errs::Error Join() {
    const errs::Error seen = admission_.context.Err();
    admission_.release();
    thread_.join();
    return seen;
  }

 private:
  Admission admission_;
  std::jthread thread_;
};

}  // namespace clients_fixtures

namespace {

using namespace std::chrono_literals;
using clients_fixtures::ClientsTest;
using clients_fixtures::kT0;
using clients_fixtures::Outcome;
using clients_fixtures::Served;

TEST(NewClients, RefusesMissingParts) {
  const Clock clock = [] { return kT0; };
  const BoundTenantReader bound = [](const ctx::Context&) {
    return errs::Result<std::optional<tenant::ID>>(std::nullopt);
  };
  const Entropy entropy = fixtures::CountingEntropy();
  const auto st = std::make_shared<store::storetest::MemoryStore>();
  EXPECT_EQ(Outcome(NewClients(*st, nullptr, entropy, bound)), "internal.unavailable");
  EXPECT_EQ(Outcome(NewClients(*st, clock, nullptr, bound)), "internal.unavailable");
  EXPECT_EQ(Outcome(NewClients(*st, clock, entropy, nullptr)), "internal.unavailable");
  EXPECT_EQ(Outcome(NewClients(*st, clock, entropy, bound)), "ok");
}

TEST_F(ClientsTest, PresenceFollowsTheLastAdmission) {
  const Device device = Enrol("kasse-1", 'a');
  const Client before = Listed("kasse-1");
  EXPECT_EQ(before.presence, "unknown");
  EXPECT_FALSE(before.last_seen_at.has_value());

  auto admitted = Admit(device, "1.4.2+build.7");
  ASSERT_TRUE(admitted) << admitted.error().Message();
  admitted->release();

  struct Case {
    std::string name;
    std::chrono::nanoseconds after;
    std::string presence;
  };
  const Case cases[] = {
      {"at once", {}, "online"},
      {"4.9 s later", 4900ms, "online"},
      {"5 s later", 5000ms, "offline"},
      {"clock set back", -1ms, "offline"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    now_ = kT0 + c.after;
    const Client listed = Listed("kasse-1");
    EXPECT_EQ(listed.presence, c.presence);
    EXPECT_EQ(listed.last_seen_at, kT0);
    EXPECT_EQ(listed.version, "1.4.2+build.7");
  }

  now_ = kT0 + 1000ms;
  EXPECT_EQ(*jsonx::Encode(Listed("kasse-1")),
            R"({"id":"kasse-1","instanceId":"inst-kasse-1","name":"Kasse kasse-1",)"
            R"("version":"1.4.2+build.7","pairedAt":"2026-03-01T12:00:00Z","presence":"online",)"
            R"("lastSeenAt":"2026-03-01T12:00:00Z"})");
}

TEST_F(ClientsTest, AdmitsOnlyTheBoundTenantsCurrentDevices) {
  const Device device = Enrol("kasse-1", 'a');
  const tenant::ID other = *tenant::Parse("apotheke-2");
  const Device foreign = Enrol("kasse-9", 'b', other);
  const auto [ended, cancel] = ctx::WithCancel(ctx_);
  cancel();

  struct Case {
    std::string name;
    tenant::ID tenant;
    Device device;
    ctx::Context request;
    errs::Error want;
  };
  Device other_instance = device;
  other_instance.instance_id = "inst-else";
  Device unknown = device;
  unknown.id = "kasse-2";
  Device earlier = device;
  earlier.enrollment_generation = std::string(32, 'f');
  const Case cases[] = {
      {"other tenant, enrolled there", other, foreign, ctx_, kErrPairingDenied},
      {"other instance", tenant_, other_instance, ctx_, kErrPairingDenied},
      {"unknown device", tenant_, unknown, ctx_, kErrPairingDenied},
      {"other enrolment", tenant_, earlier, ctx_, kErrPairingDenied},
      {"request already ended", tenant_, device, ended, kErrStorageUnavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto admitted = clients_->AdmitWithin(ctx_, c.request, c.tenant, c.device);
    ASSERT_FALSE(admitted);
    EXPECT_TRUE(errs::Is(admitted.error(), c.want)) << admitted.error().Message();
  }
  auto late = clients_->AdmitWithin(ctx_, ended, tenant_, device);
  EXPECT_TRUE(errs::Is(late.error(), ctx::kCanceled));

  // Unbound: nothing to list, nothing to revoke or admit.
  bound_ = std::nullopt;
  EXPECT_TRUE(clients_->List(ctx_)->empty());
  EXPECT_EQ(Outcome(clients_->Revoke(ctx_, "kasse-1")), "setup.incomplete");
  EXPECT_EQ(Outcome(Admit(device)), "setup.incomplete");
  // A failing bound read reaches the caller as it came.
  bound_failure_ = apperr::New("database.restart_required");
  EXPECT_EQ(Outcome(clients_->List(ctx_)), "database.restart_required");
  EXPECT_EQ(Outcome(Admit(device)), "database.restart_required");
}

TEST_F(ClientsTest, TheHundredAndTwentyNinthRequestWaitsForARelease) {
  const Device device = Enrol("kasse-1", 'a');
  std::vector<Admission> running;
  for (std::size_t i = 0; i < kMaxRequestsInFlight; ++i) {
    auto admitted = Admit(device);
    ASSERT_TRUE(admitted) << i << ": " << admitted.error().Message();
    running.push_back(std::move(*admitted));
  }
  auto refused = Admit(device);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errs::Is(refused.error(), kErrStorageUnavailable));
  // Another device has room of its own.
  EXPECT_TRUE(Admit(Enrol("kasse-2", 'b')));

  // Releasing twice frees one place once.
  running.front().release();
  running.front().release();
  EXPECT_TRUE(errs::Is(running.front().context.Err(), ctx::kCanceled));
  auto next = Admit(device);
  ASSERT_TRUE(next) << next.error().Message();
  EXPECT_FALSE(Admit(device));
  EXPECT_FALSE(running.back().context.Done());
}

TEST_F(ClientsTest, RevokingEndsTheRequestsInFlight) {
  const Device device = Enrol("kasse-1", 'a');
  std::vector<std::unique_ptr<Served>> served;
  for (int i = 0; i < 3; ++i) {
    auto admitted = Admit(device, "2.0");
    ASSERT_TRUE(admitted) << admitted.error().Message();
    served.push_back(std::make_unique<Served>(std::move(*admitted)));
  }
  ASSERT_TRUE(clients_->Revoke(ctx_, "kasse-1"));
  // Every request's context ended with the revocation.
  for (auto& s : served) EXPECT_TRUE(errs::Is(s->Join(), ctx::kCanceled));

  const Client listed = Listed("kasse-1");
  EXPECT_EQ(listed.presence, "offline");
  EXPECT_TRUE(listed.revoked_at.has_value());
  EXPECT_EQ(listed.version, "2.0");
  EXPECT_TRUE(errs::Is(Admit(device).error(), kErrPairingDenied));
  // Revoking again changes nothing; unknown and malformed ids are not found.
  EXPECT_TRUE(clients_->Revoke(ctx_, "kasse-1"));
  EXPECT_EQ(Outcome(clients_->Revoke(ctx_, "kasse-7")), "resource.not_found");
  EXPECT_EQ(Outcome(clients_->Revoke(ctx_, "kasse 7")), "resource.not_found");
}

TEST_F(ClientsTest, EnrollingAnewShowsUnknownAndEndsTheEarlierRequests) {
  const Device first = Enrol("kasse-1", 'a');
  auto admitted = Admit(first, "1.0");
  ASSERT_TRUE(admitted) << admitted.error().Message();
  Served earlier(std::move(*admitted));

  // Revoked elsewhere (by the registry, not through this list), so the
  // earlier request is still running, then enrolled again.
  ASSERT_TRUE(registry_->Revoke(ctx_, tenant_, "kasse-1"));
  auto ch = registry_->IssueReplacement(ctx_, tenant_, "kasse-1");
  ASSERT_TRUE(ch) << ch.error().Message();
  auto second = registry_->Redeem(
      ctx_, tenant_, ch->id, ch->code,
      Device{.id = "kasse-1", .instance_id = "inst-kasse-1", .name = "Kasse kasse-1"},
      fixtures::Secret('c'));
  ASSERT_TRUE(second) << second.error().Message();

  const Client listed = Listed("kasse-1");
  EXPECT_EQ(listed.presence, "unknown");
  EXPECT_EQ(listed.version, "");
  EXPECT_FALSE(listed.last_seen_at.has_value());
  EXPECT_TRUE(errs::Is(Admit(first).error(), kErrPairingDenied));

  auto renewed = Admit(*second, "1.1");
  ASSERT_TRUE(renewed) << renewed.error().Message();
  EXPECT_TRUE(errs::Is(earlier.Join(), ctx::kCanceled));
  EXPECT_FALSE(renewed->context.Done());
  EXPECT_EQ(Listed("kasse-1").presence, "online");
  EXPECT_EQ(Listed("kasse-1").version, "1.1");
  renewed->release();
}

TEST_F(ClientsTest, TheObserverHearsOfPresenceAndVersionChanges) {
  std::vector<std::string> told;
  clients_->ObserveChanges([&told](const tenant::ID& t) { told.push_back(t.String()); });
  const Device one = Enrol("kasse-1", 'a');
  const Device two = Enrol("kasse-2", 'b');
  const auto admit = [&](const Device& d, std::string_view version) {
    auto admitted = Admit(d, version);
    ASSERT_TRUE(admitted) << admitted.error().Message();
    admitted->release();
  };

  admit(one, "1.0");
  EXPECT_EQ(told.size(), 1u);
  admit(one, "1.0");  // online, same version
  EXPECT_EQ(told.size(), 1u);
  admit(one, "1.1");  // online, new version
  EXPECT_EQ(told.size(), 2u);
  admit(two, "1.1");
  EXPECT_EQ(told.size(), 3u);

  now_ = kT0 + 4900ms;
  clients_->RefreshPresence();
  EXPECT_EQ(told.size(), 3u);
  // Both went offline: one call for the tenant.
  now_ = kT0 + 5000ms;
  clients_->RefreshPresence();
  EXPECT_EQ(told,
            (std::vector<std::string>{"apotheke-1", "apotheke-1", "apotheke-1", "apotheke-1"}));
  clients_->RefreshPresence();
  EXPECT_EQ(told.size(), 4u);
  admit(one, "1.1");  // back online
  EXPECT_EQ(told.size(), 5u);
  clients_->ObserveChanges(nullptr);
}

TEST_F(ClientsTest, WaitsForTheLockEndWithTheContext) {
  const Device device = Enrol("kasse-1", 'a');
  // An admission whose observer holds the list's lock until told to go.
  std::latch inside(1);
  std::latch go(1);
  clients_->ObserveChanges([&](const tenant::ID&) {
    inside.count_down();
    go.wait();
  });
  std::jthread holder([&] {
    auto admitted = Admit(device);
    if (admitted) admitted->release();
  });
  inside.wait();

  const auto short_of = [this] { return ctx::WithTimeout(ctx_, 20ms); };
  {
    auto [c, cancel] = short_of();
    auto listed = clients_->List(c);
    EXPECT_EQ(Outcome(listed), "internal.unavailable");
    EXPECT_TRUE(errs::Is(listed.error(), ctx::kDeadlineExceeded));
  }
  {
    auto [c, cancel] = short_of();
    auto revoked = clients_->Revoke(c, "kasse-1");
    EXPECT_EQ(Outcome(revoked), "internal.unavailable");
    EXPECT_TRUE(errs::Is(revoked.error(), ctx::kDeadlineExceeded));
  }
  {
    auto [c, cancel] = short_of();
    auto admitted = clients_->AdmitWithin(c, ctx_, tenant_, device);
    ASSERT_FALSE(admitted);
    EXPECT_TRUE(errs::Is(admitted.error(), kErrStorageUnavailable));
    EXPECT_TRUE(errs::Is(admitted.error(), ctx::kDeadlineExceeded));
  }
  {
    auto [c, cancel] = short_of();
    auto refreshed = clients_->RefreshPresenceContext(c);
    ASSERT_FALSE(refreshed);
    EXPECT_TRUE(errs::Is(refreshed.error(), ctx::kDeadlineExceeded));
  }
  go.count_down();
  holder.join();
  EXPECT_EQ(Listed("kasse-1").presence, "online");
}

}  // namespace
}  // namespace kalvento::networkpairing
