// Twenty identical requests at once, over a real listener, on a pharmacy's
// own installation against the stand-ins: every effect that costs money,
// signs a record or writes to the shop happens once. The others are
// refused with the route's conflict, or answered as the first one was.
// Each scenario prints what it counted.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <latch>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/wiring/network_devices.h"
#include "app/wiring/resilience_test_support.h"
#include "internal/domain/signatures/signatures_test_support.h"
#include "internal/integrations/release/releasetest/card_keys.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/jsonx/value.h"
#include "internal/services/network/networkpairing/registry.h"
#include "internal/services/signin/source_test_support.h"

namespace kalvento::app::wiring::exactly_once {
namespace {

using httpx::servertest::Answer;
using httpx::servertest::RawClient;
using wiring::testing::OrderPath;
using wiring::testing::Parsed;
using wiring::testing::PasswordBody;

constexpr int kCallers = 20;

// The sign-in of a paired workstation, answered as the account service
// answers it for the pharmacy's administrator.
class LiveAccounts final : public signin::fixtures::UnusedSource {
 public:
  errs::Result<signin::Result> SignIn(const ctx::Context&, const accounts::Credentials&) override {
    signin::Result r;
    r.account.kind = "pharmacyUser";
    r.account.user_id = std::string(apptest::kLiveUserID);
    r.account.pharmacy_id = std::string(apptest::kLivePharmacy);
    r.account.username = std::string(apptest::kLiveEmail);
    r.account.role = "pharmacist";
    r.profile.user.display_name = "Dr. Marta Inhaberin";
    r.profile.user.role = "pharmacist";
    r.session_version = 1;
    return r;
  }
};

// The answers of one burst: "status code" → count, and the bodies of the
// successes.
struct Burst {
  std::map<std::string, int> tally;
  std::vector<std::string> successes;
  int unanswered = 0;

  std::string Figures() const {
    std::string out;
    for (const auto& [answer, n] : tally) out += " " + std::to_string(n) + "×" + answer;
    return out;
  }
};

class ExactlyOnceTest : public wiring::testing::ResilienceRigTest {
 protected:
  void SetUp() override {
    ResilienceRigTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The pharmacist's card is issued by an authority the installation
    // trusts, so a qualified release verifies.
    const std::string trust = dir_.Join("card-authorities.pem");
    std::ofstream(trust) << card_.ca_pem;
    ASSERT_NO_FATAL_FAILURE(
        StartPharmacy([&](config::Config& c) { c.integrations.release.qes_trust_file = trust; }));
  }

