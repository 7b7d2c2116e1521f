#include "agentkit/httpresponse/cancellation.h"

#include "internal/platform/ctx/ctx.h"

namespace kalvento::agentkit::httpresponse {
namespace {
constexpr int kMaxDepth = 64;
}  // namespace

bool OnlyCancellation(const errs::Error& err, int depth) {
  if (!err || depth >= kMaxDepth) return false;
  if (err == ctx::kCanceled) return true;
  const errs::Node& node = *err.node();
  std::span<const errs::Error> causes = node.Causes();
  if (node.HoldsList() || causes.size() > 1) {
    if (causes.empty()) return false;
    for (const errs::Error& cause : causes) {
      if (!OnlyCancellation(cause, depth + 1)) return false;
    }
    return true;
  }
  if (causes.size() == 1) return OnlyCancellation(causes.front(), depth + 1);
  return false;
}

bool NoteCancellation(httpx::ResponseWriter& w, const errs::Error& err) {
  if (!OnlyCancellation(err)) return false;
  // The noter the writer names is told: a wrapper that notes on its own
  // terms (the request budget stops once it has answered) names itself in
  // place of the writers it wraps.
  if (httpx::CancellationNoter* noter = w.Capabilities().cancellations) {
    noter->NoteRequestCancellation();
  }
  return true;
}

}  // namespace kalvento::agentkit::httpresponse
