/*
 * Claims and answers the print requests that a workstation handles itself. Handles decides whether
 * a request belongs here, and ServeHTTP then runs the middleware chain ending in
 * LocalPrintDispatcher. Both go through LocalPrintRouteOf, but Handles is the looser one: it also
 * claims badly spelled paths, which RequireExactPrintRequest then refuses. That step stores the
 * recognised route in the request context, and the dispatcher picks its handler from there by
 * route name.
 */
#include "internal/httpapi/local/local_print_handler.h"

#include <utility>
#include <vector>

#include "internal/httpapi/body/guard.h"
#include "internal/httpapi/chain/activity.h"
#include "internal/httpapi/chain/deadline.h"
#include "internal/httpapi/chain/middleware.h"
#include "internal/httpapi/chain/request_log.h"
#include "internal/httpapi/origin/origin.h"
#include "internal/httpapi/printing/print_routes.h"
#include "internal/httpapi/producttypes/product_type_routes.h"
#include "internal/httpapi/response/allow.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/httpx/path.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::httpapi::local {
namespace {

using ServicePtr = std::shared_ptr<const LocalPrintService>;

// Carries the route from RequireExactPrintRequest to LocalPrintDispatcher, which therefore never
// parses the path itself.
const ctx::Key<LocalPrintRoute> kLocalPrintRouteKey;

bool LocalPreview(const LocalPrintRoute& route) {
  return route.name == "document" || route.name == "product";
}

// The route of the cleaned escaped path, else of the cleaned decoded path.
std::optional<LocalPrintRoute> LocalPrintRouteOf(const httpx::Request& r) {
  // The escaped form comes first so that an escaped slash stays inside its segment: in
  // /api/v1/print/log/a%2Fb/reprint the id is "a/b", while the decoded path would split into seven
  // segments and match nothing.
  if (auto route = LocalPrintPath(httpx::PathClean(r.url.EscapedPath()))) return route;
  return LocalPrintPath(httpx::PathClean(r.url.path));
}

// The answer to HEAD: the GET's status and headers without its body.
class BodylessWriter final : public httpx::ResponseWriter {
 public:
  explicit BodylessWriter(httpx::ResponseWriter& inner) : inner_(inner) {}
  httpx::Header& header() override { return inner_.header(); }
  void WriteHeader(int status) override {
    // Remembers that a status went out, so that Write does not send a second one.
    written_ = true;
    inner_.WriteHeader(status);
  }
  errs::Result<std::size_t> Write(std::string_view data) override {
    // A body written without a status implies 200, so HEAD must still send that status although
    // the data is dropped.
    if (!written_) WriteHeader(200);
    // Reports the full length, so the handler sees a complete write and not a short one.
    return data.size();
  }
  httpx::WriterCapabilities Capabilities() override { return inner_.Capabilities(); }