  // kCallers connections, each sending the same request once they are all
  // connected and ready.
  Burst Hammer(std::string_view method, std::string_view path, std::string_view body) {
    return HammerAt(server_->port(), cookie_, method, path, body);
  }
  // The same on another listener, with that session cookie.
  Burst HammerAt(int port, std::string_view cookie, std::string_view method, std::string_view path,
                 std::string_view body) {
    std::string request =
        std::string(method) + " " + std::string(path) +
        " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + std::string(cookie) +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + std::string(body);
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < kCallers; ++i) {
      clients.push_back(std::make_unique<RawClient>(port, std::chrono::seconds(60)));
      EXPECT_TRUE(clients.back()->connected());
    }
    std::vector<Answer> answers(kCallers);
    std::latch ready(kCallers);
    {
      std::vector<std::jthread> callers;
      for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&, i] {
          ready.arrive_and_wait();
          if (clients[i]->Send(request)) answers[i] = httpx::servertest::ReadAnswer(*clients[i]);
        });
      }
    }
    Burst burst;
    for (const Answer& a : answers) {
      if (!a.ok) {
        ++burst.unanswered;
        continue;
      }
      const std::string code = wiring::testing::FaultCode(a.body);
      ++burst.tally[std::to_string(a.status) + (code.empty() ? "" : " " + code)];
      if (a.status / 100 == 2) burst.successes.push_back(a.body);
    }
    return burst;
  }

  // Every answer either the one success or one of the conflicts named.
  void ExpectOnce(const Burst& burst, const std::vector<std::string>& conflicts,
                  bool repeats_allowed = false) {
    EXPECT_EQ(burst.unanswered, 0);
    for (const auto& [answer, n] : burst.tally) {
      const bool success = answer.starts_with("2");
      bool known = success;
      for (const std::string& c : conflicts) known = known || answer == c;
      EXPECT_TRUE(known) << n << "×" << answer;
    }
    if (repeats_allowed) {
      ASSERT_FALSE(burst.successes.empty()) << burst.Figures();
      return;
    }
    EXPECT_EQ(burst.successes.size(), 1u) << burst.Figures();
  }

  // The finish body of a qualified release: the prepared bytes signed with
  // the pharmacist's card, as the signature agent hands them back.
  std::string SignedFinish(const std::string& prepared) {
    const jsonx::Value p = Parsed(prepared);
    const std::string payload = p.Find("payload")->text();
    auto bytes = encoding::kStdBase64.DecodeStrict(payload);
    EXPECT_TRUE(bytes) << prepared;
    const std::string value =
        integrations::release::fixtures::SignBase64(card_, "SHA256", bytes ? *bytes : "");
    return R"({"signedAt":")" + p.Find("signedAt")->text() + R"(","payload":")" + payload +
           R"(","ticket":")" + p.Find("ticket")->text() + R"(","signature":{"value":")" + value +
           R"(","algorithm":"RSA-SHA256","certificate":{"subject":"CN=Dr. Marta Inhaberin",)"
           R"("serial":"1","chain":[")" +
           card_.chain0 + R"("]}}})";
  }

  const integrations::release::fixtures::CardKey card_ =
      integrations::release::fixtures::MakeCardKey(integrations::release::fixtures::KeyType::kRSA,
                                                   "Dr. Marta Inhaberin");

  static void Print(std::string_view scenario, const Burst& burst, std::string_view counted) {
    std::printf("exactly once: %s: %d callers:%s; %s\n", std::string(scenario).c_str(), kCallers,
                burst.Figures().c_str(), std::string(counted).c_str());
  }
};

TEST_F(ExactlyOnceTest, AWeighingAndItsReleaseAreFiledOnce) {
  const std::string order = "DEMO-ORDER-002-[TEST]";
  const std::string path = OrderPath(order);
  const std::string weighing =
      Weighing(order, R"("confirmedAgeMs":1000,"source":"manual","stability":"stable")");
  ASSERT_FALSE(HasFailure());

  const Burst weighed = Hammer("POST", "/api/v1/scan/weight", weighing);
  ExpectOnce(weighed, {"409 weighing.already_recorded"});
  const Answer history = Ask("GET", "/api/v1/protocols/" + path);
  ASSERT_EQ(history.status, 200) << history.body;
  EXPECT_EQ(Parsed(history.body).Find("count")->text(), "1") << history.body;
  Print("weighing", weighed,
        "revisions in the journal: " + Parsed(history.body).Find("count")->text());

  // The collective release answers every caller with its outcomes; the
  // password throttle turns the rest away.
  const Burst released = Hammer("POST", "/api/v1/protocols/releases",
                                R"({"orderNumbers":[")" + order + R"("],"password":")" +
                                    std::string(apptest::kLivePassword) + R"("})");
  ExpectOnce(released, {"429 auth.rate_limited"}, /*repeats_allowed=*/true);
  int signed_answers = 0;
  for (const std::string& body : released.successes) {
    signed_answers += Parsed(body).Find("signedCount")->text() == "1";
  }
  EXPECT_EQ(signed_answers, 1);
  const jsonx::Value revisions = Parsed(Ask("GET", "/api/v1/protocols/" + path).body);
  int releases = 0;
  for (const jsonx::Value& r : revisions.Find("revisions")->array()) {
    releases += !r.Find("release")->is_null();
  }
  EXPECT_EQ(releases, 1);
  const jsonx::Value chain = Parsed(Ask("GET", "/api/v1/protocol-chain").body);
  EXPECT_TRUE(chain.Find("valid")->bool_value());
  Print("protocol release", released,
        "releases in the journal: " + std::to_string(releases) +
            ", chain valid: " + (chain.Find("valid")->bool_value() ? "yes" : "no"));
}

