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
  // The first noter along the Unwrap chain is told: a wrapper that notes on
  // its own terms (the request budget stops once it has answered) sits
  // outside the writers it wraps and is found first.
  if (auto* noter = httpx::FindCapability<httpx::CancellationNoter>(w)) {
    noter->NoteRequestCancellation();
  }
  return true;
}

}  // namespace kalvento::agentkit::httpresponse