 private:
  httpx::ResponseWriter& inner_;
  bool written_ = false;
};

void LocalInvalid(httpx::ResponseWriter& w) {
  response::Error(w, apperr::Invalid("request.invalid_parameter"));
}

// Only the exact spelling of a recognised route with its one method passes.
httpx::Handler RequireExactPrintRequest(httpx::Handler next) {
  return [next = std::move(next)](httpx::ResponseWriter& w, httpx::Request& r) {
    std::optional<LocalPrintRoute> route = LocalPrintRouteOf(r);
    // LocalPrintRouteOf forgives untidy paths, so the raw escaped path is compared with the
    // canonical one. "/api/v1/print//documents" is recognised after cleaning but differs from
    // "/api/v1/print/documents" and gets the 400.
    if (!route || r.url.EscapedPath() != route->path || !r.url.opaque.empty() ||
        !r.header.Get("Upgrade").empty()) {
      return LocalInvalid(w);
    }
    // HEAD of the progress route is answered as its GET without the body:
    // Allow names it.
    const bool head_of_get = route->method == "GET" && r.method == "HEAD";
    // Checked before the print flag, so a wrong method on a preview route answers 405 whether or
    // not printing was asked. HEAD on a POST route is refused here too.
    if (r.method != route->method && !head_of_get) {
      return response::MethodNotAllowed(w, {route->method});
    }
    if (LocalPreview(*route) && !printing::PrintQueryFlag(r.Query(), "print"))
      return LocalInvalid(w);
    // The handlers read these as path values, since no router pattern has filled them in. The one
    // id goes out under both names, and values a route lacks are set to the empty string.
    r.SetPathValue("key", route->key);
    r.SetPathValue("document", route->document);
    r.SetPathValue("runId", route->id);
    r.SetPathValue("entryId", route->id);
    r.context = ctx::WithValue(r.context, kLocalPrintRouteKey, *route);
    if (!head_of_get) return next(w, r);
    // The wrapper lives on this stack frame and refers to w, so next must be done with it when it
    // returns.
    BodylessWriter bodyless(w);
    next(bodyless, r);
  };
}

// The caller is settled before the service is looked at, so a missing service is reported only to
// a request that yielded a tenant. ProductTypeCaller and PrintStationOf are given w, and when they
// return nothing the request ends without a further answer from here.
void PrintLocalProduct(const ServicePtr& service, httpx::ResponseWriter& w, httpx::Request& r) {
  kalvento::auth::Session session;
  const std::optional<tenant::ID> tenant = producttypes::ProductTypeCaller(w, r, session);
  if (!tenant) return;
  if (service == nullptr) return printing::PrintUnavailable(w);
  errs::Result<domain::products::Key> key = producttypes::ProductTypeKeyOf(r);
  if (!key) return response::Error(w, key.error());
  const std::optional<domain::products::DocumentKind> kind =
      producttypes::ParseProductTypeDocument(r.PathValue("document"));
  if (!kind) return LocalInvalid(w);
  const std::optional<domain::stations::StationID> station = printing::PrintStationOf(w, r);
  if (!station) return;
  const printing::PrintIntent asked = printing::PrintIntentOf(r, true);
  errs::Result<domain::printing::Outcome> outcome = service->ProductTypeDocument(
      r.context, *tenant, *key, *kind, *station,
      domain::printing::Intent{.reprint_printer = asked.reprint_printer,
                               .safe = asked.safe,
                               .print_requested = asked.print_requested});
  if (!outcome) return response::Error(w, printing::PrintFault(outcome.error()));
  response::JSON(w, 200,
                 printing::PrintOutcomeView(domain::doctype::kProductTypeDocument, "", *outcome));
}

// The handler of each route name.
httpx::Handler LocalPrintDispatcher(ServicePtr service) {
  // Only printer is set, so a handler added to the table below must manage with null tests,
  // history and bench.
  auto deps = std::make_shared<const printing::PrintDeps>(printing::PrintDeps{
      .tests = nullptr, .printer = service, .history = nullptr, .bench = nullptr, .seam = {}});
  // The keys must equal the names that LocalPrintPath assigns; a route name missing here is
  // answered with 400. The map is const once built, so concurrent requests read it without a lock.
  auto table = std::make_shared<const std::map<std::string, httpx::Handler, std::less<>>>(
      std::map<std::string, httpx::Handler, std::less<>>{
          {"document", printing::HandlePrintDocuments(deps)},
          {"batch", printing::HandlePrintBatch(deps)},
          {"progress", printing::HandlePrintProgress(deps)},
          {"reprint", printing::HandlePrintReprint(deps)},
          {"product", [service](httpx::ResponseWriter& w,
                                httpx::Request& r) { PrintLocalProduct(service, w, r); }},
      });
  return [table](httpx::ResponseWriter& w, httpx::Request& r) {
    // Null when the request did not come through RequireExactPrintRequest; it then takes the same
    // 400 path as an unknown name.
    const LocalPrintRoute* route = r.context.Value(kLocalPrintRouteKey);
    const auto it = route != nullptr ? table->find(route->name) : table->end();
    if (it == table->end()) return LocalInvalid(w);
    it->second(w, r);
  };
}

}  // namespace