// The callers that waited for the first write find the order at its
// target and write nothing again.
// A paired workstation names its balance's weighing by a capture: the
// first request records it, every identical one is answered with that
// record.
TEST_F(ExactlyOnceTest, ACaptureOfAPairedWorkstationIsRecordedOnce) {
  const std::string order = "DEMO-ORDER-012-[TEST]";
  const std::string weighing =
      Weighing(order, R"("captureId":"0123456789abcdef0123456789abcdef","confirmedAgeMs":1000,)"
                      R"("source":"scale","stability":"stable")");
  ASSERT_FALSE(HasFailure());
  const networkpairing::Device device{.enrollment_generation = std::string(32, 'f'),
                                      .id = "waage-1",
                                      .instance_id = "inst-1",
                                      .name = "Waage 1",
                                      .paired_at = {},
                                      .revoked_at = {}};
  auto stack = built_->network_devices->DeviceHandler(tenant::MustParse(apptest::kLivePharmacy),
                                                      device, std::make_shared<LiveAccounts>());
  ASSERT_TRUE(stack) << stack.error().Message();
  httpx::ServerOptions options;
  options.handler = *stack;
  httpx::servertest::TestServer workstation(std::move(options));
  RawClient client(workstation.port(), std::chrono::seconds(60));
  const std::string login = stand_ins_.SignInBody();
  ASSERT_TRUE(
      client.Send("POST /api/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                  "Content-Type: application/json\r\nContent-Length: " +
                  std::to_string(login.size()) + "\r\n\r\n" + login));
  const Answer signed_in = httpx::servertest::ReadAnswer(client);
  ASSERT_EQ(signed_in.status, 200) << signed_in.body;
  const std::string set_cookie = signed_in.Field("set-cookie").value_or("");
  const std::string cookie = set_cookie.substr(0, set_cookie.find(';'));

  const Burst weighed =
      HammerAt(workstation.port(), cookie, "POST", "/api/v1/scan/weight", weighing);
  ExpectOnce(weighed, {}, /*repeats_allowed=*/true);
  std::set<std::string> answers(weighed.successes.begin(), weighed.successes.end());
  EXPECT_EQ(answers.size(), 1u) << "the callers were answered differently";
  const Answer history = Ask("GET", "/api/v1/protocols/" + OrderPath(order));
  ASSERT_EQ(history.status, 200) << history.body;
  EXPECT_EQ(Parsed(history.body).Find("count")->text(), "1") << history.body;
  Print("weighing with a capture", weighed,
        "revisions in the journal: " + Parsed(history.body).Find("count")->text());
}

TEST_F(ExactlyOnceTest, AStatusAndACancellationAreWrittenToTheShopOnce) {
  const Burst written = Hammer("POST", "/api/v1/orders/status",
                               R"({"room":"batch-print","orderNumber":"DEMO-ORDER-016-[TEST]",)"
                               R"("status":"manufactured"})");
  ExpectOnce(written, {"409 resource.conflict"}, /*repeats_allowed=*/true);
  const int writes = ShopWrites("PATCH", "DEMO-ORDER-016-[TEST]", "status");
  EXPECT_EQ(writes, 1);
  Print("status change", written, "writes at the shop: " + std::to_string(writes));

  const Burst cancelled = Hammer("POST", "/api/v1/orders/cancel",
                                 R"({"entries":[{"orderNumber":"DEMO-ORDER-021-[TEST]"}]})");
  ExpectOnce(cancelled, {"409 resource.conflict"}, /*repeats_allowed=*/true);
  const int cancels = ShopWrites("PATCH", "DEMO-ORDER-021-[TEST]", "status");
  EXPECT_EQ(cancels, 1);
  Print("cancellation", cancelled, "writes at the shop: " + std::to_string(cancels));
}

