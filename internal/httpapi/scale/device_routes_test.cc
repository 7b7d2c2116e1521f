#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "internal/httpapi/routes_test_support.h"
#include "internal/httpapi/scale/scale_routes.h"
#include "internal/platform/sync/sync.h"
#include "internal/services/setup/repository.h"

namespace kalvento::httpapi::scale {
namespace {

constexpr std::string_view kDialects = R"("dialects":["mtsics","kcp","sbi","pnj"])";
constexpr std::string_view kSerialInUse =
    R"("scaleInUse":{"mode":"serial","port":"/dev/ttyUSB0","dialect":"mtsics"})";

// A running balance that opens only the balances it was told of.
class FakeRuntime final : public setup::DeviceRuntime {
 public:
  bool UsesDevices(const setup::Devices& devices) const override {
    return devices.scale.empty() || devices.scale == in_use;
  }
  bool ApplyDevices(const ctx::Context&, const setup::Devices& devices) override {
    applied.push_back(devices);
    if (!devices.scale.empty() && devices.scale != openable) return false;
    in_use = devices.scale;
    if (!devices.scale.empty()) {
      running = {.mode = "serial", .port = devices.scale, .dialect = devices.scale_dialect};
    }
    return true;
  }
  setup::ScaleInUse InUse() const override { return running; }
  std::string openable = "/dev/ttyUSB0";
  std::string in_use;
  // What the installation's own settings started.
  setup::ScaleInUse running{.mode = "tcp", .address = "127.0.0.1:4001", .dialect = "mtsics"};
  std::vector<setup::Devices> applied;
};

class ApiAdminDevicesTest : public fixtures::RoutesTest {
 protected:
  void SetUp() override {
    RoutesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    f_.options.devices.runtime = runtime_;
    cookie_ = f_.Token(authz::Role::kAdmin, nord_);
  }

  std::string Put(std::string body) {
    fixtures::Served s = Call("PUT", "/api/v1/devices", std::move(body));
    return s.status == 200 ? s.body : fixtures::FaultOf(s.status, s.body);
  }

  setup::Devices Stored() { return repo_->Devices(ctx_).value(); }

