/*
 * Answers the print routes. Apart from the status route, a handler checks the station's tenant,
 * then that the dependency it needs exists, then parses the input, calls that dependency and
 * writes JSON or a PDF. Checks and parsers that come back empty have already written the refusal,
 * so the handler must return at once or a second answer would follow. Errors of the service go
 * through Fail, while body and parameter errors are written directly. RegisterPrint puts the
 * dependencies into one shared constant object, and Bind gives each handler a reference to it.
 */
#include "internal/httpapi/printing/print_routes.h"

#include <string>
#include <utility>
#include <vector>

#include "internal/httpapi/body/decode.h"
#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/chain/tenant_scope.h"
#include "internal/httpapi/response/allow.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::httpapi::printing {
namespace {

namespace printing = domain::printing;

using Deps = PrintDepsPtr;

// The print service in the roles the routes give it.
class ServiceJobs final : public PrintJobs, public PrintBenchSource {
 public:
  // The service must not be null, since the methods call through it unchecked. PrintDepsOf keeps
  // this rule by building the adapter only when there is a service.
  explicit ServiceJobs(std::shared_ptr<const printing::Service> service)
      : service_(std::move(service)) {}
  // The tenant comes with each call and the adapter keeps no state of its own, so one instance
  // serves all tenants.
  errs::Result<printing::Outcome> Do(const ctx::Context& c, const tenant::ID& tenant,
                                     const printing::Intent& intent,
                                     const printing::Request& request) const override {
    return service_->Do(c, tenant, intent, request);
  }
  errs::Result<printing::Document> Specimen(const ctx::Context& c, const tenant::ID& tenant,
                                            std::string_view key,
                                            const printing::Intent& intent) const override {
    return service_->Specimen(c, tenant, key, intent);
  }
  errs::Result<printing::BatchRun> Batch(const ctx::Context& c, const tenant::ID& tenant,
                                         const printing::Intent& intent,
                                         const printing::BatchRequest& request) const override {
    return service_->Batch(c, tenant, intent, request);
  }
  std::pair<printing::RunProgress, bool> BatchProgress(const tenant::ID& tenant,
                                                       const std::string& run_id) const override {
    return service_->BatchProgress(tenant, run_id);
  }
  errs::Result<printing::Outcome> Reprint(const ctx::Context& c, const tenant::ID& tenant,
                                          std::string_view id,
                                          const printing::Intent& intent) const override {
    return service_->Reprint(c, tenant, id, intent);
  }
  // Not const, unlike the job methods, which is why PrintDeps holds the bench through a pointer to
  // non-const and the jobs through a pointer to const.
  errs::Result<printing::StationPrinters> Bench(
      const ctx::Context& c, const tenant::ID& tenant,
      const domain::stations::StationID& station) override {
    return service_->Bench(c, tenant, station);
  }

 private:
  std::shared_ptr<const printing::Service> service_;
};

// PrintFault must run first: it turns a print refusal into a fault that carries the printer, media
// and paper facts to the client.
void Fail(httpx::ResponseWriter& w, const errs::Error& err) { response::Error(w, PrintFault(err)); }

// The tenant is only checked, not used. There is no unavailable answer here, so a client can still
// read configured = false when no service exists.
void Status(const Deps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!chain::StationTenant(w, r)) return;
  response::JSON(
      w, 200,
      PrintSeamView{.ok = true, .configured = d->seam.configured, .simulated = d->seam.simulated});
}

void Printers(const Deps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<tenant::ID> tenant = chain::StationTenant(w, r);
  if (!tenant) return;
  if (!d->bench) return PrintUnavailable(w);
  // A request without a station yields the empty station and goes on; an empty optional means a
  // malformed one that has already been answered.
  const std::optional<domain::stations::StationID> station = OptionalPrintStationOf(w, r);
  if (!station) return;
  errs::Result<printing::StationPrinters> bench = d->bench->Bench(r.context, *tenant, *station);
  if (!bench) return Fail(w, bench.error());
  response::JSON(w, 200, PrintBenchViewOf(d->seam, *bench));
}

// The body of a POST. GET and HEAD fill the same struct from the query, so the checks that follow
// are shared.
struct TestBody {
  std::string doctype;
  static const jsonx::Fields<TestBody>& JsonFields() {
    // Built once on the first call, which C++ makes thread-safe, and alive until the program ends,
    // so the returned reference stays valid.
    static const jsonx::Fields<TestBody> fields{jsonx::Field<&TestBody::doctype>("doctype")};
    return fields;
  }
};