TEST_F(ExactlyOnceTest, ALabelIsBoughtOnce) {
  const Burst bought =
      Hammer("POST", "/api/v1/shipping/labels", R"({"orderNumber":"DEMO-ORDER-044-[TEST]"})");
  ExpectOnce(bought, {}, /*repeats_allowed=*/true);
  int created = 0;
  std::set<std::string> tracking;
  for (const std::string& body : bought.successes) {
    const jsonx::Value label = Parsed(body);
    created += label.Find("created")->bool_value();
    tracking.insert(label.Find("tracking")->text());
  }
  EXPECT_EQ(created, 1);
  EXPECT_EQ(tracking.size(), 1u);
  const int purchases = ShopWrites("POST", "DEMO-ORDER-044-[TEST]", "shipments");
  EXPECT_EQ(purchases, 1);
  const Answer stored = Ask("GET", "/api/v1/shipping/labels/DEMO-ORDER-044-%5BTEST%5D?metadata=1");
  EXPECT_EQ(stored.status, 200) << stored.body;
  EXPECT_EQ(Parsed(stored.body).Find("tracking")->text(), *tracking.begin()) << stored.body;
  Print("label purchase", bought,
        "purchases at the shop: " + std::to_string(purchases) +
            ", tracking numbers answered: " + std::to_string(tracking.size()));
}

TEST_F(ExactlyOnceTest, ABatchRunIsCreatedAndReleasedOnce) {
  // Sixty packages of a day's hundred: one run fits, a second does not.
  const Burst created =
      Hammer("POST", "/api/v1/batch-production",
             R"({"productName":"Amnesia Haze","productKind":"flower",)"
             R"("sourceBatch":"AB12","fillWeightMg":5000,"packageCount":60,"operator":"Petra"})");
  ExpectOnce(created, {"409 batch.daily_limit_exceeded"});
  ASSERT_EQ(created.successes.size(), 1u);
  const std::string number = Parsed(created.successes[0]).Find("batchNumber")->text();
  const jsonx::Value runs = Parsed(Ask("GET", "/api/v1/batch-production").body);
  EXPECT_EQ(runs.Find("items")->array().size(), 1u);
  Print("batch run create", created,
        "runs stored: " + std::to_string(runs.Find("items")->array().size()));

  std::string weights;
  for (int i = 0; i < 60; ++i) weights += std::string(i ? "," : "") + "5000";
  const Answer weighed = Ask("PUT", "/api/v1/batch-production/" + number + "/weights",
                             R"({"weighedAmountsMg":[)" + weights + "]}");
  ASSERT_EQ(weighed.status, 200) << weighed.body;
  const Burst released =
      Hammer("POST", "/api/v1/batch-production/" + number + "/release", PasswordBody());
  ExpectOnce(released, {"409 batch.release_changed_under_signature", "409 batch.already_released",
                        "429 auth.rate_limited"});
  const Answer run = Ask("GET", "/api/v1/batch-production/" + number);
  const jsonx::Value view = Parsed(run.body);
  EXPECT_EQ(view.Find("status")->text(), "released") << run.body;
  EXPECT_EQ(view.Find("release")->Find("integrity")->text(), "verified") << run.body;
  Print("batch release", released,
        "released runs: 1, integrity " + view.Find("release")->Find("integrity")->text());
}

// The releases by a drawn signature and by the qualified signature of the
// pharmacist's card, each asked by twenty callers at once (for the
// qualified one, the same signed prepared release handed back twenty
// times): one release is made and verifies, every other caller is told
// that the run is released already or changed under its signature, and
// the journal's chain verifies.
TEST_F(ExactlyOnceTest, DrawnAndQualifiedReleasesOfABatchRunAreMadeOnce) {
  const std::string image = domain::signatures::fixtures::Canonical().image;
  std::string weights;
  for (int i = 0; i < 10; ++i) weights += std::string(i ? "," : "") + "5000";
  for (const std::string kind : {"drawn", "qes-hba"}) {
    SCOPED_TRACE(kind);
    const Answer created =
        Ask("POST", "/api/v1/batch-production",
            R"({"productName":"Amnesia Haze","productKind":"flower","sourceBatch":")" +
                std::string(kind == "drawn" ? "DR1" : "QS1") +
                R"(","fillWeightMg":5000,"packageCount":10,"operator":"Petra"})");
    ASSERT_EQ(created.status, 201) << created.body;
    const std::string run =
        "/api/v1/batch-production/" + Parsed(created.body).Find("batchNumber")->text();
    ASSERT_EQ(Ask("PUT", run + "/weights", R"({"weighedAmountsMg":[)" + weights + "]}").status,
              200);
    Burst released;
    if (kind == "drawn") {
      released = Hammer("POST", run + "/release",
                        R"({"method":"drawn","signatureImage":")" + image + "\"}");
    } else {
      const Answer prepared = Ask("POST", run + "/qes/prepare", "{}");
      ASSERT_EQ(prepared.status, 200) << prepared.body;
      released = Hammer("POST", run + "/qes/finish", SignedFinish(prepared.body));
    }
    ExpectOnce(released,
               {"409 batch.release_changed_under_signature", "409 batch.already_released"});
    const jsonx::Value view = Parsed(Ask("GET", run).body);
    EXPECT_EQ(view.Find("status")->text(), "released");
    const jsonx::Value* release = view.Find("release");
    ASSERT_TRUE(release != nullptr && !release->is_null());
    EXPECT_EQ(release->Find("kind")->text(), kind);
    EXPECT_EQ(release->Find("integrity")->text(), "verified");
    const bool chain =
        Parsed(Ask("GET", "/api/v1/protocol-chain").body).Find("valid")->bool_value();
    EXPECT_TRUE(chain);
    Print(kind == "drawn" ? "drawn batch release" : "qualified batch release", released,
          "released runs: 1, kind " + release->Find("kind")->text() + ", integrity " +
              release->Find("integrity")->text() + ", chain valid: " + (chain ? "yes" : "no"));
  }
}

