#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "internal/httpapi/console/console_test_support.h"

namespace kalvento::httpapi::console {
namespace {

using testing::CodeOf;

class FakeTarget final : public ServerRecoveryTarget {
 public:
  errs::Result<std::vector<recoverytarget::Found>> Discover(
      const ctx::Context&, const recoverytarget::Connection& at) override {
    calls.push_back("discover " + at.host);
    return databases;
  }
  errs::Result<void> Probe(const ctx::Context&, const recoverytarget::Database& d, bool) override {
    calls.push_back("probe " + d.name);
    return {};
  }
  errs::Result<RecoveryTargetStatus> Save(const ctx::Context&, const recoverytarget::Database& d,
                                          bool) override {
    calls.push_back("save " + d.name);
    if (save_failure) return errs::Fail(save_failure);
    return RecoveryTargetStatus{true, d.name, *clock::ParseRFC3339("2026-03-02T09:00:00Z")};
  }
  errs::Result<RecoveryTargetStatus> Current(const ctx::Context&) override {
    calls.push_back("status");
    return RecoveryTargetStatus{};
  }
  std::vector<recoverytarget::Found> databases;
  errs::Error save_failure;
  std::vector<std::string> calls;
};

class CountedPublisher final : public store::changefeed::ChangePublisher {
 public:
  void Publish(const tenant::ID& tenant, std::span<const std::string_view> topics) override {
    for (std::string_view topic : topics)
      published.push_back(tenant.String() + " " + std::string(topic));
  }
  std::vector<std::string> published;
};

class ConsoleRecoveryTest : public testing::ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    sources_.recovery_target = target_;
    f_.options.change_publisher = publisher_.get();
  }
  static std::string TargetBody(bool dedicated) {
    return R"({"database":{"host":"db.example","user":"kv","password":"secret-pw","name":"spare"},)"
           R"("dedicatedTarget":)" +
           std::string(dedicated ? "true" : "false") + "}";
  }
  std::shared_ptr<FakeTarget> target_ = std::make_shared<FakeTarget>();
  std::shared_ptr<CountedPublisher> publisher_ = std::make_shared<CountedPublisher>();
};

TEST(ConsoleRecoveryRecordsTest, EveryTextFormIsRedacted) {
  const RecoveryDatabaseConnection connection{"db.example", "kv", "secret-pw"};
  const RecoveryDatabase database{"db.example", "kv", "secret-pw", "spare"};
  const RecoveryTargetRequest request{database, true};
  const auto forms = [](const auto& v) {
    std::ostringstream os;
    os << v;
    return std::vector<std::string>{v.String(), v.DebugString(), os.str()};
  };
  for (const std::string& text : forms(connection)) {
    EXPECT_EQ(text, "recovery database connection (redacted)");
  }
  for (const std::string& text : forms(database)) EXPECT_EQ(text, "recovery database (redacted)");
  for (const std::string& text : forms(request)) {
    EXPECT_EQ(text, "recovery target request (redacted)");
  }
}

TEST_F(ConsoleRecoveryTest, TheTargetRoutes) {
  CompleteDemo();
  SignIn();
  EXPECT_EQ(Call("GET", "/api/v1/server-management/recovery-target").body,
            "{\"configured\":false}\n");
  const fixtures::Served none = Call("POST", "/api/v1/server-management/recovery-target/databases",
                                     R"({"host":"db.example","user":"kv","password":"secret-pw"})");
  EXPECT_EQ(none.status, 200) << none.body;
  EXPECT_EQ(none.body, "{\"databases\":[]}\n");
  // Databases that cannot serve say why.
  target_->databases = {{"kalvento", "live"}, {"spare", ""}, {"postgres", "maintenance"}};
  EXPECT_EQ(Call("POST", "/api/v1/server-management/recovery-target/databases",
                 R"({"host":"db.example","user":"kv","password":"secret-pw"})")
                .body,
            R"({"databases":["kalvento","spare","postgres"],"databaseUse":[{"name":"kalvento",)"
            R"("use":"live"},{"name":"postgres","use":"maintenance"}]})"
            "\n");
  EXPECT_EQ(
      Call("POST", "/api/v1/server-management/recovery-target/probe", TargetBody(true)).status,
      204);
  const fixtures::Served saved =
      Call("PUT", "/api/v1/server-management/recovery-target", TargetBody(true));
  EXPECT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(
      saved.body,
      "{\"configured\":true,\"databaseName\":\"spare\",\"verifiedAt\":\"2026-03-02T09:00:00Z\"}\n");
  EXPECT_EQ(publisher_->published, std::vector<std::string>{"__platform__ backups"});
  EXPECT_EQ(target_->calls,
            (std::vector<std::string>{"status", "discover db.example", "discover db.example",
                                      "probe spare", "save spare"}));

  // Not a dedicated target: refused before any database server is asked.
  target_->calls.clear();
  for (const char* method : {"POST", "PUT"}) {
    const std::string path = std::string("/api/v1/server-management/recovery-target") +
                             (std::string(method) == "POST" ? "/probe" : "");
    const fixtures::Served refused = Call(method, path, TargetBody(false));
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(CodeOf(refused), "request.invalid_parameter");
  }
  EXPECT_TRUE(target_->calls.empty());
}

