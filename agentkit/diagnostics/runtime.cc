/*
 * Turns a role and its settings into a runtime and wires that runtime into request handling and
 * logging. StartConfigured resolves projects, switch, environment name and endpoints in that
 * order, then builds both transports or neither. The resulting state is shared: handlers and
 * loggers made from a runtime hold their own reference, so they stay valid after the Runtime
 * object is gone. Closing acts on the shared sinks, and therefore on every handler and logger made
 * from the same state.
 */
#include "agentkit/diagnostics/runtime.h"

#include "agentkit/diagnostics/frontend.h"
#include "agentkit/diagnostics/log_capture.h"
#include "agentkit/diagnostics/report.h"
#include "agentkit/diagnostics/transport.h"
#include "agentkit/httpserver/panic.h"

namespace kalvento::agentkit::diagnostics {
namespace {

std::string EndpointOf(const ReportingSettings& settings, std::string_view project) {
  auto it = settings.endpoints.find(project);
  return it == settings.endpoints.end() ? std::string() : it->second;
}

}  // namespace

const Projects& Runtime::projects() const {
  static const Projects kNone;
  return reporting_ ? reporting_->projects : kNone;
}

bool Runtime::reporting() const {
  return reporting_ && (reporting_->backend_sink || reporting_->web_sink);
}

httpx::Handler Runtime::Handler(httpx::Handler next) const {
  if (!reporting_) return next;
  // Each request's context carries a copy of the observer. It borrows the
  // state the handler below keeps alive, and is only asked while the
  // request runs inside that handler: a copy is a pointer, not a shared
  // owner to count and a heap block per request.
  const Reporting* borrowed = reporting_.get();
  httpserver::PanicObserver observer = [borrowed](const httpserver::PanicDiagnostic& d) {
    EmitDetails(borrowed->backend_sink.get(), borrowed->projects.backend, d.source, d.category,
                PanicDetails(d.value, d.stack));
  };
  // The captured shared pointer is what keeps the observer's raw pointer valid, so it must stay
  // even if the front-end branch stops using it.
  return [reporting = reporting_, observer = std::move(observer), next = std::move(next)](
             httpx::ResponseWriter& w, httpx::Request& r) {
    if (r.url.path == kFrontendPath) {
      ServeFrontend(*reporting, w, r);
      return;
    }
    // The observer travels in the context, so the code that catches the failure has to run inside
    // `next`; a recoverer placed outside this handler would not find it.
    r.context = httpserver::WithPanicObserver(r.context, observer);
    next(w, r);
  };
}

logx::Logger Runtime::Logger(std::optional<logx::Logger> base) const {
  logx::Logger local = base ? std::move(*base) : logx::Default();
  if (!reporting_) return local;
  return logx::Logger(std::make_shared<DiagnosticLog>(local.Handler(), reporting_));
}

void Runtime::Close() const {
  if (!reporting_) return;
  for (const std::shared_ptr<Sink>& sink : {reporting_->backend_sink, reporting_->web_sink}) {
    if (sink) sink->Close();
  }
}

std::pair<Runtime, errs::Error> StartConfigured(const StartOptions& options) {
  std::optional<Projects> projects = ProjectsOf(options.role);
  // The state is non-null though empty, so the runtime still tests true and still answers the
  // front-end path instead of passing it to `next`.
  if (!projects) return {Runtime(std::make_shared<Reporting>()), kErrInvalidRole};
  auto without_sinks = [&] {
    return Runtime(std::make_shared<Reporting>(Reporting{*projects, nullptr, nullptr}));
  };

  const ReportingSettings& settings = options.settings;
  // The match is exact: "TRUE" or "1" switches reporting off, while an empty value falls back to
  // the default.
  const bool enabled = settings.enabled.empty() ? kReportingByDefault : settings.enabled == "true";
  std::string environment = !settings.environment.empty()  ? settings.environment
                            : !options.environment.empty() ? options.environment
                                                           : "production";
  const std::string backend_endpoint = EndpointOf(settings, projects->backend);
  const std::string web_endpoint = EndpointOf(settings, projects->web);
  // A deployment that names no endpoint for the role has nowhere to report.
  if (!enabled || (backend_endpoint.empty() && web_endpoint.empty())) {
    return {without_sinks(), errs::Error()};
  }

  errs::Result<std::shared_ptr<Transport>> backend =
      NewTransport(projects->backend, backend_endpoint, options.http_client, options.release,
                   environment, options.now);
  if (!backend) return {without_sinks(), backend.error()};
  errs::Result<std::shared_ptr<Transport>> web = NewTransport(
      projects->web, web_endpoint, options.http_client, options.release, environment, options.now);
  if (!web) {
    (*backend)->Close();
    // The back-end transport already exists here but no runtime will hold it, so nobody else could
    // close it.
    return {without_sinks(), web.error()};
  }
  return {Runtime(std::make_shared<Reporting>(Reporting{*projects, *backend, *web})),
          errs::Error()};
}

Runtime StartProcess(std::string_view role, std::string_view release,
                     const ReportingSettings& settings) {
  StartOptions options;
  options.role = std::string(role);
  options.release = std::string(release);
  options.settings = settings;
  auto [runtime, err] = StartConfigured(options);
  // The default logger is used because this runtime's own logger has not been installed yet.
  if (err) logx::Default().Warn("error reporting unavailable");
  return runtime;
}

}  // namespace kalvento::agentkit::diagnostics
