/*
 * Wraps a log handler so that error records also become crash reports. Captured decides by level
 * and message, Capture gathers the facts from stored and record attributes and emits the report,
 * and the wrapped handler then gets the record if its own level allows. Handlers derived through
 * WithAttrs and WithGroup share the same reporting object. A failure while capturing does not
 * reach the log call.
 */
#include "agentkit/diagnostics/log_capture.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "agentkit/diagnostics/report.h"
#include "internal/platform/format/format.h"

namespace kalvento::agentkit::diagnostics {
namespace {

// Logged by the recovering middleware beside the report of its observer.
constexpr std::string_view kHandlerPanicked = "handler panicked";
// The request log line of the HTTP API core.
constexpr std::string_view kRequestLine = "request";

// What capture reads of a record's attributes.
struct Facts {
  errs::Error err;
  std::string code;
  std::optional<std::int64_t> status;
};

// Later attributes override earlier ones; groups count as if their members
// stood at the top level.
void Read(const std::vector<logx::Attr>& attrs, Facts& facts) {
  // Walks in order and overwrites, so with code "a" at the top and a later group holding code "b",
  // the result is "b". A known key with a value of another kind is skipped and leaves the earlier
  // value in place.
  for (const logx::Attr& a : attrs) {
    const logx::Value& v = a.value;
    if (v.kind() == logx::Kind::kGroup) {
      Read(v.Group(), facts);
    } else if (a.key == "err" || a.key == "error") {
      if (v.kind() == logx::Kind::kError) {
        facts.err = v.Err();
      } else if (v.kind() == logx::Kind::kString) {
        // A plain text is wrapped as an error, so both kinds take the same path into the report's
        // exceptions.
        facts.err = errs::New(v.String());
      }
    } else if (a.key == "code") {
      if (v.kind() == logx::Kind::kString) facts.code = v.String();
    } else if (a.key == "status") {
      if (v.kind() == logx::Kind::kInt64) facts.status = v.Int64();
    }
  }
}

}  // namespace

bool CustomerActionCode(std::string_view code) {
  // Keep the size equal to the number of entries. A larger size would fill the rest with empty
  // texts, an empty code would then match, and Capture would skip every record that has no code.
  static constexpr std::array<std::string_view, 30> kCodes = {
      "print.ink_empty",
      "print.media_jam",
      "print.cover_open",
      "print.label_slot",
      "print.out_of_paper",
      "print.paper_mismatch",
      "print.printer_reason",
      "print.paper_unavailable",
      "print.paper_unconfirmed",
      "print.queue_unsupported",
      "print.agent_unreachable",
      "print.agent_not_configured",
      "print.discovery_incomplete",
      "print.inventory_unavailable",
      "print.no_local_print_service",
      "partner.upstream",
      "partner.forbidden",
      "partner.locked_out",
      "partner.unreachable",
      "partner.key_rejected",
      "partner.rate_limited",
      "partner.not_configured",
      "scale.port_in_use",
      "scale.agent_unreachable",
      "scale.agent_not_configured",
      "data.snapshot_cold",
      "data.run_budget_spent",
      "database.restart_required",
      "inventory.endpoint_missing",
      "analytics.source_unsupported",
  };
  return std::find(kCodes.begin(), kCodes.end(), code) != kCodes.end();
}

DiagnosticLog::DiagnosticLog(std::shared_ptr<logx::Handler> local,
                             std::shared_ptr<const Reporting> reporting,
                             std::vector<logx::Attr> attrs)
    : local_(std::move(local)), reporting_(std::move(reporting)), attrs_(std::move(attrs)) {}

bool DiagnosticLog::Enabled(const ctx::Context& c, logx::Level level) const {
  return local_->Enabled(c, level) || level >= logx::Level::kError;
}

// Handle and HandleAttrs both ask this, so a record that needs capture is not passed straight to
// the wrapped handler.
bool DiagnosticLog::Captured(logx::Level level, std::string_view message) {
  return level >= logx::Level::kError && message != kHandlerPanicked;
}

errs::Result<void> DiagnosticLog::Handle(const ctx::Context& c, const logx::Record& record) const {
  if (Captured(record.level, record.message)) {
    try {
      Capture(record);
    } catch (...) {
      // Reporting never changes what a log call does.
    }
  }
  // Enabled says yes to error records even when the wrapped handler does not want them, so its own
  // answer is needed again here.
  if (!local_->Enabled(c, record.level)) return {};
  return local_->Handle(c, record);
}

errs::Result<void> DiagnosticLog::HandleAttrs(const ctx::Context& c, clock::Instant time,
                                              logx::Level level, std::string_view message,
                                              const logx::AttrSource& attrs) const {
  // The base class's version builds the full record for capture. Other records skip that work, and
  // their attribute source goes on unread by this class.
  if (Captured(level, message)) return logx::Handler::HandleAttrs(c, time, level, message, attrs);
  if (!local_->Enabled(c, level)) return {};
  return local_->HandleAttrs(c, time, level, message, attrs);
}

std::shared_ptr<logx::Handler> DiagnosticLog::WithAttrs(std::vector<logx::Attr> attrs) const {
  std::vector<logx::Attr> all = attrs_;
  // Must come before the attributes are moved into the wrapped handler below. Older attributes
  // stay in front, so newer ones win when read.
  all.insert(all.end(), attrs.begin(), attrs.end());
  return std::make_shared<DiagnosticLog>(local_->WithAttrs(std::move(attrs)), reporting_,
                                         std::move(all));
}

std::shared_ptr<logx::Handler> DiagnosticLog::WithGroup(std::string_view name) const {
  // The group name goes to the wrapped handler only; capture treats grouped attributes as
  // top-level ones and has no use for it.
  return std::make_shared<DiagnosticLog>(local_->WithGroup(name), reporting_, attrs_);
}

void DiagnosticLog::Capture(const logx::Record& record) const {
  if (!reporting_ || !reporting_->backend_sink) return;
  Facts facts;
  // Stored attributes are read first, so those of the record itself override them.
  Read(attrs_, facts);
  Read(record.attrs, facts);
  // Leaves before the costlier work of building exceptions and capturing a stack.
  if (CustomerActionCode(facts.code)) return;

  const bool http = record.message == kRequestLine;
  std::string message = record.message;
  // Message "request" with status 503 and code "x.y" becomes "HTTP 503 request failed: x.y".
  // Without a status the message stays "request", but the source below is still "http".
  if (http && facts.status) {
    message = format::Sprintf("HTTP %d request failed", *facts.status);
    if (!facts.code.empty()) message += ": " + facts.code;
  }
  // With no error among the attributes, the report gets a single exception of type "Error" that
  // carries this message.
  Details details = ErrorDetails(message, facts.err);
  details.code = facts.code;
  details.status = facts.status.value_or(0);
  // Both sources are on the back-end allowlist together with "internal-error". A new source or
  // category has to be added there too, or EmitDetails drops the report without a sign.
  EmitDetails(reporting_->backend_sink.get(), reporting_->projects.backend,
              http ? "http" : "backend", "internal-error", details);
}

}  // namespace kalvento::agentkit::diagnostics
