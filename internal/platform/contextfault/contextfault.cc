#include "internal/platform/contextfault/contextfault.h"

#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "internal/platform/ctx/ctx.h"

namespace kalvento::contextfault {
namespace {

// Bounds for cause trees that are cyclic, very deep or very wide; whatever
// lies beyond them counts as an independent failure.
constexpr int kMaxDepth = 64;
constexpr int kNodeBudget = 256;

struct Signals {
  bool cancelled = false;
  bool deadline = false;
  bool independent = false;

  void Add(const Signals& other) {
    cancelled |= other.cancelled;
    deadline |= other.deadline;
    independent |= other.independent;
  }
};

constexpr Signals kIndependent{.independent = true};

Signals Project(const errs::Error& err, int depth, int& budget) {
  if (!err || depth >= kMaxDepth || budget <= 0) return kIndependent;
  --budget;
  // Only the signals themselves count, not faults that declare themselves
  // equal to them.
  if (err == ctx::kCanceled) return {.cancelled = true};
  if (err == ctx::kDeadlineExceeded) return {.deadline = true};

  bool holds_list = false;
  std::span<const errs::Error> causes;
  try {
    holds_list = err.node()->HoldsList();
    causes = err.node()->Causes();
  } catch (...) {
    // A node whose own code fails tells nothing about context ends.
    return kIndependent;
  }
  if (holds_list || causes.size() > 1) {
    if (causes.empty()) return kIndependent;
    Signals out;
    for (const errs::Error& member : causes) {
      if (budget <= 0) {
        out.independent = true;
        break;
      }
      out.Add(Project(member, depth + 1, budget));
    }
    return out;
  }
  if (causes.size() == 1) return Project(causes[0], depth + 1, budget);
  return kIndependent;
}

// The wrapped result: the marker's text and identity, the signals as causes.
class Fault final : public errs::Node {
 public:
  Fault(errs::Error marker, errs::Error cause)
      : marker_(std::move(marker)), cause_(std::move(cause)) {}

  std::string Message() const override { return marker_.Message(); }
  std::span<const errs::Error> Causes() const override { return {&cause_, 1}; }
  bool Matches(const errs::Error& target) const override { return errs::Is(marker_, target); }
  std::shared_ptr<const errs::Node> Extract(
      const std::function<bool(const errs::Node&)>& want) const override {
    return errs::FindNode(marker_, want);
  }

 private:
  errs::Error marker_;
  errs::Error cause_;
};

}  // namespace

errs::Error Wrap(errs::Error marker, errs::Error cause) {
  int budget = kNodeBudget;
  const Signals found = Project(cause, 0, budget);
  if (!found.cancelled && !found.deadline) return marker;
  std::vector<errs::Error> signals;
  if (found.cancelled) signals.push_back(ctx::kCanceled);
  if (found.deadline) signals.push_back(ctx::kDeadlineExceeded);
  if (found.independent) signals.push_back(kErrIndependentFailure);
  return errs::Error(std::make_shared<Fault>(std::move(marker), errs::Join(std::move(signals))));
}

}  // namespace kalvento::contextfault
