#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "internal/httpapi/console/console_test_support.h"

namespace kalvento::httpapi::console {
namespace {

using testing::CodeOf;

class KeptBackups final : public ServerBackups {
 public:
  errs::Result<ServerBackup> Create(const ctx::Context&) override {
    if (failure) return errs::Fail(failure);
    const ServerBackup made{"manual-20260302T090000.000000000Z-" + std::string(32, 'a'),
                            *clock::ParseRFC3339("2026-03-02T09:00:00Z"), 2048};
    kept.insert(kept.begin(), made);
    return made;
  }
  errs::Result<std::vector<ServerBackup>> List(const ctx::Context&) override { return kept; }
  std::vector<ServerBackup> kept;
  errs::Error failure;
};

class ConsoleBackupsTest : public testing::ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    sources_.backups = backups_;
  }
  // The platform changes the feed announced since the cursor.
  std::vector<std::string> Announced(std::string& cursor) {
    auto read = tracker_->ReadAdministrative(ctx_, tenant::Platform(), cursor);
    EXPECT_TRUE(read) << read.error().Message();
    if (!read) return {};
    cursor = read->cursor;
    return read->changed;
  }
  std::shared_ptr<KeptBackups> backups_ = std::make_shared<KeptBackups>();
};

TEST_F(ConsoleBackupsTest, ListAndCreate) {
  EXPECT_EQ(CodeOf(Call("GET", "/api/v1/server-management/backups")), "auth.required");
  CompleteDemo();
  SignIn();
  EXPECT_EQ(Call("GET", "/api/v1/server-management/backups").body, "{\"backups\":[]}\n");
  std::string cursor;
  Announced(cursor);

  // A refused creation announces nothing.
  backups_->failure = apperr::New("resource.conflict");
  EXPECT_EQ(Call("POST", "/api/v1/server-management/backups").status, 409);
  EXPECT_TRUE(Announced(cursor).empty());
  backups_->failure = {};
  EXPECT_EQ(Call("POST", "/api/v1/server-management/backups", R"({"note":"x"})").status, 400);
  const fixtures::Served made = Call("POST", "/api/v1/server-management/backups", "{}");
  EXPECT_EQ(made.status, 201) << made.body;
  const std::string view = R"({"id":"manual-20260302T090000.000000000Z-)" + std::string(32, 'a') +
                           R"(","createdAt":"2026-03-02T09:00:00Z","sizeBytes":2048})";
  EXPECT_EQ(made.body, view + "\n");
  EXPECT_EQ(Announced(cursor), std::vector<std::string>{"backups"});
  EXPECT_EQ(Call("GET", "/api/v1/server-management/backups").body,
            "{\"backups\":[" + view + "]}\n");
}

TEST_F(ConsoleBackupsTest, TheWindowsAccessCheck) {
  const fixtures::Served nobody = Call("GET", "/api/v1/server-management/backup-access");
  EXPECT_EQ(nobody.status, 401);
  CompleteDemo();
  SignIn();
  const fixtures::Served allowed = Call("GET", "/api/v1/server-management/backup-access");
  EXPECT_EQ(allowed.status, 200) << allowed.body;
  EXPECT_EQ(allowed.body, "{\"userId\":\"admin\",\"role\":\"server_admin\"}\n");
  EXPECT_EQ(allowed.header.Get("Cache-Control"), "no-store");
}

TEST_F(ConsoleBackupsTest, ReadsKeepTheSessionAndOperationsRenewIt) {
  CompleteDemo();
  struct Case {
    std::string name;
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    bool renews;
  };
  const Case cases[] = {
      {"listing", "GET", "/api/v1/server-management/backups", {}, false},
      {"the access check", "GET", "/api/v1/server-management/backup-access", {}, false},
      {"creating", "POST", "/api/v1/server-management/backups", {}, true},
      {"the access check before an operation",
       "POST",
       "/api/v1/server-management/backup-access",
       {},
       true},
      {"that check in the background",
       "POST",
       "/api/v1/server-management/backup-access",
       {{"X-Kalvento-Background", "1"}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignIn();
    f_.clock.Advance(std::chrono::minutes(10));
    ASSERT_LT(Call(c.method, c.path, std::nullopt, c.headers).status, 300);
    f_.clock.Advance(std::chrono::minutes(10));
    EXPECT_EQ(Call("GET", "/api/v1/server-management/backups").status == 200, c.renews);
  }
}

}  // namespace
}  // namespace kalvento::httpapi::console
