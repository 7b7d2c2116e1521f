// The weighing relay against a real TLS listener playing the server's
// weight, receipt and cancellation routes, over the workstation hardware
// with its sealed capture journal.

#include "internal/services/network/weighingrelay/relay.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <mutex>

#include "app/networkclient/networkclient_test_support.h"
#include "internal/httpapi/chain/session.h"
#include "internal/httpapi/local/local_weighing_relay.h"
#include "internal/httpapi/station/station.h"
#include "internal/platform/httpx/recorder.h"
#include "internal/services/localhardware/hardware_test_support.h"
#include "internal/services/localhardware/local_hardware.h"
#include "internal/services/localhardware/localhardware_test_support.h"

namespace kalvento::weighingrelay {
namespace {

namespace fixtures = app::networkclient::fixtures;
using app::networkclient::Client;

namespace lhw = services::localhardware;

const setup::Devices kAssigned{.scale = "/dev/ttyUSB0", .scale_baud = 9600};
constexpr std::string_view kWeight =
    R"({"orderNumber":"A-1","operator":"Anna","confirmedAt":"2026-03-02T09:00:00Z",)"
    R"("source":"scale","value":10.05,"stability":"stable"})";

// What the server does with the next calls of each route.
enum class Says { kRecords, kFails, kRefuses, kKnowsNothing };

class WeighingRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixtures::PairedServer paired = fixtures::ServePaired(
        [this](httpx::ResponseWriter& w, httpx::Request& r) { Answer(w, r); });
    ASSERT_TRUE(paired.client);
    server_ = std::move(paired.server);
    client_ = paired.client;

    lhw::NetworkHardwareRecord record =
        lhw::OpenNetworkHardwareRecord(dir_.record_path(), lhw::fixtures::kMasterKey).value();
    ASSERT_TRUE(record.SaveState(std::nullopt, kAssigned));
    const std::string lock_path = dir_.hardware() + "/" + std::string(lhw::kLockFile);
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    hardware_ = std::make_unique<lhw::LocalHardware>(
        lhw::LocalHardwareParts{.demo = false,
                                .lock = instancelock::TakeInstanceFileLock(fd).value(),
                                .record = std::move(record),
                                .scale = balance_,
                                .printers = nullptr});
    relay_ = std::make_shared<WeighingRelay>(client_, &hardware_->captures);
  }

  // The capture answer of a recorded weighing of 10.05 g for A-1.
  static std::string Recorded(const std::string& id, const std::string& digest) {
    return R"({"record":{"orderNumber":"A-1","revision":1,"measuredGrams":10.05,)"
           R"("source":"scale","recordedAt":"2026-03-02T09:00:01Z","operator":"Anna"},)"
           R"("recorded":true,"simulated":false,"captureId":")" +
           id + R"(","requestDigest":")" + digest + R"(","committed":true})";
  }

  void Answer(httpx::ResponseWriter& w, httpx::Request& r) {
    const std::string body = r.body ? httpx::ReadAll(*r.body).value_or("") : "";
    std::lock_guard hold(mu_);
    paths_.push_back(r.method + " " + r.url.path);
    w.header().Set("Content-Type", "application/json");
    if (r.url.path == kWeightPath) {
      if (body.find("\"captureId\"") != std::string::npos) {
        sent_id_ = jsonx::Parse(body)->Find("captureId")->text();
        sent_digest_ = domain::weighing::WeighingCaptureDigest(body).value_or("");
      }
      if (weight_ == Says::kRefuses) {
        w.WriteHeader(422);
        errs::Discard(w.Write(R"({"error":{"code":"weighing.tolerance_exceeded"}})"));
      } else if (weight_ == Says::kRecords) {
        w.WriteHeader(201);
        errs::Discard(w.Write(Recorded(sent_id_, sent_digest_)));
      } else {
        w.WriteHeader(503);
      }
      return;
    }
    const std::string id = r.url.path.substr(std::string("/api/v1/scan/captures/").size(), 32);
    if (r.url.path.ends_with("/cancel")) {
      errs::Discard(w.Write(R"({"captureId":")" + id + R"(","requestDigest":")" + sent_digest_ +
                            R"(","committed":false,"cancelled":true})"));
      return;
    }
    if (receipt_ == Says::kRecords) {
      errs::Discard(w.Write(Recorded(id, sent_digest_)));
    } else {
      w.WriteHeader(receipt_ == Says::kKnowsNothing ? 404 : 503);
    }
  }

  void Server(Says weight, Says receipt) {
    std::lock_guard hold(mu_);
    weight_ = weight;
    receipt_ = receipt;
    paths_.clear();
  }
  std::vector<std::string> Paths() {
    std::lock_guard hold(mu_);
    return paths_;
  }
  httpx::ResponseRecorder Weigh() {
    httpx::Request r;
    r.method = "POST";
    r.url.path = std::string(kWeightPath);
    r.body = httpx::StringBody(std::string(kWeight));
    ctx::Context c = httpapi::chain::WithSession(ctx::Background(),
                                                 auth::Session{.subject = "user-1",
                                                               .scope = authz::Scope::kTenant,
                                                               .tenant = tenant::Demo(),
                                                               .role = authz::Role::kPharmacist,
                                                               .version = 1,
                                                               .issued_at = {},
                                                               .expires_at = {}},
                                                 "");
    r.context = httpapi::station::WithID(c, "desk-1");
    httpx::ResponseRecorder rec;
    httpapi::local::LocalWeighingRelayRoute(relay_)(rec, r);
    return rec;
  }
  std::optional<lhw::LocalCaptureState> Journal() {
    return hardware_->captures.Capture(ctx::Background()).value();
  }

  lhw::fixtures::DataDir dir_;
  std::unique_ptr<httpx::servertest::TestServer> server_;
  std::shared_ptr<Client> client_;
  std::shared_ptr<lhw::fixtures::SetBalance> balance_ =
      std::make_shared<lhw::fixtures::SetBalance>(kAssigned);
  std::unique_ptr<lhw::LocalHardware> hardware_;
  std::shared_ptr<WeighingRelay> relay_;
  std::mutex mu_;
  Says weight_ = Says::kRecords;
  Says receipt_ = Says::kRecords;
  std::string sent_id_;
  std::string sent_digest_;
  std::vector<std::string> paths_;
};

