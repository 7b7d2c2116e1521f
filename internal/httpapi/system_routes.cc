#include "internal/httpapi/system_routes.h"

#include <utility>

#include "internal/domain/orders/order_error.h"
#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/chain/session.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/authz/policy.h"

namespace kalvento::httpapi {
namespace {

constexpr std::size_t kMaxCursorBytes = 256;

struct HealthPayload {
  std::string status;
  std::string version;

  static const jsonx::Fields<HealthPayload>& JsonFields() {
    static const jsonx::Fields<HealthPayload> fields{
        jsonx::Field<&HealthPayload::status>("status"),
        jsonx::Field<&HealthPayload::version>("version"),
    };
    return fields;
  }
};

// Sets Cache-Control just before the status goes out, after the API's
// default headers.
class CacheControlled final : public httpx::ResponseWriter {
 public:
  CacheControlled(httpx::ResponseWriter& inner, std::string_view value)
      : inner_(inner), value_(value) {}
  httpx::Header& header() override { return inner_.header(); }
  void WriteHeader(int status) override {
    inner_.header().Set("Cache-Control", value_);
    inner_.WriteHeader(status);
  }
  errs::Result<std::size_t> Write(std::string_view data) override { return inner_.Write(data); }
  errs::Result<std::size_t> WriteOwned(std::string data) override {
    return inner_.WriteOwned(std::move(data));
  }
  errs::Result<std::size_t> WriteShared(std::shared_ptr<const std::string> data) override {
    return inner_.WriteShared(std::move(data));
  }
  httpx::WriterCapabilities Capabilities() override { return inner_.Capabilities(); }

 private:
  httpx::ResponseWriter& inner_;
  std::string_view value_;
};

}  // namespace

std::optional<std::string> ChangeCursor(httpx::ResponseWriter& w, const httpx::Request& r) {
  const auto [values, fault] = urlx::ParseQuery(r.url.raw_query);
  bool valid = !fault && values.size() <= 1;
  std::string cursor;
  if (valid && values.size() == 1) {
    const auto& [name, list] = *values.begin();
    valid = name == "cursor" && list.size() <= 1 &&
            (list.empty() || list.front().size() <= kMaxCursorBytes);
    if (valid && !list.empty()) cursor = list.front();
  }
  if (!valid) {
    response::Error(w, apperr::Invalid("request.invalid_parameter"));
    return std::nullopt;
  }
  return cursor;
}

void WriteDataChanges(httpx::ResponseWriter& w,
                      const errs::Result<store::changefeed::Snapshot>& snapshot) {
  if (!snapshot) {
    response::Error(w, orders::OrderFault(snapshot.error()));
    return;
  }
  CacheControlled cached(w, "private, no-store");
  response::JSON(cached, 200, *snapshot);
}

httpx::Handler HandleDataChanges(store::changefeed::DataChangesReader* reader) {
  return [reader](httpx::ResponseWriter& w, httpx::Request& r) {
    const std::optional<tenant::ID> tenant = chain::OrderTenant(w, r);
    if (!tenant) return;
    const std::optional<std::string> cursor = ChangeCursor(w, r);
    if (!cursor) return;
    if (!reader) {
      response::Error(w, apperr::New("internal.unavailable"));
      return;
    }
    WriteDataChanges(w, reader->Read(r.context, *tenant, *cursor));
  };
}

void RegisterSystemRoutes(chain::APIMux& mux, const Options& options) {
  mux.Handle("GET /api/v1/health",
             [version = options.version.version](httpx::ResponseWriter& w, httpx::Request&) {
               response::JSON(w, 200, HealthPayload{"ok", version});
             });
  mux.Handle("GET /api/v1/version",
             [info = options.version](httpx::ResponseWriter& w, httpx::Request&) {
               response::JSON(w, 200, info);
             });
}

}  // namespace kalvento::httpapi