TEST_F(ConsoleRecoveryTest, OnlyASaveThatMayHaveChangedTheRecordIsPublished) {
  CompleteDemo();
  SignIn();
  target_->save_failure = apperr::New("resource.conflict");
  EXPECT_EQ(Call("PUT", "/api/v1/server-management/recovery-target", TargetBody(true)).status, 409);
  EXPECT_TRUE(publisher_->published.empty());
  target_->save_failure = apperr::New("internal.unavailable");
  EXPECT_EQ(Call("PUT", "/api/v1/server-management/recovery-target", TargetBody(true)).status, 503);
  EXPECT_EQ(publisher_->published, std::vector<std::string>{"__platform__ backups"});
}

TEST_F(ConsoleRecoveryTest, ReadingTheTargetKeepsTheSessionAndSavingRenewsIt) {
  CompleteDemo();
  SignIn();
  f_.clock.Advance(std::chrono::minutes(10));
  ASSERT_EQ(Call("PUT", "/api/v1/server-management/recovery-target", TargetBody(true)).status, 200);
  f_.clock.Advance(std::chrono::minutes(10));
  EXPECT_EQ(Call("GET", "/api/v1/server-management/recovery-target").status, 200);
  f_.clock.Advance(std::chrono::minutes(6));
  EXPECT_EQ(CodeOf(Call("GET", "/api/v1/server-management/recovery-target")),
            "auth.session_idle_timeout");
}

TEST_F(ConsoleRecoveryTest, TheTargetWaitsForTheSetUpAndItsService) {
  auto token = sessions_->Issue();
  ASSERT_TRUE(token);
  cookie_ = *token;
  EXPECT_EQ(CodeOf(Call("GET", "/api/v1/server-management/recovery-target")), "setup.incomplete");
  CompleteDemo();
  SignIn();
  sources_.recovery_target = nullptr;
  Rebuild();
  SignIn();
  EXPECT_EQ(CodeOf(Call("GET", "/api/v1/server-management/recovery-target")),
            "internal.unavailable");
}

class ConsoleRecoveryModeTest : public testing::ConsoleTest {
 protected:
  fixtures::Served Recovery(std::string method, std::string_view path,
                            std::optional<std::string> body = std::nullopt) {
    if (!recovery_) {
      auto built = NewServerRecoveryManagement(
          service_, sessions_, records_,
          [this](const ctx::Context&) -> errs::Result<ServerRecoveryStatus> {
            if (status_failure_) return errs::Fail(status_failure_);
            return ServerRecoveryStatus{"importing", "op-1", "manual-1", "safety-1"};
          },
          f_.options);
      EXPECT_TRUE(built) << built.error().Message();
      recovery_ = *built;
    }
    std::vector<std::pair<std::string, std::string>> headers;
    if (!cookie_.empty()) headers.emplace_back("Cookie", std::string(kCookieName) + "=" + cookie_);
    if (body) headers.emplace_back("Content-Type", "application/json");
    httpx::Request r = fixtures::MakeRequest(std::move(method), path, headers, std::move(body));
    r.remote_addr.clear();
    httpx::ResponseRecorder rec;
    recovery_(rec, r);
    fixtures::Served s{rec.code(), rec.result_header(), rec.body()};
    for (const std::string& set : s.header.Values("Set-Cookie")) {
      const std::string prefix = std::string(kCookieName) + "=";
      if (set.starts_with(prefix))
        cookie_ = set.substr(prefix.size(), set.find(';') - prefix.size());
    }
    return s;
  }
  httpx::Handler recovery_;
  errs::Error status_failure_;
};

TEST_F(ConsoleRecoveryModeTest, TheReducedConsoleServesStateSignInAndProgressOnly) {
  // Before the first set-up the state pages are unavailable here.
  EXPECT_EQ(CodeOf(Recovery("GET", "/api/v1/setup/state")), "internal.unavailable");
  CompleteDemo();
  EXPECT_EQ(Recovery("GET", "/api/v1/setup/state").body,
            "{\"setupRequired\":false,\"serverAdministration\":true,\"serverRecovery\":true}\n");
  EXPECT_EQ(CodeOf(Recovery("GET", "/api/v1/server-management/recovery")), "auth.required");
  cookie_.clear();
  ASSERT_EQ(
      Recovery("POST", "/api/v1/server-management/login",
               R"({"username":"admin","password":")" + std::string(testing::kAdminPassword) + "\"}")
          .status,
      204);
  EXPECT_NE(
      Recovery("GET", "/api/v1/server-management/state").body.find(R"("recoveryRequired":true)"),
      std::string::npos);
  const fixtures::Served progress = Recovery("GET", "/api/v1/server-management/recovery");
  EXPECT_EQ(progress.status, 200) << progress.body;
  EXPECT_EQ(progress.body, R"({"phase":"importing","operationId":"op-1","backupId":"manual-1",)"
                           R"("safetyBackupId":"safety-1"})"
                           "\n");
  // Nothing else of the console exists here.
  EXPECT_EQ(Recovery("GET", "/api/v1/server-management/clients").status, 404);
  EXPECT_EQ(Recovery("GET", "/api/v1/server-management/backups").status, 404);
  status_failure_ = errs::New("unreadable");
  for (const char* path : {"/api/v1/setup/state", "/api/v1/server-management/recovery"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(CodeOf(Recovery("GET", path)), "internal.unavailable");
  }
  EXPECT_EQ(Recovery("POST", "/api/v1/server-management/logout").status, 503);
}

}  // namespace
}  // namespace kalvento::httpapi::console
