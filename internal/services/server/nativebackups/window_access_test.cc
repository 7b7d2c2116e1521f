#include "internal/services/server/nativebackups/window_access.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/kernel/apperr/apperr.h"

namespace kalvento::nativebackups {
namespace {

TEST(BackupAccessTest, TheConsolesAnswerDecides) {
  struct Case {
    int status;
    std::string code;
  };
  const Case cases[] = {
      {200, ""}, {401, "auth.required"}, {409, "authz.forbidden"}, {503, "authz.forbidden"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    std::string seen;
    AccessFunc access = WindowBackupAccess([&](httpx::ResponseWriter& w, httpx::Request& r) {
      seen = r.method + " " + r.url.path;
      w.WriteHeader(c.status);
    });
    auto allowed = access(ctx::Background(), /*operation=*/true);
    EXPECT_EQ(seen, "POST /api/v1/server-management/backup-access");
    EXPECT_EQ(allowed ? "" : std::string(apperr::From(allowed.error())->code().String()), c.code);
  }
}

}  // namespace
}  // namespace kalvento::nativebackups
