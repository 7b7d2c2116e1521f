#include "internal/services/server/nativebackups/window_access.h"

#include <string>
#include <string_view>
#include <utility>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/httpx/recorder.h"

namespace kalvento::nativebackups {
namespace {

constexpr std::string_view kBackupAccessPath = "/api/v1/server-management/backup-access";

}  // namespace

AccessFunc WindowBackupAccess(httpx::Handler window) {
  return [window = std::move(window)](const ctx::Context& c, bool operation) -> errs::Result<void> {
    httpx::Request r;
    r.method = operation ? "POST" : "GET";
    r.target = std::string(kBackupAccessPath);
    r.url = *httpx::ParseTarget(kBackupAccessPath);
    r.context = c;
    httpx::ResponseRecorder answer;
    window(answer, r);
    if (answer.code() == 200) return {};
    if (answer.code() == 401) return errs::Fail(apperr::New("auth.required"));
    return errs::Fail(apperr::New("authz.forbidden"));
  };
}

}  // namespace kalvento::nativebackups