  std::shared_ptr<FakeRuntime> runtime_ = std::make_shared<FakeRuntime>();
};

TEST_F(ApiAdminDevicesTest, BeforeSetUpThereIsNoAssignment) {
  fixtures::Served s = Call("GET", "/api/v1/devices");
  EXPECT_EQ(fixtures::FaultOf(s.status, s.body), "409 setup.incomplete");
  EXPECT_EQ(Put(R"({"printer":"P"})"), "409 setup.incomplete");
  EXPECT_TRUE(runtime_->applied.empty());
}

TEST_F(ApiAdminDevicesTest, StoringSwitchesTheBalanceAndAFailedSwitchKeepsTheAssignment) {
  CompleteDemo();
  EXPECT_EQ(Call("GET", "/api/v1/devices").body,
            R"({"ok":true,"printer":"Kalvento Simulator","scale":"Kalvento Waagensimulator",)"
            R"("scaleDialect":"","cardReader":"Kalvento Kartensimulator",)" +
                std::string(kDialects) +
                R"(,"scaleRunning":false,)"
                R"("scaleInUse":{"mode":"tcp","address":"127.0.0.1:4001","dialect":"mtsics"}})" +
                "\n")
      << "the record's assignment beside the balance in use; scaleBaud 0 is left out";

  EXPECT_EQ(Put(R"({"printer":" Drucker 1 ","scale":"/dev/ttyUSB0","scaleDialect":"mtsics",)"
                R"("scaleBaud":9600,"cardReader":"Leser"})"),
            R"({"ok":true,"printer":"Drucker 1","scale":"/dev/ttyUSB0","scaleDialect":"mtsics",)"
            R"("scaleBaud":9600,"cardReader":"Leser",)" +
                std::string(kDialects) + R"(,"scaleRunning":true,)" + std::string(kSerialInUse) +
                "}\n");
  ASSERT_EQ(runtime_->applied.size(), 1u);
  EXPECT_EQ(runtime_->applied[0], Stored()) << "the stored, trimmed assignment is taken into use";

  // A balance that cannot be opened: stored all the same, shown as not
  // running, and so read back.
  const std::string unopenable = Put(R"({"scale":"/dev/ttyS9"})");
  EXPECT_NE(unopenable.find(R"("scale":"/dev/ttyS9",)"), std::string::npos) << unopenable;
  // The balance in use stays the one before.
  const std::string kept = R"("scaleRunning":false,)" + std::string(kSerialInUse) + "}\n";
  EXPECT_TRUE(unopenable.ends_with(kept)) << unopenable;
  EXPECT_EQ(Stored().scale, "/dev/ttyS9");
  EXPECT_TRUE(Call("GET", "/api/v1/devices").body.ends_with(kept));

  // An empty body is the empty assignment: every device cleared, and no
  // balance named is the one in use.
  const std::string cleared = Call("PUT", "/api/v1/devices").body;
  EXPECT_EQ(cleared, R"({"ok":true,"printer":"","scale":"","scaleDialect":"","cardReader":"",)" +
                         std::string(kDialects) + R"(,"scaleRunning":true,)" +
                         std::string(kSerialInUse) + "}\n");
  EXPECT_EQ(Stored(), setup::Devices{});
  EXPECT_EQ(runtime_->applied.back(), setup::Devices{});
}

TEST_F(ApiAdminDevicesTest, RefusedAssignmentsStoreNothing) {
  CompleteDemo();
  ASSERT_EQ(Put(R"({"printer":"P"})").substr(0, 11), R"({"ok":true,)");
  const setup::Devices before = Stored();
  const std::size_t applied = runtime_->applied.size();
  struct Case {
    const char* body;
    const char* fault;
    const char* field;  // a field fault the answer names
  };
  const Case cases[] = {
      {R"({"scaleDialect":"pnj"})", "422 validation.failed", R"("devices.scale")"},
      {R"({"scale":"/dev/ttyUSB0","scaleBaud":14400})", "422 validation.failed",
       R"("devices.scaleBaud")"},
      {R"({"scale":"/dev/ttyUSB0","scaleDialect":"xyz"})", "422 validation.failed",
       R"("devices.scaleDialect")"},
      {R"({"printer":"P","colour":"blau"})", "400 request.invalid_parameter", ""},
      {R"({"scaleBaud":"9600"})", "400 request.invalid_parameter", ""},
      {R"([])", "400 request.body_not_object", ""},
      {R"({"printer":)", "400 request.malformed_json", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    fixtures::Served s = Call("PUT", "/api/v1/devices", c.body);
    EXPECT_EQ(std::to_string(s.status) + " " + fixtures::CodeIn(s.body), c.fault) << s.body;
    EXPECT_NE(s.body.find(c.field), std::string::npos) << s.body;
  }
  // The dialect alone names no balance: the only fault is the missing one.
  fixtures::Served dialect = Call("PUT", "/api/v1/devices", R"({"scaleDialect":"pnj"})");
  EXPECT_NE(dialect.body.find(R"("devices.scale")"), std::string::npos);
  EXPECT_NE(dialect.body.find("validation.required"), std::string::npos) << dialect.body;
  EXPECT_EQ(dialect.body.find("devices.scaleDialect"), std::string::npos) << dialect.body;
  fixtures::Served baud =
      Call("PUT", "/api/v1/devices", R"({"scale":"/dev/ttyUSB0","scaleBaud":14400})");
  EXPECT_NE(baud.body.find("validation.malformed"), std::string::npos) << baud.body;

  EXPECT_EQ(Stored(), before);
  EXPECT_EQ(runtime_->applied.size(), applied);
}

TEST_F(ApiAdminDevicesTest, OnlyAdministratorsChangeTheAssignmentExceptOnTheLocalRoute) {
  CompleteDemo();
  const setup::Devices before = Stored();
  cookie_ = f_.Token(authz::Role::kPharmacist, nord_);
  EXPECT_EQ(Call("GET", "/api/v1/devices").status, 200) << "every tenant session reads it";
  // Refused before the body is read: even a malformed one.
  EXPECT_EQ(Put(R"({"printer":)").substr(0, 4), "403 ");
  EXPECT_EQ(Put(R"({"printer":"P"})"), "403 authz.tenant_admin_required");
  EXPECT_EQ(Stored(), before);

  // The workstation's own device handler marks its requests as local.
  httpx::Request local = fixtures::MakeRequest(
      "PUT", "/api/v1/devices",
      {{"Content-Type", "application/json"}, {"Cookie", "kalvento_session=" + cookie_}},
      std::string(R"({"printer":"P"})"));
  local.context = WithLocalDeviceRequest(local.context);
  fixtures::Served s = fixtures::Serve(Api(), std::move(local));
  EXPECT_EQ(s.status, 200) << s.body;
  EXPECT_EQ(Stored().printer, "P");

  cookie_ = f_.PlatformToken();
  fixtures::Served platform = Call("GET", "/api/v1/devices");
  EXPECT_EQ(fixtures::FaultOf(platform.status, platform.body),
            "403 authz.platform_admin_has_no_tenant_data");
  cookie_.clear();
  fixtures::Served none = Call("GET", "/api/v1/devices");
  EXPECT_EQ(fixtures::FaultOf(none.status, none.body), "401 auth.required");
}

// A running balance whose first switch waits until the test lets it go.
class HeldRuntime final : public setup::DeviceRuntime {
 public:
  bool UsesDevices(const setup::Devices& devices) const override {
    return devices.scale.empty() || devices.scale == Port();
  }
  bool ApplyDevices(const ctx::Context&, const setup::Devices& devices) override {
    if (!held_once_.exchange(true)) {
      switching_.set_value();
      let_go_.wait();
    }
    sync::MutexLock lock(mu_);
    in_use_ = devices.scale;
    return true;
  }
  setup::ScaleInUse InUse() const override { return {.mode = "serial", .port = Port()}; }
  std::string Port() const {
    sync::MutexLock lock(mu_);
    return in_use_;
  }
  void WaitUntilSwitching() { switching_.get_future().wait(); }
  void LetGo() { release_.set_value(); }

 private:
  std::atomic<bool> held_once_{false};
  std::promise<void> switching_;
  std::promise<void> release_;
  std::shared_future<void> let_go_ = release_.get_future().share();
  mutable sync::Mutex mu_;
  std::string in_use_ KV_GUARDED_BY(mu_);
};

// A second assignment arriving while the first one switches the balance
// waits for it, so the balance left running is the one stored.
TEST_F(ApiAdminDevicesTest, AssignmentsAtOnceLeaveTheStoredBalanceRunning) {
  CompleteDemo();
  auto held = std::make_shared<HeldRuntime>();
  f_.options.devices.runtime = held;
  Rebuild();
  const API& api = Api();
  auto put = [&](std::string_view scale, ctx::Context c) {
    httpx::Request r = fixtures::MakeRequest(
        "PUT", "/api/v1/devices",
        {{"Content-Type", "application/json"}, {"Cookie", "kalvento_session=" + cookie_}},
        R"({"scale":")" + std::string(scale) + R"("})");
    r.context = std::move(c);
    return fixtures::Serve(api, std::move(r));
  };
  std::future<fixtures::Served> first =
      std::async(std::launch::async, [&] { return put("/dev/ttyUSB0", ctx::Background()); });
  held->WaitUntilSwitching();
  {
    // The first still switches: the second cannot store meanwhile and gives
    // up at its deadline.
    auto [bounded, cancel] = ctx::WithTimeout(ctx::Background(), std::chrono::milliseconds(100));
    EXPECT_NE(put("/dev/ttyUSB1", bounded).status, 200);
    cancel();
  }
  held->LetGo();
  EXPECT_EQ(first.get().status, 200);
  EXPECT_EQ(Stored().scale, "/dev/ttyUSB0");
  EXPECT_EQ(held->Port(), "/dev/ttyUSB0");

  EXPECT_EQ(put("/dev/ttyUSB1", ctx::Background()).status, 200);
  EXPECT_EQ(Stored().scale, "/dev/ttyUSB1");
  EXPECT_EQ(held->Port(), "/dev/ttyUSB1");
}

// A workstation answers from its own assignment; without any source the
// routes are unavailable.
TEST_F(ApiAdminDevicesTest, AWorkstationsOwnAssignmentComesFirst) {
  CompleteDemo();
  struct Own final : setup::DeviceAssignment {
    errs::Result<setup::DeviceState> Devices(const ctx::Context&) override {
      return setup::DeviceState{.devices = saved, .scale_running = true};
    }
    errs::Result<setup::DeviceState> SaveDevices(const ctx::Context&,
                                                 const setup::Devices& d) override {
      saved = d;
      return setup::DeviceState{.devices = saved, .scale_running = false};
    }
    setup::Devices saved{.printer = "Eigener"};
  };
  const setup::Devices before = Stored();
  auto own = std::make_shared<Own>();
  f_.options.devices.assignment = own;
  Rebuild();
  EXPECT_NE(Call("GET", "/api/v1/devices").body.find(R"("printer":"Eigener")"), std::string::npos);
  EXPECT_NE(Put(R"({"printer":" Tresen "})").find(R"("printer":"Tresen")"), std::string::npos);
  EXPECT_EQ(own->saved.printer, "Tresen");
  EXPECT_EQ(Stored(), before) << "the server's record is not the workstation's";
  EXPECT_TRUE(runtime_->applied.empty());

  f_.options.devices = {};
  f_.options.setup_record = nullptr;
  Rebuild();
  fixtures::Served s = Call("GET", "/api/v1/devices");
  EXPECT_EQ(fixtures::FaultOf(s.status, s.body), "503 internal.unavailable");
}

}  // namespace
}  // namespace kalvento::httpapi::scale