// POST prints a test page and answers with the job as JSON; GET and HEAD answer with the page as a
// PDF.
void Test(const Deps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<tenant::ID> tenant = chain::StationTenant(w, r);
  if (!tenant) return;
  if (!d->tests) return PrintUnavailable(w);
  TestBody body;
  if (r.method == "GET" || r.method == "HEAD") {
    body.doctype = PrintQueryValue(r.Query(), "doctype");
  } else if (errs::Result<void> read = body::Decode(w, r, body); !read) {
    return response::Error(w, read.error());
  }
  // Only the kinds a station prints can be tested.
  errs::Result<domain::doctype::Type> doc = domain::doctype::Parse(body.doctype);
  // Two cases share this refusal: a name that does not parse, which has a parse error as cause,
  // and a kind that parses but is not canonical, which has none.
  if (!doc || !doc->Canonical()) {
    return response::Error(w, InvalidPrintParameter("doctype", doc ? errs::Error() : doc.error()));
  }
  // Here the station is required. It is checked after the document kind, so a request wrong in
  // both is told about "doctype".
  const std::optional<domain::stations::StationID> station = PrintStationOf(w, r);
  if (!station) return;
  // The method alone decides, and a "print" query parameter is ignored. A GET is therefore never
  // both safe and asking to print on this route.
  const bool print = r.method == "POST";
  const printing::Intent intent = PrintServiceIntent(PrintIntentOf(r, print));
  errs::Result<printing::Outcome> outcome =
      d->tests->Test(r.context, *tenant, *station, *doc, intent);
  if (!outcome) return Fail(w, outcome.error());
  // A test page belongs to no order, hence the empty order number.
  if (print) return response::JSON(w, 200, PrintOutcomeView(*doc, "", *outcome));
  PrintWritePDF(w, outcome->document);
}

// The "print" flag, not the method, selects the answer: POST with print=1 gives the job as JSON,
// POST without it gives the PDF.
void Documents(const Deps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<tenant::ID> tenant = chain::StationTenant(w, r);
  if (!tenant) return;
  if (!d->printer) return PrintUnavailable(w);
  const bool print = PrintQueryFlag(r.Query(), "print");
  const printing::Intent intent = PrintServiceIntent(PrintIntentOf(r, print));
  // GET with print=1 sets both safe and print_requested. Deciding here refuses an undeliverable
  // intent before the body is read or the service is called.
  if (!printing::DecideDelivery(intent)) {
    static const std::vector<std::string> allowed{"GET", "POST"};
    return response::MethodNotAllowed(w, allowed);
  }
  // A sample wins over an order document: doctype and order number are not read. The answer is a
  // PDF even for a POST with print=1, as Specimen returns a document and not a job outcome.
  if (const std::string sample = PrintQueryValue(r.Query(), "sample"); !sample.empty()) {
    errs::Result<printing::Document> specimen =
        d->printer->Specimen(r.context, *tenant, sample, intent);
    if (!specimen) return Fail(w, specimen.error());
    return PrintWritePDF(w, *specimen);
  }
  const std::optional<printing::Request> request = PrintRequestOf(w, r);
  if (!request) return;
  errs::Result<printing::Outcome> outcome = d->printer->Do(r.context, *tenant, intent, *request);
  if (!outcome) return Fail(w, outcome.error());
  if (print)
    return response::JSON(w, 200, PrintOutcomeView(request->doc, request->order, *outcome));
  PrintWritePDF(w, outcome->document);
}

// Decoding covers the JSON form, PrintBatchRequestOf the content; each has its own refusal, and
// nothing is printed until both pass.
void Batch(const Deps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<tenant::ID> tenant = chain::StationTenant(w, r);
  if (!tenant) return;
  if (!d->printer) return PrintUnavailable(w);
  PrintBatchBody body;
  if (errs::Result<void> read = body::Decode(w, r, body); !read) {
    return response::Error(w, read.error());
  }
  const std::optional<printing::BatchRequest> request = PrintBatchRequestOf(w, r, body);
  if (!request) return;
  // A batch has no preview, so printing is always requested.
  const printing::Intent intent = PrintServiceIntent(PrintIntentOf(r, true));
  errs::Result<printing::BatchRun> run = d->printer->Batch(r.context, *tenant, intent, *request);
  // An error here means there is no run to show. Failures of single documents are part of the run
  // and go out in its view with status 200.
  if (!run) return Fail(w, run.error());
  response::JSON(w, 200, PrintBatchViewOf(*run));
}

// The lookup has no error result, so an id without a known run is also answered with 200; the
// client has to read "running" and the counts.
void Progress(const Deps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<tenant::ID> tenant = chain::StationTenant(w, r);
  if (!tenant) return;
  if (!d->printer) return PrintUnavailable(w);
  // Kept as a local string because the lookup needs it first; only afterwards is it moved into the
  // view.
  std::string run_id = r.PathValue("runId");
  const auto [progress, running] = d->printer->BatchProgress(*tenant, run_id);
  response::JSON(w, 200,
                 PrintBatchProgressView{.run_id = std::move(run_id),
                                        .running = running,
                                        .total = progress.total,
                                        .done = progress.done,
                                        .current = progress.current});
}

