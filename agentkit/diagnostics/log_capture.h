#pragma once

// Reports error log records of the process as internal errors, except those
// that are the customer's business (a printer out of paper, an unreachable
// partner) and those the panic observer reports already.

#include <memory>
#include <string_view>
#include <vector>

#include "agentkit/diagnostics/reporting.h"
#include "internal/platform/logx/handler.h"

namespace kalvento::agentkit::diagnostics {

// Whether the fault code names a condition the customer acts on.
bool CustomerActionCode(std::string_view code);

// A handler that captures records of error level and above, then passes
// every record on to `local` when that is enabled for its level.
class DiagnosticLog final : public logx::Handler {
 public:
  DiagnosticLog(std::shared_ptr<logx::Handler> local, std::shared_ptr<const Reporting> reporting,
                std::vector<logx::Attr> attrs = {});

  // What the wrapped handler says, and always true from error level on, so
  // that error records reach Handle.
  bool Enabled(const ctx::Context& c, logx::Level level) const override;
  errs::Result<void> Handle(const ctx::Context& c, const logx::Record& record) const override;
  // A record that capture reads is built as one; any other goes to `local`
  // as it came.
  errs::Result<void> HandleAttrs(const ctx::Context& c, clock::Instant time, logx::Level level,
                                 std::string_view message,
                                 const logx::AttrSource& attrs) const override;
  std::shared_ptr<logx::Handler> WithAttrs(std::vector<logx::Attr> attrs) const override;
  std::shared_ptr<logx::Handler> WithGroup(std::string_view name) const override;

 private:
  // Whether Handle reports the record.
  static bool Captured(logx::Level level, std::string_view message);
  void Capture(const logx::Record& record) const;

  std::shared_ptr<logx::Handler> local_;
  std::shared_ptr<const Reporting> reporting_;
  // Attributes added through WithAttrs, read for capture.
  std::vector<logx::Attr> attrs_;
};

}  // namespace kalvento::agentkit::diagnostics