TEST_F(WeighingRelayTest, ARecordedCaptureIsCommittedAndItsWeightStaysOnThePan) {
  const httpx::ResponseRecorder answered = Weigh();
  EXPECT_EQ(answered.code(), 201) << answered.body();
  EXPECT_NE(answered.body().find("\"committed\":true"), std::string::npos);
  ASSERT_TRUE(Journal());
  EXPECT_TRUE(Journal()->committed);
  EXPECT_EQ(Journal()->value.id, sent_id_);
  ASSERT_EQ(balance_->accepted.size(), 1u);
  EXPECT_EQ(balance_->accepted[0].Mass(), domain::weighing::Mass(10'050));
}

TEST_F(WeighingRelayTest, ALostAnswerIsDecidedByTheReceiptOrACancellation) {
  struct Case {
    const char* name;
    Says receipt;
    int status;
    std::size_t accepted;
  };
  const Case cases[] = {
      {"recorded after all", Says::kRecords, 200, 1},
      // The committed capture before it is still on the pan and stays.
      {"never recorded: cancelled and dropped", Says::kKnowsNothing, 503, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Server(Says::kFails, c.receipt);
    EXPECT_EQ(Weigh().code(), c.status);
    ASSERT_TRUE(Journal());
    EXPECT_TRUE(Journal()->committed) << "nothing waits";
    EXPECT_EQ(balance_->accepted.size(), c.accepted);
  }
  EXPECT_EQ(Paths().back().substr(0, 5), "POST ") << "the unrecorded capture was cancelled";
}

TEST_F(WeighingRelayTest, AnUndecidedCaptureKeepsTheNextWeightUntilTheServerSettlesIt) {
  Server(Says::kFails, Says::kFails);
  EXPECT_EQ(Weigh().code(), 503);
  ASSERT_TRUE(Journal());
  EXPECT_FALSE(Journal()->committed);
  const std::string waiting = Journal()->value.id;

  // The server still cannot say: no new weight is sent over it.
  Server(Says::kRecords, Says::kFails);
  const httpx::ResponseRecorder held = Weigh();
  EXPECT_EQ(held.code(), 409);
  EXPECT_NE(held.body().find("scale.capture_pending"), std::string::npos);
  EXPECT_EQ(Paths(), (std::vector<std::string>{"GET /api/v1/scan/captures/" + waiting}));

  // It recorded the first: committed, and the new weight goes out.
  Server(Says::kRecords, Says::kRecords);
  EXPECT_EQ(Weigh().code(), 201);
  EXPECT_EQ(Paths().size(), 2u);
  EXPECT_NE(Journal()->value.id, waiting);
  EXPECT_EQ(balance_->accepted.size(), 2u);
}

TEST_F(WeighingRelayTest, ARefusalIsAnsweredAsItCameAndTheCaptureGivenUp) {
  Server(Says::kRefuses, Says::kRecords);
  const httpx::ResponseRecorder refused = Weigh();
  EXPECT_EQ(refused.code(), 422);
  EXPECT_NE(refused.body().find("weighing.tolerance_exceeded"), std::string::npos);
  EXPECT_FALSE(Journal());
  EXPECT_TRUE(balance_->accepted.empty());
}

}  // namespace
}  // namespace kalvento::weighingrelay