void Log(const Deps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<tenant::ID> tenant = chain::StationTenant(w, r);
  if (!tenant) return;
  // The log is read from the service itself, not through the ServiceJobs adapter.
  if (!d->history) return PrintUnavailable(w);
  const std::optional<printing::LogQuery> query = PrintLogQueryOf(w, r);
  if (!query) return;
  errs::Result<printing::LogPage> page = d->history->History(r.context, *tenant, *query);
  if (!page) return Fail(w, page.error());
  response::JSON(w, 200, PrintLogViewOf(*page));
}

void Reprint(const Deps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<tenant::ID> tenant = chain::StationTenant(w, r);
  if (!tenant) return;
  if (!d->printer) return PrintUnavailable(w);
  const std::string entry(textfold::TrimSpace(r.PathValue("entryId")));
  // An id of nothing but spaces is empty after trimming and counts as missing.
  if (entry.empty()) return response::Error(w, PrintMissingParameter("entryId"));
  PrintIntent intent = PrintIntentOf(r, true);
  // Must be set before PrintServiceIntent converts the intent, or the chosen printer would be
  // lost. Without the parameter it stays empty and the station's own plan applies.
  intent.reprint_printer = PrintQueryValue(r.Query(), "printer");
  errs::Result<printing::Outcome> outcome =
      d->printer->Reprint(r.context, *tenant, entry, PrintServiceIntent(intent));
  if (!outcome) return Fail(w, outcome.error());
  // The request names only a log entry, so the document kind and order number are taken from the
  // plan the service returns.
  response::JSON(w, 200, PrintOutcomeView(outcome->plan.doc, outcome->plan.order, *outcome));
}

// The handler captures its own shared pointer, so the dependencies live as long as any handler
// made from them.
httpx::Handler Bind(const Deps& d,
                    void (*route)(const Deps&, httpx::ResponseWriter&, httpx::Request&)) {
  return [d, route](httpx::ResponseWriter& w, httpx::Request& r) { route(d, w, r); };
}

}  // namespace

PrintDeps PrintDepsOf(const PrintingDeps& p) {
  // One adapter fills both the job and the bench role. Without a service it is null, and so are
  // both roles, which makes their routes answer that printing is unavailable.
  std::shared_ptr<ServiceJobs> jobs =
      p.service ? std::make_shared<ServiceJobs>(p.service) : nullptr;
  return PrintDeps{.tests = p.test_printer,
                   .printer = jobs,
                   .history = p.service,
                   .bench = jobs,
                   .seam = {.configured = p.service != nullptr, .simulated = p.simulated}};
}

httpx::Handler HandlePrintStatus(PrintDepsPtr deps) { return Bind(std::move(deps), Status); }
httpx::Handler HandlePrintPrinters(PrintDepsPtr deps) { return Bind(std::move(deps), Printers); }
httpx::Handler HandlePrinterTest(PrintDepsPtr deps) { return Bind(std::move(deps), Test); }
httpx::Handler HandlePrintDocuments(PrintDepsPtr deps) { return Bind(std::move(deps), Documents); }
httpx::Handler HandlePrintBatch(PrintDepsPtr deps) { return Bind(std::move(deps), Batch); }
httpx::Handler HandlePrintProgress(PrintDepsPtr deps) { return Bind(std::move(deps), Progress); }
httpx::Handler HandlePrintReprint(PrintDepsPtr deps) { return Bind(std::move(deps), Reprint); }

void RegisterPrint(chain::APIMux& mux, PrintDeps deps) {
  // All handlers share this one object; being const, it can be read by concurrent requests without
  // a lock.
  const Deps d = std::make_shared<const PrintDeps>(std::move(deps));
  mux.Handle("GET /api/v1/print/status", HandlePrintStatus(d));
  mux.Handle("GET /api/v1/print/printers", HandlePrintPrinters(d));
  // Both methods get the same handler, which tells preview from print by the request's method.
  mux.Handle("GET /api/v1/print/test", HandlePrinterTest(d));
  mux.Handle("POST /api/v1/print/test", HandlePrinterTest(d));
  mux.Handle("GET /api/v1/print/documents", HandlePrintDocuments(d));
  mux.Handle("POST /api/v1/print/documents", HandlePrintDocuments(d));
  mux.Handle("POST /api/v1/print/batch", HandlePrintBatch(d));
  // The name in braces must match the one Progress passes to PathValue; the same holds for
  // "entryId" and Reprint.
  mux.Handle("GET /api/v1/print/batch/{runId}", HandlePrintProgress(d));
  // Bound directly, as the log route has no public Handle function of its own.
  mux.Handle("GET /api/v1/print/log", Bind(d, Log));
  mux.Handle("POST /api/v1/print/log/{entryId}/reprint", HandlePrintReprint(d));
}

}  // namespace kalvento::httpapi::printing