// Weighings released by a drawn signature (twenty collective releases at
// once) and by the qualified signature of the pharmacist's card (the same
// signed prepared release handed back twenty times): one release is filed
// of each, the other callers hear that the protocol is released already,
// and the journal's chain verifies.
TEST_F(ExactlyOnceTest, DrawnAndQualifiedProtocolReleasesAreFiledOnce) {
  for (const std::string kind : {"drawn", "qes-hba"}) {
    SCOPED_TRACE(kind);
    const std::string order = kind == "drawn" ? "DEMO-ORDER-003-[TEST]" : "DEMO-ORDER-013-[TEST]";
    const std::string weighing =
        Weighing(order, R"("confirmedAgeMs":1000,"source":"manual","stability":"stable")");
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(Ask("POST", "/api/v1/scan/weight", weighing).status, 201);
    Burst released;
    int filing_answers = 0;
    if (kind == "drawn") {
      released =
          Hammer("POST", "/api/v1/protocols/releases",
                 R"({"orderNumbers":[")" + order + R"("],"method":"drawn","signatureImage":")" +
                     domain::signatures::fixtures::Canonical().image + "\"}");
      // Every caller hears the outcome of its order; one of them signed.
      ExpectOnce(released, {}, /*repeats_allowed=*/true);
      for (const std::string& body : released.successes) {
        filing_answers += Parsed(body).Find("signedCount")->text() == "1";
      }
    } else {
      const std::string path = "/api/v1/protocols/" + OrderPath(order) + "/qes";
      const Answer prepared = Ask("POST", path + "/prepare", "{}");
      ASSERT_EQ(prepared.status, 200) << prepared.body;
      released = Hammer("POST", path + "/finish", SignedFinish(prepared.body));
      ExpectOnce(released, {"409 weighing.already_released"});
      filing_answers = static_cast<int>(released.successes.size());
    }
    EXPECT_EQ(filing_answers, 1);
    const jsonx::Value revisions = Parsed(Ask("GET", "/api/v1/protocols/" + OrderPath(order)).body);
    int releases = 0;
    std::string type;
    for (const jsonx::Value& r : revisions.Find("revisions")->array()) {
      if (r.Find("release")->is_null()) continue;
      ++releases;
      type = r.Find("release")->Find("type")->text();
    }
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(type, kind);
    const bool chain =
        Parsed(Ask("GET", "/api/v1/protocol-chain").body).Find("valid")->bool_value();
    EXPECT_TRUE(chain);
    Print(kind == "drawn" ? "drawn protocol release" : "qualified protocol release", released,
          "releases in the journal: " + std::to_string(releases) + ", answers that filed one " +
              std::to_string(filing_answers) + ", chain valid: " + (chain ? "yes" : "no"));
  }
}

}  // namespace
}  // namespace kalvento::app::wiring::exactly_once
