/*
 * Filters, deduplicates and serialises crash reports on their way to a sender. CaptureEvent checks
 * the tags against the allowlist, cleans the details, looks their digest up in the map of recent
 * reports and hands what is left to the client. The client gets BuildEvent as its builder, bound
 * to copies of the project, release and environment, and that turns a client event into JSON. One
 * mutex guards the repeat map and the closed flag; Close sets the flag before it flushes, so no
 * later capture joins the queue meanwhile.
 */
#include "agentkit/diagnostics/transport.h"

#include <re2/re2.h>

#include <utility>

#include "agentkit/diagnostics/digest.h"
#include "agentkit/diagnostics/endpoint.h"
#include "agentkit/diagnostics/http_sender.h"
#include "agentkit/diagnostics/scrub.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/jsonx/writer.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::agentkit::diagnostics {
namespace {

constexpr std::chrono::seconds kCloseFlush{3};

std::string ReleaseName(std::string_view release) {
  // The full match needs exactly three dotted numbers, and the suffix may not hold a further "+":
  // "1.2.3-rc.1" is kept, while "1.2" and "1.2.3-rc.1+5" become "development".
  static const RE2 kRelease(R"(^[0-9]+\.[0-9]+\.[0-9]+(?:[-+][A-Za-z0-9.-]+)?$)");
  return RE2::FullMatch(release, kRelease) ? std::string(release) : "development";
}

std::string EnvironmentName(std::string_view environment) {
  if (environment == "production" || environment == "test" || environment == "development") {
    return std::string(environment);
  }
  return "development";
}

std::string TagOf(const ClientEvent& event, const std::string& name) {
  auto it = event.tags.find(name);
  return it == event.tags.end() ? std::string() : it->second;
}

// Frames of the program family's own sources and of the web bundle.
bool InApp(std::string_view filename) {
  // "kalvento-" counts anywhere in the path, the two directories only at its start:
  // "assets/app.js" is in-app, "/usr/src/x.c" is not.
  return filename.find("kalvento-") != std::string_view::npos || filename.starts_with("assets/") ||
         filename.starts_with("src/");
}

void WriteExceptions(jsonx::Writer& w, const Details& details) {
  w.Key("exception").BeginObject().Key("values").BeginArray();
  for (const Exception& e : details.exceptions) {
    w.BeginObject();
    w.Key("type").String(e.type);
    w.Key("value").String(e.value);
    if (!e.frames.empty()) {
      w.Key("stacktrace").BeginObject().Key("frames").BeginArray();
      for (const Frame& f : e.frames) {
        w.BeginObject();
        // Empty and zero fields are left out of a frame, but in_app is written for each one.
        if (!f.function.empty()) w.Key("function").String(f.function);
        if (!f.filename.empty()) w.Key("filename").String(f.filename);
        if (f.lineno != 0) w.Key("lineno").Int(f.lineno);
        if (f.colno != 0) w.Key("colno").Int(f.colno);
        w.Key("in_app").Bool(InApp(f.filename));
        w.EndObject();
      }
      w.EndArray().EndObject();
    }
    w.EndObject();
  }
  w.EndArray().EndObject();
}

}  // namespace

std::optional<std::string> BuildEvent(std::string_view project, std::string_view release,
                                      std::string_view environment, const std::string& event_id,
                                      clock::Instant timestamp, const ClientEvent& event) {
  const std::string source = TagOf(event, "source");
  const std::string category = TagOf(event, "category");
  if (!event.type.empty()) return std::nullopt;
  std::optional<std::string_view> platform = AllowedPlatform(project, source, category);
  if (!platform) return std::nullopt;
  const std::optional<Details> details = CleanDetails(event.details);

  // The map sorts the tags by name, which fixes their order in the text: category, code, project,
  // source, status. The project comes from the argument, not from the event's tags.
  std::map<std::string, std::string> tags{
      {"project", std::string(project)}, {"source", source}, {"category", category}};
  if (details && !details->code.empty()) tags["code"] = details->code;
  if (details && details->status != 0) tags["status"] = std::to_string(details->status);

  jsonx::Writer w(jsonx::WriteOptions{jsonx::StringMode::kPlain});
  w.BeginObject();
  w.Key("event_id").String(event_id);
  w.Key("timestamp").String(clock::FormatRFC3339Nano(timestamp));
  w.Key("platform").String(*platform);
  w.Key("level").String("error");
  w.Key("release").String(release);
  w.Key("environment").String(environment);
  w.Key("message").String(details && !details->message.empty() ? details->message
                                                               : source + ": " + category);
  w.Key("tags").BeginObject();
  for (const auto& [name, value] : tags) w.Key(name).String(value);
  w.EndObject();
  w.Key("fingerprint").BeginArray().String(project).String(source).String(category);
  // The digest is a fourth entry that keeps reports of one category with different details apart.
  // It goes out as hex because its raw bytes need not be valid text.
  if (details) w.String(encoding::EncodeHex(DiagnosticKey(source, category, details)));
  w.EndArray();
  if (details && !details->exceptions.empty()) WriteExceptions(w, *details);
  w.EndObject();
  errs::Result<std::string> json = std::move(w).Finish();
  if (!json) return std::nullopt;
  return std::move(*json);
}