// Splits at slashes first and unescapes each segment afterwards, then matches on segment count and
// literals. An empty path, a doubled slash or a trailing slash produces an empty segment and so no
// route.
std::optional<LocalPrintRoute> LocalPrintPath(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  std::vector<std::string> segments;
  for (std::size_t from = 0;;) {
    const std::size_t slash = path.find('/', from);
    // For the last segment slash is npos, and substr cuts the oversized length down to the end of
    // the path.
    errs::Result<std::string> segment = urlx::PathUnescape(path.substr(from, slash - from));
    if (!segment || segment->empty() || *segment == "." || *segment == "..") return std::nullopt;
    segments.push_back(std::move(*segment));
    if (slash == std::string_view::npos) break;
    from = slash + 1;
  }
  // An empty word accepts whatever segment stands there. The index is not checked, so the segment
  // count must be compared first, as the n == tests below do before the && reaches this call.
  const auto literal = [&](std::initializer_list<std::string_view> words) {
    std::size_t i = 0;
    for (std::string_view word : words) {
      if (!word.empty() && segments[i] != word) return false;
      ++i;
    }
    return true;
  };
  const std::size_t n = segments.size();
  LocalPrintRoute route;
  if (n == 4 && literal({"api", "v1", "print", "documents"})) {
    route = {.name = "document", .method = "POST", .path = "/api/v1/print/documents"};
  } else if (n == 4 && literal({"api", "v1", "print", "batch"})) {
    route = {.name = "batch", .method = "POST", .path = "/api/v1/print/batch"};
  } else if (n == 5 && literal({"api", "v1", "print", "batch", ""})) {
    // The path is rebuilt from the decoded segment, which gives each id exactly one accepted
    // spelling whatever escapes the request used.
    route = {.name = "progress",
             .method = "GET",
             .path = "/api/v1/print/batch/" + urlx::PathEscape(segments[4]),
             .id = segments[4]};
  } else if (n == 6 && literal({"api", "v1", "print", "log", "", "reprint"})) {
    route = {.name = "reprint",
             .method = "POST",
             .path = "/api/v1/print/log/" + urlx::PathEscape(segments[4]) + "/reprint",
             .id = segments[4]};
  } else if (n == 6 && literal({"api", "v1", "product-types", "", "documents", ""})) {
    route = {.name = "product",
             .method = "POST",
             .path = "/api/v1/product-types/" + urlx::PathEscape(segments[3]) + "/documents/" +
                     urlx::PathEscape(segments[5]),
             .key = segments[3],
             .document = segments[5]};
  } else {
    return std::nullopt;
  }
  return route;
}

bool LocalPrintHandler::Handles(const httpx::Request& r) const {
  const std::optional<LocalPrintRoute> route = LocalPrintRouteOf(r);
  if (!route) return false;
  // Only a correctly spelled GET or POST preview can be left to the server. Other methods and
  // spellings fall through to true, so they are refused here with 405 or 400.
  if (LocalPreview(*route) && r.url.EscapedPath() == route->path &&
      (r.method == "GET" || r.method == "POST")) {
    return printing::PrintQueryFlag(r.Query(), "print");
  }
  return true;
}

LocalPrintHandler NewLocalPrintHandler(LocalDeviceAuthority resolver, ServicePtr service) {
  const logx::Logger logger = logx::Default();
  // RequireExactPrintRequest has to run ahead of the dispatcher, which depends on the context
  // value it sets. A null service is accepted at this point; a product print then answers as
  // unavailable.
  return LocalPrintHandler(chain::Chain(
      LocalPrintDispatcher(std::move(service)),
      {chain::RecoverPanics(logger), chain::RequestID(), chain::SecurityHeaders(),
       chain::LogRequests(logger, nullptr, nullptr),
       chain::EnforceRequestBudget(chain::BudgetFunc(chain::RouteBudget)),
       origin::Guard(std::nullopt),
       body::Guard({},
                   [](httpx::ResponseWriter& w, const errs::Error& e) { response::Error(w, e); }),
       RequireExactPrintRequest, LocalDeviceActor(std::move(resolver)), chain::NoteTenant(),
       chain::NoteActivity("")}));
}

}  // namespace kalvento::httpapi::local