Transport::Transport(std::string project, std::string release, std::string environment,
                     clock::NowFunc now, std::unique_ptr<Sender> sender)
    : project_(std::move(project)),
      release_(std::move(release)),
      environment_(std::move(environment)),
      now_(now ? std::move(now) : clock::NowFunc(clock::Now)) {
  // The parameters have been moved from by now, so the builder copies the members. It holds no
  // pointer to the transport.
  client_ = std::make_unique<ReportClient>(
      std::move(sender),
      [project = project_, release = release_, environment = environment_](
          const std::string& id, clock::Instant timestamp, const ClientEvent& event) {
        return BuildEvent(project, release, environment, id, timestamp, event);
      },
      now_);
}

Transport::~Transport() { Close(); }

errs::Result<void> Transport::CaptureEvent(const Event& event) {
  if (event.tags.project != project_ ||
      !AllowedPlatform(project_, event.tags.source, event.tags.category)) {
    return errs::Fail(kErrInvalidEvent);
  }
  sync::MutexLock lock(mu_);
  if (closed_) return {};
  std::optional<Details> details = CleanDetails(event.details);
  std::string key = DiagnosticKey(event.tags.source, event.tags.category, details);
  const clock::Instant now = now_();
  // The comparison is strict: a repeat after 59 s is dropped, one after 60 s passes. A dropped
  // repeat leaves the stored time alone, so a steadily recurring report still gets through about
  // once a minute.
  if (auto it = last_.find(key); it != last_.end() && now - it->second < kRepeatWindow) {
    return {};
  }
  // Room is made before inserting, which keeps the map at 256 entries or fewer. If none has
  // expired, the entry with the smallest digest goes, whatever its age, and that report may then
  // pass again early.
  if (last_.size() >= kRepeatEntries) {
    std::erase_if(last_, [&](const auto& entry) { return now - entry.second >= kRepeatWindow; });
    if (last_.size() >= kRepeatEntries) last_.erase(last_.begin());
  }
  last_[key] = now;
  ClientEvent client_event;
  client_event.tags = {{"source", event.tags.source}, {"category", event.tags.category}};
  client_event.details = std::move(details);
  // Still under the lock, so that Close cannot set its flag between the check above and this
  // hand-over.
  client_->Capture(client_event);
  return {};
}

bool Transport::Flush(std::chrono::nanoseconds timeout) { return client_->Flush(timeout); }

void Transport::Close() {
  {
    // The lock covers only the flag and is released before the flush; held longer, it could block
    // CaptureEvent for up to 3 seconds.
    sync::MutexLock lock(mu_);
    if (closed_) return;
    closed_ = true;
  }
  client_->Flush(kCloseFlush);
  client_->Close();
}

errs::Result<std::shared_ptr<Transport>> NewTransportWithSender(std::string_view project,
                                                                std::unique_ptr<Sender> sender,
                                                                std::string_view release,
                                                                std::string_view environment,
                                                                clock::NowFunc now) {
  if (!KnownProject(project) || !sender) return errs::Fail(kErrInvalidTarget);
  return std::make_shared<Transport>(std::string(project), ReleaseName(release),
                                     EnvironmentName(environment), std::move(now),
                                     std::move(sender));
}

errs::Result<std::shared_ptr<Transport>> NewTransport(
    std::string_view project, std::string_view endpoint,
    const std::optional<httpx::ClientOptions>& client_template, std::string_view release,
    std::string_view environment, clock::NowFunc now) {
  std::optional<EndpointTarget> target = ParseEndpoint(endpoint);
  if (!KnownProject(project) || !target) return errs::Fail(kErrInvalidTarget);
  errs::Result<std::unique_ptr<Sender>> sender = NewHTTPSender(*target, client_template);
  // Callers get this fixed error; the sender's own reason is not passed on.
  if (!sender) return errs::Fail(kErrTransportUnavailable);
  return NewTransportWithSender(project, std::move(*sender), release, environment, std::move(now));
}

}  // namespace kalvento::agentkit::diagnostics
